// WebP files: the WEBP form's class and chunks, the picture preview of each
// form (simple lossy and lossless, extended with alpha, animated), the EXIF
// chunk's previews and orientation, crafted files that lie, the thumbnails
// against dwebp's decode fitted the same way, and the corpus's files.
#if ZAN_HAVE_WEBP
#include "chunk/riff_webp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif/tiff_builder.h"
#include "front/choice.h"
#include "front/graphic.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "meta/buffered_stream.h"
#include "platform/encoders.h"
#include "platform/process.h"
#include "platform/webp_codec.h"
#include "riff_writer.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using test::RiffBytes;

class WebPFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
};

// A smooth picture (lossy coding keeps it close) with a few sharp edges,
// with varying alpha (opaque but for a band on the left) when asked.
Bitmap32 Picture(int32_t w, int32_t h, bool alpha, uint32_t seed = 1) {
  Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t r = uint32_t(x * 255 / std::max(1, w - 1));
      const uint32_t g = uint32_t(y * 255 / std::max(1, h - 1));
      const uint32_t bl = ((x / 16 + y / 16 + seed) & 1) ? 200u : 60u;
      const uint32_t a = alpha && x < w / 4 ? uint32_t(x * 255 / std::max(1, w / 4)) : 255u;
      b.SetPixel(x, y, (a << 24) | (r << 16) | (g << 8) | bl);
    }
  if (alpha) b.SetDrawMode(DrawMode::Blend);
  return b;
}

RiffBytes Still(const Bitmap32& picture, const WebpOptions& options = {}) {
  TMemoryStream s;
  WebpEncode(s, picture, options);
  return test::StreamBytes(s);
}

RiffBytes Animation(int32_t cw, int32_t ch, std::vector<WebpFrame> frames, const WebpOptions& options = {}) {
  TMemoryStream s;
  WebpEncodeAnimation(s, cw, ch, frames, options);
  return test::StreamBytes(s);
}

// A TIFF structure with an orientation in IFD0 and a JPEG thumbnail in IFD1.
std::vector<uint8_t> ExifWithThumbnail(uint16_t orientation, int32_t tw, int32_t th) {
  test::TiffBuilder b(false);
  b.AddIfd().entries.push_back(b.Short(274, {orientation}));
  const int blob = b.AddBlob(test::MakeJpeg(tw, th, 80));
  test::TiffBuilder::Ifd& ifd1 = b.AddIfd();
  test::TiffBuilder::Entry offset = b.Long(513, {0});
  offset.blob = blob;
  ifd1.entries.push_back(offset);
  ifd1.entries.push_back(b.Long(514, {uint32_t(test::MakeJpeg(tw, th, 80).size())}));
  return b.Build();
}

WebpPicture DecodeBytes(const std::vector<uint8_t>& bytes, int32_t box = 0) {
  TReadOnlyMemoryStream s(bytes.data(), bytes.size());
  DecodeLimit allowance(int64_t(256) << 20, int64_t(1) << 32);
  return WebpDecode(s, box, box, allowance);
}

// Mean channel difference of two pictures of one size.
double MeanDifference(const Bitmap32& a, const Bitmap32& b) {
  int64_t sum = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16, 24})
        sum += std::abs(int((a.Pixel(x, y) >> shift) & 0xFF) - int((b.Pixel(x, y) >> shift) & 0xFF));
  return double(sum) / (4.0 * a.Width() * a.Height());
}

// Largest channel difference of two pictures of one size.
int MaxDifference(const Bitmap32& a, const Bitmap32& b) {
  int worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16, 24})
        worst = std::max(worst, std::abs(int((a.Pixel(x, y) >> shift) & 0xFF) - int((b.Pixel(x, y) >> shift) & 0xFF)));
  return worst;
}

TEST_F(WebPFileTest, EachFormGivesItsPictureAsAPreviewFileOfItsOwn) {
  const Bitmap32 opaque = Picture(120, 80, false), alpha = Picture(120, 80, true);
  struct Case {
    const char* what;
    RiffBytes file;
    TSize size;
    double tolerance;  // mean difference of the preview's decode from the picture written
  };
  const Case cases[] = {
      {"lossy", Still(opaque, {false, 90}), {120, 80}, 4},
      {"lossless with alpha", Still(alpha, {true}), {120, 80}, 0},
      {"lossy with an alpha chunk", Still(alpha, {false, 90}), {120, 80}, 4},
      {"extended with EXIF", Still(opaque, {true, 80, ExifWithThumbnail(1, 32, 24)}), {120, 80}, 0},
      {"EXIF after its prefix", Still(opaque, {true, 80, ExifWithThumbnail(1, 32, 24), true}), {120, 80}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TReadOnlyMemoryStream probe(c.file.data(), c.file.size());
    ASSERT_EQ(FindMetaFileClass(probe), &WebPFileClass()) << "no longer a plain RIFF file";
    const auto file = test::ParseAs(WebPFileClass(), c.file);
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*file);
    ASSERT_GE(previews.size(), 1u);
    EXPECT_EQ(previews[0].owner->FullName(), "TzanWebPFile.RIFF-WEBP");
    EXPECT_EQ(previews[0].size, c.size);
    const RiffBytes preview = test::ThumbnailBytes(*previews[0].owner);
    TReadOnlyMemoryStream ps(preview.data(), preview.size());
    EXPECT_EQ(GetGraphicFileType(ps), "webp");
    // The preview holds the picture and nothing else: it decodes to what
    // the file decodes to.
    const WebpPicture fromPreview = DecodeBytes(preview), fromFile = DecodeBytes(c.file);
    ASSERT_EQ(fromPreview.bitmap.Width(), 120);
    EXPECT_EQ(MaxDifference(fromPreview.bitmap, fromFile.bitmap), 0);
    const bool withAlpha = std::string(c.what).find("alpha") != std::string::npos;
    EXPECT_LE(MeanDifference(fromPreview.bitmap, withAlpha ? alpha : opaque), c.tolerance);
    EXPECT_LT(preview.size(), c.file.size() + 32);
  }
}

TEST_F(WebPFileTest, AnAnimationShowsItsFirstFrameAtItsPlaceOnTheCanvas) {
  std::vector<WebpFrame> frames(2);
  frames[0].image = Picture(40, 30, false, 3);
  frames[0].x = 20;
  frames[0].y = 10;
  frames[1].image = Picture(100, 60, false, 4);
  const RiffBytes file = Animation(100, 60, frames, {true});
  const auto meta = test::ParseAs(WebPFileClass(), file);
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(*meta);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0].size, (TSize{100, 60}));
  const RiffBytes preview = test::ThumbnailBytes(*previews[0].owner);
  EXPECT_LT(preview.size(), file.size()) << "the first frame only";
  const WebpPicture p = DecodeBytes(preview);
  ASSERT_EQ(p.bitmap.Width(), 100);
  ASSERT_EQ(p.bitmap.Height(), 60);
  EXPECT_TRUE(p.animated);
  EXPECT_EQ(p.bitmap.GetDrawMode(), DrawMode::Blend);
  EXPECT_EQ(p.bitmap.Pixel(5, 5), 0u) << "outside the first frame: transparent";
  EXPECT_EQ(p.bitmap.Pixel(20, 10), frames[0].image.Pixel(0, 0));
  EXPECT_EQ(p.bitmap.Pixel(59, 39), frames[0].image.Pixel(39, 29));
  EXPECT_EQ(p.bitmap.Pixel(60, 40), 0u);

  // Scaled while decoding, the frame keeps its place in proportion.
  const WebpPicture half = DecodeBytes(preview, 30);
  EXPECT_EQ(half.bitmap.Width(), 50);
  EXPECT_EQ(half.bitmap.Height(), 30);
  EXPECT_EQ(half.bitmap.Pixel(2, 2), 0u);
  EXPECT_EQ(half.bitmap.Pixel(15, 10) >> 24, 255u);
}

TEST_F(WebPFileTest, ExifPreviewsJoinAndItsOrientationTurnsThePicture) {
  const RiffBytes file = Still(Picture(120, 80, false), {false, 85, ExifWithThumbnail(6, 48, 32)});
  const auto meta = test::ParseAs(WebPFileClass(), file);
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(*meta);
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[1].owner->FullName(), "TzanWebPFile.RIFF-WEBP.EXIF.TzanExifEx.IFD1");
  EXPECT_EQ(previews[1].size, (TSize{48, 32}));
  EXPECT_EQ(previews[0].owner->FThumbnailRotateMirror, 6);
  EXPECT_EQ(previews[1].owner->FThumbnailRotateMirror, 6) << "stored the way the picture is";

  // Through the front end: the picture itself, turned upright, and never
  // enlarged (as a plain picture is not).
  test::HostVersion host(2);
  TReadOnlyMemoryStream s(file.data(), file.size());
  const Bitmap32 out = test::ReadBack(StreamPreview(s, 64, 64));
  EXPECT_EQ(out.Width(), 43);
  EXPECT_EQ(out.Height(), 64);
  s.SetPosition(0);
  const Bitmap32 small = test::ReadBack(StreamPreview(s, 256, 256));
  EXPECT_EQ(small.Width(), 80);
  EXPECT_EQ(small.Height(), 120);
}

// Bytes of a file with one chunk's bytes replaced.
RiffBytes Patched(RiffBytes f, size_t at, const RiffBytes& bytes) {
  std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(at));
  return f;
}

TEST_F(WebPFileTest, CraftedFilesThatLieEndCleanly) {
  const RiffBytes lossy = Still(Picture(64, 48, false), {false, 80});
  std::vector<WebpFrame> frames(1);
  frames[0].image = Picture(16, 16, false);
  const RiffBytes anim = Animation(64, 48, frames, {true});
  // Offsets in the animation: VP8X body at 20 (canvas at 24), ANMF body at
  // 12 + 18 + 14 + 8 = 52.
  ASSERT_EQ(std::string(anim.begin() + 44, anim.begin() + 48), "ANMF");
  using test::RiffCat;
  using test::RiffFile;
  using test::RiffLE32;
  struct Case {
    const char* what;
    RiffBytes file;
    bool picture;  // a thumbnail is still made
  };
  const Case cases[] = {
      {"RIFF size past the end", Patched(lossy, 4, RiffLE32(0x7FFFFFF0)), true},
      {"bitstream chunk size past the end", Patched(lossy, 16, RiffLE32(0x7FFFFFF0)), true},
      {"chunk cut inside its header", RiffBytes(lossy.begin(), lossy.begin() + 15), false},
      {"bitstream cut short", RiffBytes(lossy.begin(), lossy.end() - 40), false},
      {"VP8X canvas of 2^24 x 2^24", Patched(anim, 24, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"a canvas of 983041 x 12 for a few bytes", Patched(anim, 24, {0, 0, 0x0F, 11, 0, 0}), false},
      {"first frame outside the canvas", Patched(anim, 52, {0x40, 0, 0, 0x40, 0, 0}), false},
      {"first frame reaching past the canvas", Patched(anim, 52, {28, 0, 0, 20, 0, 0}), true},
      {"frame header cut short", RiffFile("WEBP", RiffCat({test::Chunk("VP8X", RiffBytes(10, 0x02)),
                                                           test::Chunk("ANMF", RiffBytes(9, 0))})),
       false},
      {"EXIF size past the end",
       RiffFile("WEBP", RiffCat({test::Chunk("EXIF", ExifWithThumbnail(1, 16, 16), 0x7FFFFF00)})), true},
      {"thousands of empty chunks",
       [] {
         RiffBytes body;
         for (int i = 0; i < 20000; ++i) {
           const RiffBytes c = test::Chunk("JUNK", {});
           body.insert(body.end(), c.begin(), c.end());
         }
         return RiffFile("WEBP", body);
       }(),
       false},
  };
  test::HostVersion host(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<TzanMetaFile> meta;
    ASSERT_NO_THROW(meta = test::ParseAs(WebPFileClass(), c.file));
    EXPECT_LE(meta->Budget()->Peak(), meta->Budget()->Limit());
    TReadOnlyMemoryStream s(c.file.data(), c.file.size());
    const Bitmap32 out = test::ReadBack(StreamPreview(s, 48, 48));
    EXPECT_EQ(!out.Empty(), c.picture);
  }
}

// ---- against dwebp -----------------------------------------------------------------

// dwebp's decode of the file (whole, unscaled), as a 32-bit picture.
Bitmap32 Dwebp(const std::string& path, const test::TempDir& tmp) {
  const std::string png = tmp.Path("dwebp.png");
  std::string out;
  if (RunCommand("dwebp '" + path + "' -o '" + png + "' 2>&1", out) != 0) {
    ADD_FAILURE() << out;
    return Bitmap32();
  }
  const std::vector<uint8_t> bytes = test::ReadFileBytes(png);
  TMemoryStream s(bytes.data(), bytes.size());
  return PngToBitmap32(PngRead(s));
}

struct Agreement {
  double mean = 0;  // mean absolute difference a channel
  int worst = 0;
};

// Our thumbnail of the file against dwebp's picture turned and fitted into
// the box the way the front end fits a decoded picture.
Agreement AgainstDwebp(const std::string& path, int32_t box, int32_t orientation) {
  test::TempDir tmp;
  Bitmap32 reference = Dwebp(path, tmp);
  if (reference.Empty()) return {1e9, 255};
  const Bitmap32 want = test::ReadBack(FitBitmapToThumbnail(std::move(reference), box, box, orientation, false));
  TFileStream file(path);
  TzanBufferedStream s(&file, false);
  const Bitmap32 got = test::ReadBack(StreamPreview(s, box, box));
  EXPECT_EQ(got.Width(), want.Width()) << path;
  EXPECT_EQ(got.Height(), want.Height()) << path;
  if (got.Width() != want.Width() || got.Height() != want.Height()) return {1e9, 255};
  Agreement a;
  int64_t sum = 0;
  for (int32_t y = 0; y < got.Height(); ++y)
    for (int32_t x = 0; x < got.Width(); ++x)
      for (int shift : {0, 8, 16, 24}) {
        const int d = std::abs(int((got.Pixel(x, y) >> shift) & 0xFF) - int((want.Pixel(x, y) >> shift) & 0xFF));
        sum += d;
        a.worst = std::max(a.worst, d);
      }
  a.mean = double(sum) / (double(got.Width()) * got.Height() * 4);
  return a;
}

TEST_F(WebPFileTest, ThumbnailsAgreeWithDwebpFittedTheSameWay) {
  test::HostVersion host(2);
  test::TempDir tmp;
  const struct {
    const char* name;
    RiffBytes file;
  } cases[] = {
      {"lossy.webp", Still(Picture(900, 600, false), {false, 85})},
      {"lossless-alpha.webp", Still(Picture(700, 500, true), {true})},
      {"lossy-alpha.webp", Still(Picture(640, 960, true), {false, 85})},
  };
  for (const auto& c : cases) {
    for (const int32_t box : {96, 256}) {
      const Agreement a = AgainstDwebp(tmp.Write(c.name, c.file), box, 0);
      // Scaled by libwebp while decoding, then fitted: close to fitting
      // the whole picture (libwebp scales a lossy picture's colour planes
      // before turning them into RGB, which smooths its colours a little).
      EXPECT_LT(a.mean, 2.5) << c.name << " box " << box;
      EXPECT_LE(a.worst, 64) << c.name << " box " << box;
    }
  }
}

TEST_F(WebPFileTest, CorpusFilesPreviewsAndThumbnails) {
  struct CorpusCase {
    const char* file;
    std::vector<std::pair<std::string, TSize>> previews;
    int32_t orientation;
  };
  const std::string main = "TzanWebPFile.RIFF-WEBP";
  const CorpusCase cases[] = {
      {"webp/Alpha_Lossless_1.webp", {{main, {400, 301}}}, 0},
      {"webp/Photo_1_lossy.webp", {{main, {1024, 772}}}, 0},
      {"webp/Nikon_Coolpix_P7000.webp", {{main, {3648, 2736}}, {main + ".EXIF.TzanExifEx.IFD1", {160, 120}}}, 6},
  };
  test::HostVersion host(2);
  int checked = 0;
  for (const CorpusCase& c : cases) {
    auto dir = test::CorpusDir();
    if (!dir || !std::filesystem::exists(*dir / c.file)) continue;
    ++checked;
    const std::string path = (*dir / c.file).string();
    const RiffBytes bytes = test::ReadFileBytes(path);
    const auto meta = test::ParseAs(WebPFileClass(), bytes);
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*meta);
    ASSERT_EQ(previews.size(), c.previews.size()) << c.file;
    for (size_t i = 0; i < previews.size(); ++i) {
      EXPECT_EQ(previews[i].owner->FullName(), c.previews[i].first) << c.file;
      EXPECT_EQ(previews[i].size, c.previews[i].second) << c.file;
      EXPECT_EQ(previews[i].owner->FThumbnailRotateMirror, c.orientation) << c.file;
    }
    const Agreement a = AgainstDwebp(path, 256, c.orientation);
    RecordProperty(std::string(c.file) + ".mean", std::to_string(a.mean));
    std::printf("%s: mean difference %.3f, largest %d\n", c.file, a.mean, a.worst);
    // libwebp scales the colour planes before it turns them into RGB, so a
    // lossy picture's colours come out a little smoother than dwebp's.
    EXPECT_LT(a.mean, 2.5) << c.file;
  }
  if (checked == 0) GTEST_SKIP() << "corpus absent";
}

// The seeds of the fuzz target fuzz_webp (fuzz/corpus/webp/). Disabled: run
// it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='WebPFuzzSeeds.*'
TEST(WebPFuzzSeeds, DISABLED_Write) {
  test::WriteFuzzSeed("webp", "lossy.webp", Still(Picture(24, 16, false), {false, 50}));
  test::WriteFuzzSeed("webp", "lossless-alpha.webp", Still(Picture(16, 12, true), {true}));
  test::WriteFuzzSeed("webp", "lossy-alpha.webp", Still(Picture(16, 16, true), {false, 50}));
  test::WriteFuzzSeed("webp", "exif.webp", Still(Picture(16, 8, false), {true, 80, ExifWithThumbnail(6, 8, 8)}));
  std::vector<WebpFrame> frames(2);
  frames[0].image = Picture(8, 6, true, 2);
  frames[0].x = 4;
  frames[0].y = 2;
  frames[1].image = Picture(16, 12, false, 3);
  test::WriteFuzzSeed("webp", "animated.webp", Animation(16, 12, frames, {true}));
  test::WriteFuzzSeed("webp", "animated-lossy.webp", Animation(16, 12, frames, {false, 40}));
}

}  // namespace
}  // namespace zan
#endif
