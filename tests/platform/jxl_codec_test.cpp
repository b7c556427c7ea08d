// The JPEG XL decoder behind our interface: which picture it draws for a
// box (preview frame, 1/8 pass, whole), the reduction, orientation as
// libjxl's own tool applies it, alpha and grey, progressive and lossless
// codestreams, cut codestreams, and the memory and work it may take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "isobmff/jxl_test_support.h"
#include "platform/jxl_codec.h"

namespace zan::test {
namespace {

JxlPicture Decode(const JxlBytes& bytes, int32_t box, int64_t memory = int64_t(256) << 20,
                  TzanWorkAllowance* work = nullptr) {
  TReadOnlyMemoryStream s(bytes.data(), bytes.size());
  JxlByteLimit limit(memory);
  JxlPicture picture = JxlDecode(s, box, box, limit, work);
  EXPECT_EQ(limit.Held(), 0) << "everything taken is given back";
  return picture;
}

JxlEncodeOptions Fast(float distance = 1.0f) {
  JxlEncodeOptions o;
  o.effort = 1;
  o.distance = distance;
  return o;
}

// A picture whose quarters differ, so that any turn or mirror shows.
Bitmap32 Quarters(int32_t w, int32_t h) {
  Bitmap32 b(w, h);
  const uint32_t colours[4] = {0xFFE02020u, 0xFF20C020u, 0xFF2020E0u, 0xFFF0F0F0u};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, colours[(y * 2 / h) * 2 + (x * 2 / w)]);
  return b;
}

TEST(JxlCodec, DrawsTheSmallestPictureThatCoversTheBox) {
  // 2048 x 1536 with a 160 x 120 preview frame of another picture: the
  // preview serves boxes up to 120, the 1/8 pass (256 x 192) those up to
  // 192, the whole picture anything larger.
  const Bitmap32 main = Smooth(2048, 1536, 3);
  const Bitmap32 preview = Quarters(160, 120);
  const JxlBytes file = JxlEncodeWithPreview(main, preview, Fast());
  JxlHeaderFacts facts;
  ASSERT_TRUE(JxlReadHeaderFacts(file, facts));
  ASSERT_TRUE(facts.preview);
  struct Case {
    int32_t box;
    JxlPath path;
    int32_t factor;
    const Bitmap32* source;
  };
  for (const Case& c : {Case{24, JxlPath::PreviewFrame, 2, &preview}, Case{100, JxlPath::PreviewFrame, 1, &preview},
                        Case{150, JxlPath::DcPass, 8, &main}, Case{192, JxlPath::DcPass, 8, &main},
                        Case{256, JxlPath::Whole, 3, &main}, Case{1024, JxlPath::Whole, 1, &main}}) {
    const JxlPicture picture = Decode(file, c.box);
    EXPECT_EQ(picture.path, c.path) << c.box;
    EXPECT_EQ(picture.factor, c.factor) << c.box;
    const Bitmap32& source = *c.source;
    EXPECT_EQ(picture.bitmap.Width(), (source.Width() + c.factor - 1) / c.factor) << c.box;
    EXPECT_EQ(picture.bitmap.Height(), (source.Height() + c.factor - 1) / c.factor) << c.box;
    EXPECT_EQ(picture.width, 2048);
    EXPECT_EQ(picture.height, 1536);
    EXPECT_FALSE(picture.incomplete);
    // What was drawn is the picture it claims to be.
    EXPECT_LE(CellDistance(FitLikeTheModule(picture.bitmap, 96, 96), FitLikeTheModule(source, 96, 96)), 6) << c.box;
  }
}

TEST(JxlCodec, APreviewFrameThatDoesNotDecodeLeavesThePicture) {
  // The preview frame's data spoilt (its header and table of contents
  // intact, so that the frame after it is still found).
  const Bitmap32 main = Smooth(1024, 768, 3);
  const JxlBytes small = JxlEncode(Quarters(160, 120), Fast());
  const JxlBytes big = JxlEncode(main, Fast());
  JxlBytes file = JxlHeaderBytes({1024, 768, 1, 160, 120});
  const size_t smallFrame = JxlFirstFrameOffset(small);
  const size_t previewStart = file.size();
  file.insert(file.end(), small.begin() + static_cast<std::ptrdiff_t>(smallFrame), small.end());
  for (size_t i = previewStart + (small.size() - smallFrame) / 2; i < file.size(); ++i) file[i] ^= 0x5A;
  file.insert(file.end(), big.begin() + static_cast<std::ptrdiff_t>(JxlFirstFrameOffset(big)), big.end());
  const JxlPicture picture = Decode(file, 90);
  EXPECT_EQ(picture.path, JxlPath::DcPass);
  EXPECT_LE(CellDistance(FitLikeTheModule(picture.bitmap, 96, 96), FitLikeTheModule(main, 96, 96)), 6);
}

TEST(JxlCodec, TheOnePassAgreesWithTheWholePicture) {
  // Plain and progressive VarDCT codestreams: the 1/8 pass, fitted into the
  // box, is what the whole picture gives there.
  for (const bool progressive : {false, true}) {
    JxlEncodeOptions o = Fast();
    o.progressive = progressive;
    const JxlBytes file = JxlEncode(Smooth(2400, 1600, 11), o);
    const JxlPicture dc = Decode(file, 200);
    const JxlPicture whole = Decode(file, 400);
    ASSERT_EQ(dc.path, JxlPath::DcPass) << progressive;
    ASSERT_EQ(whole.path, JxlPath::Whole) << progressive;
    const Agreement a = Agree(FitLikeTheModule(dc.bitmap, 200, 200), FitLikeTheModule(whole.bitmap, 200, 200));
    EXPECT_LT(a.mean, 3.0) << progressive;
    EXPECT_GT(a.psnr, 30.0) << progressive;
  }
}

TEST(JxlCodec, LosslessPicturesAreDecodedWhole) {
  // Modular codestreams have no 1/8 pass: the whole picture, reduced as
  // far as the 1/8 pass would have been.
  const Bitmap32 source = TestPattern(1200, 800, 5);
  const JxlPicture picture = Decode(JxlEncode(source, Fast(0.0f)), 100);
  EXPECT_EQ(picture.path, JxlPath::Whole);
  EXPECT_EQ(picture.factor, 8);
  const Agreement a = Agree(FitLikeTheModule(picture.bitmap, 100, 100), FitLikeTheModule(source, 100, 100));
  EXPECT_LT(a.mean, 1.0);
}

TEST(JxlCodec, MemoryForALargeReducedPictureIsNotMultipliedByThreads) {
  // 2000 x 1500 lossless at a 256 box: reduced by 2 to 1000 x 750, whose
  // sums are kept once (by one thread), not once for each thread.
  const JxlBytes file = JxlEncode(TestPattern(2000, 1500, 8), Fast(0.0f));
  const int64_t area = 2000 * 1500;
  const int64_t estimate = area * kJxlModularBytesPerChannelPixel * 3 + kJxlFixedBytes + 1000 * 750 * 20;
  const JxlPicture picture = Decode(file, 256, estimate + (int64_t(1) << 20));
  EXPECT_EQ(picture.path, JxlPath::Whole);
  EXPECT_EQ(picture.factor, 2);
}

TEST(JxlCodec, StandsUpAsLibjxlsOwnToolStandsIt) {
  if (!HaveTool("djxl")) GTEST_SKIP() << "djxl absent";
  // Every orientation, through the pipeline, against djxl's decode fitted
  // the same way: a small picture (decoded whole) and a large one (its 1/8
  // pass), lossy and lossless.
  TempDir dir;
  for (int32_t orientation = 1; orientation <= 8; ++orientation) {
    for (const bool large : {false, true}) {
      JxlEncodeOptions o = Fast(large ? 1.0f : 0.0f);
      o.orientation = orientation;
      const JxlBytes file = JxlEncode(Quarters(large ? 1600 : 120, large ? 1600 : 80), o);
      const std::string path = dir.Write("o.jxl", file);
      const std::optional<Bitmap32> reference = DjxlDecode(path);
      ASSERT_TRUE(reference.has_value());
      const Bitmap32 ours = JxlThumbnail(file, 200, 200);
      const Bitmap32 theirs = FitLikeTheModule(*reference, 200, 200);
      ASSERT_EQ(ours.Width(), theirs.Width()) << orientation << " " << large;
      ASSERT_EQ(ours.Height(), theirs.Height()) << orientation << " " << large;
      EXPECT_LE(CellDistance(ours, theirs), 8) << orientation << " " << large;
    }
  }
}

TEST(JxlCodec, AlphaAndGreyComeThrough) {
  // Straight alpha as stored (libjxl gives no 1/8 pass of a picture with
  // alpha: it is decoded whole); a grey picture as grey.
  Bitmap32 source = Smooth(1600, 1200, 9);
  for (int32_t y = 0; y < source.Height(); ++y)
    for (int32_t x = 0; x < source.Width(); ++x)
      source.SetPixel(x, y, (source.Pixel(x, y) & 0xFFFFFFu) | ((x < source.Width() / 2 ? 0x40u : 0xFFu) << 24));
  for (const float distance : {0.0f, 1.0f}) {
    JxlEncodeOptions o = Fast(distance);
    o.alpha = true;
    const JxlPicture picture = Decode(JxlEncode(source, o), 150);
    EXPECT_EQ(picture.path, JxlPath::Whole);
    EXPECT_EQ(picture.bitmap.GetDrawMode(), DrawMode::Blend);
    const Bitmap32& b = picture.bitmap;
    EXPECT_NEAR(int(b.Pixel(b.Width() / 4, b.Height() / 2) >> 24), 0x40, 2) << distance;
    EXPECT_NEAR(int(b.Pixel(b.Width() * 3 / 4, b.Height() / 2) >> 24), 0xFF, 2) << distance;
  }
  JxlEncodeOptions grey = Fast(0.0f);
  grey.grey = true;
  const JxlPicture picture = Decode(JxlEncode(TestPattern(300, 200, 2), grey), 64);
  EXPECT_EQ(picture.bitmap.GetDrawMode(), DrawMode::Opaque);
  const uint32_t p = picture.bitmap.Pixel(10, 10);
  EXPECT_EQ((p >> 16) & 0xFF, (p >> 8) & 0xFF);
  EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF);
}

TEST(JxlCodec, ACutCodestreamShowsWhatArrived) {
  const JxlBytes file = JxlEncode(TestPattern(1200, 900, 4), Fast());
  // Most of the frame: the picture so far, marked incomplete.
  const JxlPicture cut = Decode(JxlBytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 3 / 4)), 1000);
  EXPECT_TRUE(cut.incomplete);
  EXPECT_EQ(cut.bitmap.Width(), 1200);
  // The header alone, or less: nothing to show.
  for (const size_t keep : {size_t(0), size_t(5), size_t(40)})
    EXPECT_THROW(Decode(JxlBytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep)), 100), Exception)
        << keep;
}

TEST(JxlCodec, MemoryAndWorkAreTakenBeforeDecoding) {
  const JxlBytes file = JxlEncode(TestPattern(1600, 1200, 6), Fast());
  // The VarDCT estimate: 4 bytes a pixel and the fixed part (and a little
  // for the reduced picture).
  const int64_t estimate = 1600 * 1200 * kJxlVarDctBytesPerPixel + kJxlFixedBytes;
  EXPECT_THROW(Decode(file, 100, estimate - 1), EOutOfResources);
  EXPECT_NO_THROW(Decode(file, 100, estimate + (int64_t(4) << 20)));
  {
    TzanWorkAllowance work(1600 * 1200);
    EXPECT_THROW(Decode(file, 100, int64_t(256) << 20, &work), EOutOfResources);
    TzanWorkAllowance enough(int64_t(1600) * 1200 * 3 + 100000);
    EXPECT_NO_THROW(Decode(file, 100, int64_t(256) << 20, &enough));
  }
  // Headers that claim huge pictures over a real frame: refused before any
  // frame is decoded, whatever the allowance.
  const size_t frame = JxlFirstFrameOffset(file);
  for (const JxlHeaderFields& f : {JxlHeaderFields{1u << 30, 1u << 30, 1}, JxlHeaderFields{40000, 40000, 1},
                                   JxlHeaderFields{1600, 1200, 1, 5000, 5000}}) {
    JxlBytes lying = JxlHeaderBytes(f);
    lying.insert(lying.end(), file.begin() + static_cast<std::ptrdiff_t>(frame), file.end());
    TzanWorkAllowance work(TzanWorkAllowance::LimitForFileSize(static_cast<int64_t>(lying.size())));
    EXPECT_THROW(Decode(lying, 100, int64_t(512) << 20, &work), Exception) << f.width;
  }
}

}  // namespace
}  // namespace zan::test
