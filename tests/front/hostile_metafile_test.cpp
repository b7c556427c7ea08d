// Metafiles made to amplify work, through the front end: each ends within
// the request's budget with the picture it drew by then, and a good preview
// beside such a metafile is still the answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "front/decode.h"
#include "front/pipeline.h"
#include "meta/budget.h"
#include "ole2/ole2_builder.h"
#include "platform/gdi.h"
#include "support/fixtures.h"
#include "support/host.h"
#include "support/hostile_metafiles.h"

namespace zan {
namespace {

TEST(HostileMetafiles, EachClassEndsWithinTheRequestsBudget) {
  test::HostVersion host(2);
  for (const hostile::MetafileClass& c : hostile::MetafileClasses()) {
    for (int size : {c.small, c.large}) {
      const hostile::Bytes file = c.make(size);
      TzanBudget budget(static_cast<int64_t>(file.size()));
      TReadOnlyMemoryStream s(file.data(), file.size());
      bool cut = false;
      const Bitmap32 out = test::ReadBack(StreamToThumbnail(s, 256, 256, 0, false, &budget, &cut));
      const std::string what = std::string(c.name) + " at " + std::to_string(size);
      EXPECT_FALSE(out.Empty()) << what << ": what was drawn is the thumbnail";
      EXPECT_LE(budget.Work().Spent(), budget.Work().Limit() / 2 + 1) << what;
      EXPECT_LE(budget.Peak(), budget.Limit()) << what;
      EXPECT_GT(budget.Peak(), 0) << what << ": the canvas was charged";
      EXPECT_EQ(budget.Held(), 0) << what;
      if (size == c.large) {
        EXPECT_EQ(cut, c.amplifies) << what;
      }
    }
  }
}

// A compound document whose summary information offers a metafile (drawn
// first) and whose root holds a PNG preview; either may be left out.
hostile::Bytes Document(const hostile::Bytes& placeableWmf, const hostile::Bytes& png) {
  using namespace test;
  std::vector<Ole2Entry> streams;
  if (!placeableWmf.empty()) {
    // The clipboard's metafile picture: mapping mode, extent in .01 mm, a
    // handle, then the metafile without its placeable header.
    const Bytes picture =
        Cat({LE16(8), LE16(20000), LE16(15000), LE16(0), Bytes(placeableWmf.begin() + 22, placeableWmf.end())});
    streams.push_back({u"\x05SummaryInformation", 2, -1, -1, -1,
                       PropertySetBytes({{kSummaryFmtId, {{17, 71, ClipboardValue(3, picture)}}}})});
  }
  if (!png.empty()) streams.push_back({u"PreviewPNG", 2, -1, -1, -1, png});
  Ole2Builder b;
  b.AddList(0, streams);
  return b.Build();
}

Bitmap32 Request(const hostile::Bytes& file, int32_t w, int32_t h) {
  TReadOnlyMemoryStream s(file.data(), file.size());
  return test::ReadBack(StreamPreview(s, w, h));
}

TEST(HostileMetafiles, AGoodPreviewBesideAHostileMetafileWins) {
  LoadModule();
  test::HostVersion host(2);
  const hostile::Bytes png = test::MakePng(test::TestPattern(64, 48), false);
  const hostile::Bytes hostileWmf = hostile::CoveringRectanglesWmf(11000);
  const Bitmap32 pngAlone = Request(Document({}, png), 64, 48);
  ASSERT_EQ(pngAlone.Width(), 64);

  // The metafile is cut short; the PNG after it is the answer.
  const Bitmap32 good = Request(Document(hostileWmf, png), 64, 48);
  ASSERT_EQ(good.Width(), 64);
  ASSERT_EQ(good.Height(), 48);
  EXPECT_TRUE(std::equal(good.Bits(), good.Bits() + 64 * 48, pngAlone.Bits())) << "the PNG's thumbnail";

  // Alone, the metafile's drawing so far is the answer: red, the colour of
  // its rectangles.
  const Bitmap32 alone = Request(Document(hostileWmf, {}), 64, 48);
  ASSERT_FALSE(alone.Empty());
  EXPECT_EQ(alone.Pixel(alone.Width() / 2, alone.Height() / 2), 0xFFFF0000u);

  // A sound metafile beside the PNG is drawn, as before.
  const hostile::Bytes sound = hostile::CoveringRectanglesWmf(3);
  const Bitmap32 drawn = Request(Document(sound, png), 64, 48);
  ASSERT_FALSE(drawn.Empty());
  EXPECT_EQ(drawn.Pixel(drawn.Width() / 2, drawn.Height() / 2), 0xFFFF0000u);
}

// The plain file through the whole request: the drawing so far, within the
// request's time and memory.
TEST(HostileMetafiles, APlainHostileMetafileGivesWhatItDrew) {
  LoadModule();
  test::HostVersion host(2);
  const Bitmap32 out = Request(hostile::SaveClipFillEmf(2000), 256, 256);
  ASSERT_FALSE(out.Empty());
  EXPECT_EQ(out.Pixel(out.Width() / 2, out.Height() / 2) >> 24, 0xFFu) << "the first fills were drawn";
}

}  // namespace
}  // namespace zan
