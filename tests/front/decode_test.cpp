// Plain-image sniffing and decoding into thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "front/decode.h"
#include "front/graphic.h"
#include "front/render.h"
#include "front/settings.h"
#include "module/plugin_api.h"
#include "platform/codecs.h"
#include "platform/encoders.h"
#include "support/fixtures.h"
#include "support/host.h"
#include "support/hostile_metafiles.h"

namespace zan {
namespace {

using test::HostVersion;
using test::ReadBack;

// Each case is sniffed from a fresh memory stream, and the position must be back at 0 afterwards,
// so a decoder can read the same stream from its start.
TEST(FrontGetGraphicClass, SniffsByFirstBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    GraphicKind kind;
  };
  // A 44-byte buffer of zeros with " EMF" at offset 40. The copy below also starts with "BM",
  // which shows that the bitmap test is made before the one at offset 40.
  std::vector<uint8_t> emf(44, 0);
  std::memcpy(emf.data() + 40, " EMF", 4);
  std::vector<uint8_t> emfLikeBmp = emf;
  emfLikeBmp[0] = 'B';
  emfLikeBmp[1] = 'M';
  // The two JPEG cases differ only in the third byte. With FF D8 FF the stream is a JPEG; with FF
  // D8 00 it is not, so the first two bytes alone are not enough.
  const Case cases[] = {
      {{'B', 'M', 0, 0}, GraphicKind::Bitmap},
      {{0xFF, 0xD8, 0xFF, 0xE0}, GraphicKind::Jpeg},
      {{0, 0, 1, 0}, GraphicKind::Icon},
      {{0, 0, 2, 0}, GraphicKind::Icon},
      {{'G', 'I', 'F', '8'}, GraphicKind::Gif},
      {{0x89, 'P', 'N', 'G'}, GraphicKind::Png},
      {{0xD7, 0xCD, 0xC6, 0x9A}, GraphicKind::Metafile},
      {emf, GraphicKind::Metafile},
      {emfLikeBmp, GraphicKind::Bitmap},  // the earlier signatures win
      {{1, 2, 3, 4, 5, 6}, GraphicKind::None},
      {{0xFF, 0xD8, 0x00, 0x00}, GraphicKind::None},
  };
  for (const auto& c : cases) {
    TMemoryStream s(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(GetGraphicClass(s), c.kind);
    EXPECT_EQ(s.Position(), 0) << "position restored";
  }
  // Fewer than four bytes: no decoder, even when they begin with "BM".
  TMemoryStream shortStream("BM\0", 3);
  // GetGraphicClass itself throws on a three-byte stream. StreamToThumbnail must absorb that error
  // and return nullptr instead.
  EXPECT_THROW(GetGraphicClass(shortStream), EReadError);
  EXPECT_EQ(StreamToThumbnail(shortStream, 64, 64, 0, false), nullptr);
}

TEST(FrontJpegScale, LargestDivisorThatStillCoversTheBox) {
  struct Case {
    int32_t w, h, bw, bh;
    int scale;
  };
  // Worked cases: 4000 x 3000 at 1/8 is 500 x 375, which still covers 256 x 256, so the answer is
  // 8. 1024 x 768 at 1/8 is 128 x 96: that covers 96 x 96 but not 96 x 97, so the second gives 4.
  // 600 x 400 at 1/2 is 300 x 200, short of 256, so the answer is 1.
  const Case cases[] = {
      {4000, 3000, 256, 256, 8}, {1024, 768, 96, 96, 8}, {1024, 768, 96, 97, 4},
      {160, 120, 256, 256, 1},   {600, 600, 256, 256, 2}, {600, 400, 256, 256, 1}, {2048, 100, 256, 25, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(JpegScaleFor(c.w, c.h, c.bw, c.bh), c.scale) << c.w << "x" << c.h;
}

TEST(FrontStreamToThumbnail, JpegIsFittedIntoTheBox) {
  HostVersion v2(2);
  const auto jpeg = test::MakeJpeg(4000, 3000, 75);
  TMemoryStream s(jpeg.data(), jpeg.size());
  // 4000 x 3000 has a 4:3 aspect, so fitting it into 256 x 256 gives 256 x 192. The oversized
  // decode is shrunk, not cropped.
  ZanHBITMAP h = StreamToThumbnail(s, 256, 256, 0, false);
  const Bitmap32 out = ReadBack(h);
  EXPECT_EQ(out.Width(), 256);
  EXPECT_EQ(out.Height(), 192);
}

TEST(FrontStreamToThumbnail, JpegAtOneEighthWithinTheRequestsBudget) {
  // A box that 1/8 covers: the decoder of platform/jpeg_eighth.cpp, on as
  // many threads as the setting gives, charging the request's work and
  // giving its memory back; the thumbnail is the same on any number of
  // threads. A request whose work allowance is spent gets no thumbnail.
  HostVersion v2(2);
  const PictorSettings saved = Settings();
  JpegEncodeOptions o;
  o.quality = 95;
  // Each encoding is decoded with one thread, with the setting 0 and with three threads. All runs
  // after the first must match the first thumbnail pixel for pixel.
  for (int restart : {0, 40}) {
    o.restartInterval = restart;
    TMemoryStream encoded;
    JpegEncode(encoded, test::TestPattern(2400, 1800), o);
    const std::vector<uint8_t> jpeg = test::StreamBytes(encoded);
    Bitmap32 first;
    for (int threads : {1, 0, 3}) {
      Settings().DecodeThreads = threads;
      // A budget sized to the file. After the decode, the work spent and the peak memory must both
      // exceed the file size, and the memory held must be back to zero.
      TzanBudget budget(int64_t(jpeg.size()));
      TMemoryStream s(jpeg.data(), jpeg.size());
      const Bitmap32 out = ReadBack(StreamToThumbnail(s, 256, 192, 0, false, &budget));
      ASSERT_EQ(out.Width(), 256) << threads;
      EXPECT_GT(budget.Work().Spent(), int64_t(jpeg.size()));
      EXPECT_GT(budget.Peak(), int64_t(jpeg.size()));
      EXPECT_EQ(budget.Held(), 0);
      if (first.Empty()) first = out;
      for (int32_t y = 0; y < out.Height(); ++y)
        for (int32_t x = 0; x < out.Width(); ++x) ASSERT_EQ(out.Pixel(x, y), first.Pixel(x, y)) << threads;
    }
    // A budget whose second limit is only a quarter of the file size. The same JPEG must then give
    // nullptr rather than a partly decoded thumbnail.
    TzanBudget spent = TzanBudget::WithLimit(int64_t(64) << 20, int64_t(jpeg.size()) / 4);
    TMemoryStream s(jpeg.data(), jpeg.size());
    EXPECT_EQ(StreamToThumbnail(s, 256, 192, 0, false, &spent), nullptr);
  }
  Settings() = saved;
}

TEST(FrontStreamToThumbnail, OrientationTurnsTheResult) {
  HostVersion v2(2);
  const auto jpeg = test::MakeJpeg(64, 32);
  // The cases show that codes 6 and 8 swap the 64 x 32 result to 32 x 64, while codes 1 and 3 keep
  // its shape.
  for (int32_t code : {1, 6, 8, 3}) {
    TMemoryStream s(jpeg.data(), jpeg.size());
    const Bitmap32 out = ReadBack(StreamToThumbnail(s, 256, 256, code, false));
    const bool turned = code == 6 || code == 8;
    EXPECT_EQ(out.Width(), turned ? 32 : 64) << code;
    EXPECT_EQ(out.Height(), turned ? 64 : 32) << code;
  }
}

TEST(FrontStreamToThumbnail, EnlargeFlagAndExactSize) {
  HostVersion v2(2);
  const Bitmap32 picture = test::TestPattern(100, 50);
  const auto bmp = test::MakeBmp24(picture);
  {
    TMemoryStream s(bmp.data(), bmp.size());
    // With the enlarge flag false, a 100 x 50 picture in a 256 x 256 box keeps its own size. With
    // the flag true, it is scaled up to 256 x 128.
    const Bitmap32 out = ReadBack(StreamToThumbnail(s, 256, 256, 0, false));
    EXPECT_EQ(out.Width(), 100);
    EXPECT_EQ(out.Height(), 50);
    // Same size: copied pixel for pixel, no resampling.
    for (int32_t y = 0; y < 50; ++y)
      for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(out.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
  }
  {
    TMemoryStream s(bmp.data(), bmp.size());
    const Bitmap32 out = ReadBack(StreamToThumbnail(s, 256, 256, 0, true));
    EXPECT_EQ(out.Width(), 256);
    EXPECT_EQ(out.Height(), 128);
  }
}

TEST(FrontStreamToThumbnail, Bmp32WithZeroAlphaIsOpaque) {
  HostVersion v2(2);
  // 2 x 1, 32 bits, alpha bytes all 0.
  TMemoryStream s;
  const uint8_t header[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,
                            1, 0, 32, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0};
  s.WriteBuffer(header, sizeof header);
  s.SetPosition(0);
  // The three stored bytes of each pixel come back in reverse order under an alpha of 0xFF. The
  // zero alpha bytes in the file are therefore not taken as transparency.
  const Bitmap32 out = ReadBack(StreamToThumbnail(s, 16, 16, 0, false));
  ASSERT_EQ(out.Width(), 2);
  EXPECT_EQ(out.Pixel(0, 0), 0xFF302010u);
  EXPECT_EQ(out.Pixel(1, 0), 0xFF605040u);
}

TEST(FrontStreamToThumbnail, AlphaOnlyForHostsThatTakeIt) {
  // A PNG whose left half is transparent.
  Bitmap32 picture(8, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) picture.SetPixel(x, y, x < 4 ? 0x00000000u : 0xFF0000FFu);
  const auto png = test::MakePng(picture, true);
  {
    HostVersion v2(2);
    TMemoryStream s(png.data(), png.size());
    // Host version 2 receives a DIB section with the PNG's alpha kept. Versions 0 and 1 receive a
    // device bitmap with the transparent half composited onto white.
    ZanHBITMAP h = StreamToThumbnail(s, 64, 64, 0, false);
    ZanBitmapInfo info{};
    ASSERT_NE(zanGdiGetObject(h, &info), 0);
    EXPECT_EQ(info.kind, ZAN_BITMAP_DIB_SECTION);
    const Bitmap32 out = ReadBack(h);
    EXPECT_EQ(out.Pixel(0, 0), 0u);
    EXPECT_EQ(out.Pixel(7, 3), 0xFF0000FFu);
  }
  for (int version : {0, 1}) {
    HostVersion v(version);
    TMemoryStream s(png.data(), png.size());
    ZanHBITMAP h = StreamToThumbnail(s, 64, 64, 0, false);
    ZanBitmapInfo info{};
    ASSERT_NE(zanGdiGetObject(h, &info), 0);
    EXPECT_EQ(info.kind, ZAN_BITMAP_DEVICE);
    const Bitmap32 out = ReadBack(h);
    EXPECT_EQ(out.Pixel(0, 0) & 0xFFFFFFu, 0xFFFFFFu) << "transparent parts on white";
    EXPECT_EQ(out.Pixel(7, 3) & 0xFFFFFFu, 0x0000FFu);
  }
}

TEST(FrontStreamToThumbnail, GifTransparencyGivesAlphaZeroExactly) {
  HostVersion v2(2);
  std::vector<uint8_t> indices(6 * 3, 1);
  indices[4] = 0;  // (4, 0) transparent
  indices[13] = 0;  // (1, 2) transparent
  TMemoryStream gif;
  GifEncode(gif, 6, 3, indices, {{0, 0, 0}, {200, 10, 10}}, 0);
  gif.SetPosition(0);
  // Every pixel is checked. The two transparent ones must be exactly 0, and the rest must be the
  // palette's second colour (200, 10, 10), which reads as 0xFFC80A0A.
  const Bitmap32 out = ReadBack(StreamToThumbnail(gif, 64, 64, 0, false));
  ASSERT_EQ(out.Width(), 6);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const bool transparent = (x == 4 && y == 0) || (x == 1 && y == 2);
      EXPECT_EQ(out.Pixel(x, y), transparent ? 0u : 0xFFC80A0Au) << x << "," << y;
    }
}

TEST(FrontStreamToThumbnail, PngTransparentColourDrawsNothing) {
  HostVersion v2(2);
  PngImage png;
  png.width = 3;
  png.height = 1;
  png.colorType = PngImage::kRGB;
  png.hasTransparentColor = true;
  png.transparentRgb = {1, 2, 3};
  png.Allocate();
  const uint8_t rgb[] = {1, 2, 3, 9, 9, 9, 1, 2, 4};
  std::memcpy(png.samples.data(), rgb, sizeof rgb);
  TMemoryStream s;
  PngWrite(s, png, 6);
  s.SetPosition(0);
  // Only an exact match with the transparent colour {1, 2, 3} gives 0. The pixel {1, 2, 4} differs
  // in one sample and stays fully opaque.
  const Bitmap32 out = ReadBack(StreamToThumbnail(s, 16, 16, 0, false));
  ASSERT_EQ(out.Width(), 3);
  EXPECT_EQ(out.Pixel(0, 0), 0u);
  EXPECT_EQ(out.Pixel(1, 0), 0xFF090909u);
  EXPECT_EQ(out.Pixel(2, 0), 0xFF010204u);
}

// A large PNG is reduced by a whole factor as its rows arrive: each pixel
// the mean of its block of the full decode, the last blocks cut short by
// the edges; a picture with one transparent colour keeps its size.
TEST(FrontPngStreamToBitmap32, ReducesAsRowsArrive) {
  // For a 1000 x 603 picture in a 50 x 50 box, a factor of 6 leaves 166.7 x 100.5, still at least
  // twice the box. A factor of 7 would leave 86 rows. A 300-wide box needs 600 columns, and 1000 /
  // 2 is already short of that, so the factor is 1.
  EXPECT_EQ(PngReductionFor(1000, 603, 50, 50), 6) << "down to twice the box";
  EXPECT_EQ(PngReductionFor(1000, 603, 300, 50), 1);
  EXPECT_EQ(PngReductionFor(50, 50, 100, 100), 1);
  const Bitmap32 picture = test::TestPattern(1000, 603);
  for (bool alpha : {true, false}) {
    const auto bytes = test::MakePng(picture, alpha);
    TMemoryStream s(bytes.data(), bytes.size());
    const Bitmap32 out = PngStreamToBitmap32(s, 50, 50);
    // 603 / 6 is 100.5, rounded up to 101 rows, so the last block row holds only 3 source rows.
    ASSERT_EQ(out.Width(), 167);  // 1000 / 6, rounded up
    ASSERT_EQ(out.Height(), 101);
    EXPECT_EQ(out.GetDrawMode(), alpha ? DrawMode::Blend : DrawMode::Opaque);
    TMemoryStream again(bytes.data(), bytes.size());
    const Bitmap32 full = PngToBitmap32(PngRead(again));
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{80, 50}, std::pair{166, 100}, std::pair{166, 3}}) {
      // The blocks in the last column and last row are cut by the edges. At x = 166 the block has
      // 1000 - 996 = 4 columns, and at y = 100 it has 603 - 600 = 3 rows.
      const int32_t w = std::min(6, 1000 - 6 * x), h = std::min(6, 603 - 6 * y);
      uint32_t expected = 0;
      for (int c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (int32_t j = 0; j < h; ++j)
          for (int32_t i = 0; i < w; ++i) sum += (full.Pixel(6 * x + i, 6 * y + j) >> (8 * c)) & 0xFF;
        const uint32_t n = uint32_t(w * h);
        // Each channel's mean is rounded to nearest by adding half the pixel count before the
        // division.
        expected |= ((sum + n / 2) / n) << (8 * c);
      }
      EXPECT_EQ(out.Pixel(x, y), expected) << x << "," << y << (alpha ? " rgba" : " rgb");
    }
  }
  // One transparent colour: exact pixels, full size.
  PngImage keyed;
  keyed.width = 400, keyed.height = 400, keyed.colorType = PngImage::kRGB;
  keyed.hasTransparentColor = true, keyed.transparentRgb = {1, 2, 3};
  keyed.Allocate();
  TMemoryStream s;
  PngWrite(s, keyed, 1);
  s.SetPosition(0);
  // A PNG with one transparent colour is not reduced even though it is far larger than the box. It
  // keeps its exact pixels and is drawn with the Transparent mode.
  const Bitmap32 out = PngStreamToBitmap32(s, 50, 50);
  EXPECT_EQ(out.Width(), 400);
  EXPECT_EQ(out.GetDrawMode(), DrawMode::Transparent);
  // Through the whole path the reduced picture is fitted into the box.
  HostVersion host(2);
  const auto bytes = test::MakePng(picture, true);
  TMemoryStream whole(bytes.data(), bytes.size());
  // The reduced 167 x 101 picture is then fitted into 100 x 100, which gives 100 x 60.
  const Bitmap32 thumb = ReadBack(StreamToThumbnail(whole, 100, 100, 0, false));
  EXPECT_EQ(thumb.Width(), 100);
  EXPECT_EQ(thumb.Height(), 60);
}

// A metafile of a white triangle on nothing, reduced to the box: for a
// host that takes no alpha it is white on white, every pixel, its
// antialiased edges included (the picture is laid on white before it is
// resampled); a host that takes alpha gets partial alpha along them.
TEST(FrontStreamToThumbnail, MetafileEdgesOnWhiteStayWhite) {
  // Packs x into the low 16 bits and y into the high 16 bits of one record word.
  const auto point = [](uint32_t x, uint32_t y) { return x | (y << 16); };
  hostile::metafile_bytes::Emf e(40, 2);
  e.Rec(37, {0x80000008u});            // SelectObject NULL_PEN
  e.Rec(39, {1, 0, 0x00FFFFFFu, 0});   // CreateBrushIndirect 1: solid white
  e.Rec(37, {1});                      // SelectObject 1
  e.Rec(86, {0, 0, 0, 0, 3, point(10, 10), point(140, 30), point(60, 140)});  // Polygon16
  const std::vector<uint8_t> emf = e.Done();
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    test::HostVersion host(version);
    TMemoryStream s(emf.data(), emf.size());
    const Bitmap32 out = test::ReadBack(StreamToThumbnail(s, 64, 64, 0, false));
    ASSERT_EQ(out.Width(), 64);
    size_t grey = 0, partial = 0;
    for (int32_t y = 0; y < out.Height(); ++y)
      for (int32_t x = 0; x < out.Width(); ++x) {
        const uint32_t p = out.Row(y)[x], a = p >> 24;
        // Only host version 1 counts non-white pixels. Its thumbnail must be pure white, edges
        // included.
        grey += version == 1 && (p & 0x00FFFFFFu) != 0x00FFFFFFu;
        partial += a > 0 && a < 255;
      }
    EXPECT_EQ(grey, 0u);
    if (version == 2) {
      // A host that takes alpha must show more than 20 partially transparent pixels along the
      // antialiased edges.
      EXPECT_GT(partial, 20u);
    }
  }
}

TEST(FrontStreamToThumbnail, GarbageAndTruncatedInputGiveNothing) {
  HostVersion v2(2);
  const auto jpeg = test::MakeJpeg(64, 64);
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {0xFF, 0xD8, 0xFF},
      std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20),
      {'B', 'M', 1, 2, 3, 4, 5, 6},
      {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0},
      {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF},
  };
  for (const auto& bytes : inputs) {
    TMemoryStream s(bytes.data(), bytes.size());
    ZanHBITMAP h = StreamToThumbnail(s, 64, 64, 0, false);
    EXPECT_EQ(h, nullptr) << bytes.size();
    // If a handle comes back anyway, it is deleted so that the failed expectation does not also
    // leak a GDI object.
    if (h) zanGdiDeleteObject(h);
  }
}

}  // namespace
}  // namespace zan
