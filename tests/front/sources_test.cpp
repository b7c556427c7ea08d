// The audio-tag and compound-document sources of the pipeline: tried after
// the registered formats and the plain decode, each within the request's
// budget, the picture decoded by the front end.
#include <gtest/gtest.h>

#include <vector>

#include "front/pipeline.h"
#include "meta/hooks.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

// The bytes FakeTag hands back as the tag picture.
std::vector<uint8_t> g_picture;
// The candidate pictures FakeDocument offers, in order; g_offered counts offers and is reset in
// SetUp.
std::vector<std::vector<uint8_t>> g_offers;
int g_offered = 0;

// Claims the stream only when its first byte is 'T', checks that a budget with a positive limit
// was passed in, then writes g_picture as the found picture.
bool FakeTag(TStream& stream, TzanBudget& budget, TzanMemoryStream& picture) {
  if (stream.ReadU8() != 'T') return false;
  EXPECT_GT(budget.Limit(), 0);
  picture.WriteBuffer(g_picture.data(), static_cast<int64_t>(g_picture.size()));
  return true;
}

// Offers each entry of g_offers in turn. With 'D' it stops at the first one accepted; with 'R' it
// throws after the acceptance, so the test can check that the drawn picture survives.
void FakeDocument(TStream& stream, TzanBudget&, const std::function<bool(TStream&)>& offer) {
  const uint8_t kind = stream.ReadU8();
  if (kind != 'D' && kind != 'R') return;
  for (const auto& bytes : g_offers) {
    ++g_offered;
    TMemoryStream s(bytes.data(), bytes.size());
    if (offer(s)) {
      if (kind == 'R') throw Exception("the document source fails after its picture was drawn");
      return;
    }
  }
}

class PipelineSources : public ::testing::Test {
 protected:
  // The fakes replace the hooks only for the duration of each test; TearDown puts the saved hooks
  // back.
  void SetUp() override {
    saved_ = Hooks();
    Hooks().audioTagPicture = &FakeTag;
    Hooks().documentPreviews = &FakeDocument;
    g_offered = 0;
  }
  void TearDown() override { Hooks() = saved_; }

  static Bitmap32 Preview(const std::string& bytes, int32_t w, int32_t h) {
    TMemoryStream s(bytes.data(), bytes.size());
    return test::ReadBack(StreamPreview(s, w, h));
  }

 private:
  FormatHooks saved_;
};

TEST_F(PipelineSources, TagPictureIsNeverEnlarged) {
  test::HostVersion host(2);
  g_picture = test::MakeJpeg(40, 30);
  const Bitmap32 out = Preview("T and the rest of an audio file", 200, 200);
  EXPECT_EQ(out.Width(), 40);
  EXPECT_EQ(out.Height(), 30);
}

TEST_F(PipelineSources, DocumentPreviewsAreTriedInOrderAndEnlarged) {
  test::HostVersion host(2);
  // {1, 2, 3} does not decode, so the 40 x 30 JPEG is the one accepted; it is enlarged to 200 x
  // 150 to fit the 200 box at 4:3, and the 80 x 60 JPEG is never offered.
  g_offers = {{1, 2, 3}, test::MakeJpeg(40, 30), test::MakeJpeg(80, 60)};
  const Bitmap32 out = Preview("D and the rest of a document", 200, 200);
  EXPECT_EQ(out.Width(), 200);
  EXPECT_EQ(out.Height(), 150);
  EXPECT_EQ(g_offered, 2) << "the first picture that decodes ends the search";
}

TEST_F(PipelineSources, DocumentSourceFailingAfterItsPictureKeepsThePicture) {
  test::HostVersion host(2);
  g_offers = {test::MakeJpeg(40, 30)};
  // The live GDI object count before and after shows whether the throw left a bitmap handle
  // behind.
  const int32_t live = zanGdiLiveObjects();
  const Bitmap32 out = Preview("R", 200, 200);
  EXPECT_EQ(out.Width(), 200);
  EXPECT_EQ(zanGdiLiveObjects(), live) << "no bitmap handle is lost";
}

TEST_F(PipelineSources, ThousandsOfBrokenDocumentPreviewsEndAtTheAttemptCap) {
  // A JPEG header that declares a large frame but has no image data, so no offer can decode.
  const std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xC0, 0, 0x11, 8, 0x0B, 0xB8, 0x0F, 0xA0, 3};
  g_offers.assign(5000, broken);
  EXPECT_EQ(Preview("D", 200, 200).Width(), 0);
  // g_offered is counted before each offer, so cap + 1 means the loop ended during the offer after
  // the cap was reached, not after all 5000 entries.
  EXPECT_EQ(g_offered, TzanBudget::kMaxDecodeAttempts + 1);
}

}  // namespace
}  // namespace zan
