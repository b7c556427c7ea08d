// Small files that ask for far more than they hold end within the request's
// budget, and a good preview beside the hostile ones still wins.
#include <gtest/gtest.h>

#include "front/choice.h"
#include "front/pipeline.h"
#include "jpeg/jpeg_test_support.h"
#include "meta/buffered_stream.h"
#include "support/fixtures.h"
#include "support/hostile_inputs.h"
#include "support/host.h"

namespace zan {
namespace {

class Hostile : public test::JpegUnitTest {
 protected:
  // The registered-format step within a budget of the file's size.
  static Bitmap32 Thumb(const hostile::Bytes& file, int32_t w, int32_t h, TzanBudget& budget) {
    TMemoryStream s(file.data(), file.size());
    return test::ReadBack(RegisteredFileToThumbnail(s, w, h, &budget));
  }
};

TEST_F(Hostile, PreviewsClaimingMillionsOfPixelsTheirDataLacksAreNotBuilt) {
  test::HostVersion host(2);
  // The good preview matches the box exactly, so it is the one chosen.
  const hostile::Bytes good = test::MakeJpeg(160, 120);
  const struct {
    const char* what;
    hostile::Bytes file;
  } cases[] = {
      {"120 raw APPn previews of 2000 x 2700", hostile::ManyRawPreviewSegments(120, good)},
      {"a run of raw Photoshop thumbnails in APP13", hostile::PhotoshopResourceRun(1, good)},
      {"the same run in a PSD file", hostile::PsdResourceRun(1600, good)},
  };
  for (const auto& c : cases) {
    TzanBudget budget(static_cast<int64_t>(c.file.size()));
    const Bitmap32 out = Thumb(c.file, 160, 120, budget);
    EXPECT_EQ(out.Width(), 160) << c.what;
    EXPECT_EQ(out.Height(), 120) << c.what;
    // Each claim is of 16 MB; their data holds none of it, so none is built
    // (nor charged): the tree holds its nodes and the good preview.
    EXPECT_LT(budget.Peak(), int64_t(1) << 20) << c.what << ": the claims were refused, not built";
    EXPECT_LE(budget.Peak(), budget.Limit()) << c.what;
    EXPECT_LT(budget.Peak(), 72 * (int64_t(1) << 20)) << c.what;
    EXPECT_EQ(budget.Held(), 0) << c.what << ": the tree gave everything back";
  }
}

TEST_F(Hostile, PreviewsOfNoKnownKindCostNoDecodeAttempt) {
  // Two thousand one-byte previews: each is of unknown size (tried first)
  // and of no known kind; the good preview after them is still reached.
  test::HostVersion host(2);
  const hostile::Bytes file = hostile::ManyFailingJfxxSegments(2000, test::MakeJpeg(40, 30));
  TzanBudget budget(static_cast<int64_t>(file.size()));
  const Bitmap32 out = Thumb(file, 256, 256, budget);
  EXPECT_EQ(out.Width(), 256);
  EXPECT_EQ(out.Height(), 192);
  EXPECT_EQ(budget.DecodeAttempts(), 1);
}

TEST_F(Hostile, DecodeAttemptsAreCappedPerRequest) {
  // Two thousand previews that look like large JPEGs and fail in the
  // decoder, ranked before the good one: the request gives up after the cap.
  const hostile::Bytes file = hostile::ManyBrokenJpegPreviews(2000, test::MakeJpeg(40, 30));
  TzanBudget budget(static_cast<int64_t>(file.size()));
  TMemoryStream s(file.data(), file.size());
  EXPECT_EQ(RegisteredFileToThumbnail(s, 256, 256, &budget), nullptr);
  EXPECT_EQ(budget.DecodeAttempts(), TzanBudget::kMaxDecodeAttempts);

  // The same previews ranked after the good one never cost an attempt.
  TzanBudget second(static_cast<int64_t>(file.size()));
  test::HostVersion host(2);
  EXPECT_EQ(Thumb(file, 40, 30, second).Width(), 40);
  EXPECT_EQ(second.DecodeAttempts(), 1);
}

TEST_F(Hostile, ASpentWorkAllowanceEndsTheParseWithWhatItFound) {
  // The good preview first, then 20,000 segments a walk must step over: a
  // request whose structures may spend far less than the walk needs stops
  // walking, keeps the preview it found and still has its drawing share to
  // draw it.
  test::HostVersion host(2);
  hostile::Bytes file{0xFF, 0xD8};
  hostile::PutQvgaPreview(file, test::MakeJpeg(160, 120));
  for (int i = 0; i < 20000; ++i) hostile::PutSegment(file, 0xEB, {1, 2, 3, 4});
  hostile::PutEnd(file);
  TzanBudget budget = TzanBudget::WithLimit(int64_t(64) << 20, 200000);
  const Bitmap32 out = Thumb(file, 160, 120, budget);
  EXPECT_EQ(out.Width(), 160);
  EXPECT_EQ(out.Height(), 120);
  EXPECT_TRUE(budget.Work().Exhausted());
  EXPECT_LE(budget.Work().Spent(), budget.Work().Limit());
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// Small files that make a reader work far beyond their size rather than
// hold much: streams that share their sectors, end records copied
// thousands of times, an archive entry that inflates to a huge picture,
// frames that are never shown. Each request ends within its work
// allowance, in work linear in the file, and the good preview beside the
// hostile part is still the one drawn.
TEST(HostileWork, AmplifiersEndWithinTheAllowanceAndTheGoodPreviewWins) {
  test::HostVersion host(2);
  LoadModule();
  const hostile::Bytes goodJpeg = test::MakeJpeg(160, 120);
  const hostile::Bytes goodPng = test::MakePng(test::TestPattern(160, 120), false);
  const hostile::Bytes smallFrame = hostile::PngIcon(test::MakePng(test::TestPattern(32, 32), true), 2);
  const struct {
    const char* what;
    hostile::Bytes file;
    int32_t width, height;  // 0: no thumbnail
    int64_t workPerByte;    // the most the request may spend per byte of the file
    int32_t decodes;
  } cases[] = {
      {"1,400 property-set streams on shared sectors, then 64 copies of a clipboard picture",
       hostile::CompoundDocumentOfSharedStreams(1400, 64, goodPng), 256, 192, 16, 2},
      {"2,900 end records after 1,400 entries", hostile::ZipWithManyEndRecords(1400, goodJpeg), 256, 192, 4, 1},
      // The TIFF is inflated (130 KB) but none of its pixels is decoded.
      {"a thumbnail entry that inflates to a TIFF of 268 million pixels", hostile::OdtWithHugeDeflateTiff(), 0, 0,
       256, 1},
      // Less than one large frame's pixels: only the first frame is decoded.
      {"32 cursor frames of 1024 x 1024 after a small first one",
       hostile::AnimatedCursorOfLargeFrames(32, 1024, smallFrame), 32, 32, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto size = static_cast<int64_t>(c.file.size());
    TzanBudget budget(size);
    TMemoryStream s(c.file.data(), c.file.size());
    TzanBufferedStream stream(&s, false);
    const Bitmap32 out = test::ReadBack(StreamPreview(stream, 256, 256, &budget));
    EXPECT_EQ(out.Width(), c.width);
    EXPECT_EQ(out.Height(), c.height);
    EXPECT_EQ(budget.DecodeAttempts(), c.decodes);
    const TzanWorkAllowance& work = budget.Work();
    EXPECT_FALSE(work.Exhausted()) << work.Spent() << " of " << work.Limit();
    EXPECT_LE(work.Spent(), c.workPerByte * size) << "of an allowance of " << work.Limit();
    EXPECT_EQ(budget.Held(), 0);
  }
}

}  // namespace
}  // namespace zan
