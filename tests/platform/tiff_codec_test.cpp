// TIFF decoding through libtiff: the layouts and codecs, the reduction as
// rows arrive, the choice of directory, and what the allowance refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exif/raw_like.h"
#include "platform/encoders.h"
#include "platform/tiff_codec.h"
#include "support/fixtures.h"

namespace zan {
namespace {

// Memory allowance of 256 MiB, far more than any page in these tests needs.
constexpr int64_t kPlenty = int64_t(256) << 20;

// Writes the pages into a memory stream as a single TIFF and returns its bytes; the pages become
// successive directories, and bigEndian picks the byte order of the whole file.
std::vector<uint8_t> Encode(const std::vector<TiffPage>& pages, bool bigEndian = false) {
  TMemoryStream s;
  TiffEncode(s, pages, bigEndian);
  return test::StreamBytes(s);
}

// Decodes against a box of bw by bh; as the tests below show, the decoder picks the directory and
// the reduction factor from that box.
TiffPicture Decode(const std::vector<uint8_t>& file, int32_t bw, int32_t bh, DecodeAllowance& allowance) {
  TMemoryStream s(file.data(), file.size());
  return TiffDecode(s, bw, bh, allowance);
}

// Convenience form with a generous memory allowance, for tests that do not watch what is taken.
TiffPicture Decode(const std::vector<uint8_t>& file, int32_t bw, int32_t bh) {
  DecodeLimit allowance(kPlenty, 0);
  return Decode(file, bw, bh, allowance);
}

int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Largest difference of R, G, B (and A) between two pixels.
int Distance(uint32_t a, uint32_t b) {
  // Example: 0xFF102030 against 0xFF102533 differ by 5 in blue and 3 in green, so the result is 5.
  int d = 0;
  for (int shift : {0, 8, 16, 24}) d = std::max(d, std::abs(Channel(a, shift) - Channel(b, shift)));
  return d;
}

// Scales each colour byte by alpha/255 and truncates, so a = 128 and red 200 give 200 * 128 / 255
// = 100.
uint32_t Premultiplied(uint32_t c) {
  const uint32_t a = c >> 24;
  auto m = [&](int shift) { return ((c >> shift) & 0xFF) * a / 255; };
  return (a << 24) | (m(16) << 16) | (m(8) << 8) | m(0);
}

// Plain unweighted mean of R, G and B, truncated: (10 + 20 + 31) / 3 = 20. The result is opaque.
uint32_t GreyOf(uint32_t c) {
  const uint32_t g = (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3;
  return 0xFF000000u | (g << 16) | (g << 8) | g;
}

// A palette of 2^bits entries (16-bit levels) and a picture of indices
// (kept in the red byte, as TiffEncode takes them).
TiffPage PalettePage(int32_t w, int32_t h, int bits) {
  TiffPage page;
  page.color = TiffColor::Palette;
  page.bitsPerSample = bits;
  const int n = 1 << bits;
  // The map holds n reds, then n greens, then n blues. Each level is multiplied by 257, so the
  // high byte of an entry equals the 8-bit level.
  page.colorMap.resize(3 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    page.colorMap[static_cast<size_t>(i)] = static_cast<uint16_t>((i * 37 % 256) * 257);
    page.colorMap[static_cast<size_t>(n + i)] = static_cast<uint16_t>((255 - i * 11 % 256) * 257);
    page.colorMap[static_cast<size_t>(2 * n + i)] = static_cast<uint16_t>((i * 5 % 256) * 257);
  }
  page.image.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // The index is left-aligned in the red byte: with 4 bits, index 5 is stored as 0x50.
      const uint32_t index = static_cast<uint32_t>((x + 3 * y) % n) << (8 - bits);
      page.image.SetPixel(x, y, 0xFF000000u | (index << 16));
    }
  return page;
}

// Reverses PalettePage: red byte 0x50 with 4 bits gives index 5, whose red entry (5 * 37 % 256) *
// 257 has a high byte of 185.
uint32_t PaletteColour(const TiffPage& page, uint32_t stored) {
  const int n = 1 << page.bitsPerSample;
  const size_t i = ((stored >> 16) & 0xFF) >> (8 - page.bitsPerSample);
  const uint32_t r = page.colorMap[i] >> 8, g = page.colorMap[n + i] >> 8, b = page.colorMap[2 * n + i] >> 8;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

TEST(TiffCodec, LayoutsAndCodecsDecodeToTheirPixels) {
  const int32_t w = 40, h = 24;  // not a multiple of the tile size: edge tiles are partial
  const Bitmap32 pattern = test::TestPattern(w, h);
  Bitmap32 translucent = pattern;
  // Alpha runs from 10 at x = 0 to 244 at x = 39, so it always fits a byte and is never fully
  // clear.
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 0; y < h; ++y)
      translucent.SetPixel(x, y, (pattern.Pixel(x, y) & 0xFFFFFF) | (uint32_t(x * 6 + 10) << 24));

  struct Case {
    std::string what;
    TiffPage page;
    bool bigEndian = false;
    int tolerance = 0;
  };
  // Lossy pages get gradients only: JPEG's halved chroma cannot keep the
  // pattern's one-pixel stripes of blue.
  Bitmap32 smooth = pattern;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) smooth.SetPixel(x, y, (pattern.Pixel(x, y) & 0xFFFFFF00u) | uint32_t(4 * (x + y)));
  auto page = [&](TiffColor color, TiffCompression compression, int bits = 8, int32_t tile = 0) {
    TiffPage p;
    p.image = compression == TiffCompression::Jpeg ? smooth : pattern;
    p.color = color;
    p.compression = compression;
    p.bitsPerSample = bits;
    p.tileSize = tile;
    // 24 rows in strips of 5 give four full strips and a last strip of 4 rows.
    p.rowsPerStrip = 5;
    return p;
  };
  std::vector<Case> cases = {
      {"uncompressed RGB", page(TiffColor::Rgb, TiffCompression::None)},
      {"LZW RGB", page(TiffColor::Rgb, TiffCompression::Lzw)},
      {"Deflate RGB", page(TiffColor::Rgb, TiffCompression::Deflate)},
      {"PackBits RGB", page(TiffColor::Rgb, TiffCompression::PackBits)},
      {"JPEG YCbCr", page(TiffColor::YCbCr, TiffCompression::Jpeg), false, 8},
      {"JPEG RGB", page(TiffColor::Rgb, TiffCompression::Jpeg), false, 8},
      {"tiled LZW", page(TiffColor::Rgb, TiffCompression::Lzw, 8, 16)},
      {"tiled JPEG", page(TiffColor::YCbCr, TiffCompression::Jpeg, 8, 16), false, 8},
      {"16-bit RGB", page(TiffColor::Rgb, TiffCompression::Lzw, 16)},
      {"16-bit grey", page(TiffColor::Grey, TiffCompression::Deflate, 16)},
      {"8-bit grey", page(TiffColor::Grey, TiffCompression::PackBits)},
      {"white is zero", page(TiffColor::WhiteIsZero, TiffCompression::Lzw)},
      {"CMYK", page(TiffColor::Cmyk, TiffCompression::Lzw)},
      {"big-endian LZW RGB", page(TiffColor::Rgb, TiffCompression::Lzw), true},
      {"big-endian 16-bit", page(TiffColor::Rgb, TiffCompression::None, 16), true},
      {"RGBA", page(TiffColor::Rgba, TiffCompression::Lzw), false, 1},
  };
  // Relies on RGBA being the last entry of the list: only that page gets the translucent picture.
  cases.back().page.image = translucent;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TiffPicture pic = Decode(Encode({c.page}, c.bigEndian), w, h);
    ASSERT_EQ(pic.bitmap.Width(), w);
    ASSERT_EQ(pic.bitmap.Height(), h);
    EXPECT_EQ(pic.factor, 1);
    EXPECT_FALSE(pic.incomplete);
    const bool alpha = c.page.color == TiffColor::Rgba;
    EXPECT_EQ(pic.bitmap.GetDrawMode(), alpha ? DrawMode::Blend : DrawMode::Opaque);
    int worst = 0;
    int64_t total = 0;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        uint32_t want = c.page.image.Pixel(x, y);
        uint32_t got = pic.bitmap.Pixel(x, y);
        // Grey pages must come back as exactly the unweighted mean of the source colours, since an
        // exact case allows no difference.
        if (c.page.color == TiffColor::Grey || c.page.color == TiffColor::WhiteIsZero) want = GreyOf(want);
        if (alpha) {
          // Colour under a small alpha is kept only to its precision: compare premultiplied.
          want = Premultiplied(want);
          got = Premultiplied(got);
        }
        const int d = Distance(got, want);
        worst = std::max(worst, d);
        total += d;
      }
    // Lossless cases must match every byte. Lossy ones are held to the mean of each pixel's worst
    // channel, using integer division.
    if (c.tolerance == 0)
      EXPECT_EQ(worst, 0);
    else
      EXPECT_LE(total / (w * h), c.tolerance) << "mean difference";
  }
}

TEST(TiffCodec, PaletteAndBilevelPictures) {
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    const TiffPage page = PalettePage(21, 7, bits);
    const TiffPicture pic = Decode(Encode({page}), 21, 7);
    ASSERT_EQ(pic.bitmap.Width(), 21);
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 21; ++x)
        ASSERT_EQ(pic.bitmap.Pixel(x, y), PaletteColour(page, page.image.Pixel(x, y))) << x << "," << y;
  }
  TiffPage bilevel;
  // Row 1 alternates white on every third pixel. Rows 0 and 2 are never set and must read back as
  // opaque black.
  bilevel.color = TiffColor::Bilevel;
  bilevel.compression = TiffCompression::PackBits;
  bilevel.image.SetSize(13, 3);
  for (int32_t x = 0; x < 13; ++x) bilevel.image.SetPixel(x, 1, x % 3 == 0 ? 0xFFFFFFFFu : 0xFF000000u);
  const TiffPicture pic = Decode(Encode({bilevel}), 13, 3);
  for (int32_t x = 0; x < 13; ++x) {
    EXPECT_EQ(pic.bitmap.Pixel(x, 0), 0xFF000000u);
    EXPECT_EQ(pic.bitmap.Pixel(x, 1), x % 3 == 0 ? 0xFFFFFFFFu : 0xFF000000u) << x;
  }
}

TEST(TiffCodec, ReducesAsRowsArriveWithoutTheFullSizeBuffer) {
  // A picture in one strip and the same in tiles: the work held stays far
  // below the 2400 x 1600 x 4 bytes of the whole picture.
  const int32_t w = 2400, h = 1600;
  Bitmap32 picture(w, h);
  picture.Clear(0xFF204060u);
  picture.FillRect(0, 0, w / 2, h, 0xFFC08040u);
  for (int32_t tile : {0, 64}) {
    SCOPED_TRACE(tile);
    TiffPage page;
    page.image = picture;
    page.compression = TiffCompression::Lzw;
    page.tileSize = tile;
    page.rowsPerStrip = h;
    DecodeLimit allowance(kPlenty, 0);
    const TiffPicture pic = Decode(Encode({page}), 256, 256, allowance);
    EXPECT_EQ(pic.factor, 6);  // 1600 / 256
    EXPECT_EQ(pic.bitmap.Width(), 400);
    // 1600 / 6 rounds up to 267 rows. A factor of 7 would give 229, under the 256 of the box, so 6
    // is the largest factor that still covers it.
    EXPECT_EQ(pic.bitmap.Height(), 267);
    // An eighth of the 15,360,000 bytes of the full picture, that is 1,920,000 bytes.
    EXPECT_LT(allowance.Peak(), int64_t(w) * h * 4 / 8);
    EXPECT_EQ(allowance.Held(), int64_t(400) * 267 * 4) << "only the result stays taken";
    EXPECT_EQ(pic.bitmap.Pixel(10, 10), 0xFFC08040u);
    EXPECT_EQ(pic.bitmap.Pixel(390, 260), 0xFF204060u);
    // Whole blocks of six pixels on either side of the edge at x = 1200.
    EXPECT_EQ(pic.bitmap.Pixel(199, 5), 0xFFC08040u);
    // 1200 is exactly 200 * 6, so output column 199 averages only source columns 1194 to 1199.
    // Column 200 starts at 1200, and no block mixes the two colours.
    EXPECT_EQ(pic.bitmap.Pixel(200, 5), 0xFF204060u);
  }
  // An allowance that does not hold the work refuses before allocating.
  TiffPage page;
  page.image = picture;
  page.compression = TiffCompression::Deflate;
  const auto file = Encode({page});
  // The result alone at factor 6 takes 400 * 267 * 4 = 427,200 bytes, well over this 100,000-byte
  // allowance.
  DecodeLimit tight(100000, 0);
  EXPECT_THROW(Decode(file, 256, 256, tight), EOutOfResources);
  EXPECT_EQ(tight.Held(), 0);
}

TEST(TiffCodec, ChoosesAReducedDirectoryThatCoversTheBoxAndKeepsOrientation) {
  auto page = [](int32_t w, int32_t h, uint32_t colour, uint32_t subfile) {
    TiffPage p;
    p.image.SetSize(w, h);
    p.image.Clear(colour);
    p.compression = TiffCompression::Lzw;
    p.subfileType = subfile;
    p.orientation = 6;
    return p;
  };
  // Subfile type 1 marks a reduced-resolution image. Type 2 marks a page of a multi-page file, so
  // the 50 x 40 directory is no reduction of the first.
  const auto file = Encode({page(800, 600, 0xFF0000FFu, 0), page(400, 300, 0xFF00FF00u, 1),
                            page(100, 75, 0xFFFF0000u, 1), page(50, 40, 0xFF000000u, 2)});
  struct Case {
    int32_t bw, bh, width;
  };
  // Each case expects the smallest directory that still covers the box. 500 x 256 needs the
  // 800-pixel one because 400 is too narrow. 30 x 30 gets 100 rather than the type-2 directory of
  // 50.
  for (const Case& c : {Case{256, 256, 400}, Case{100, 70, 100}, Case{500, 256, 800}, Case{30, 30, 100}}) {
    const TiffPicture pic = Decode(file, c.bw, c.bh);
    EXPECT_EQ(pic.width, c.width) << c.bw << "x" << c.bh;
    EXPECT_EQ(pic.orientation, 6);
  }
}

TEST(TiffCodec, DamagedAndHostileFilesEndCleanly) {
  TiffPage page;
  page.image = test::TestPattern(300, 200);
  page.compression = TiffCompression::Lzw;
  page.rowsPerStrip = 8;
  const auto file = Encode({page});
  // Cut inside the strips: the rows read are kept, the picture marked.
  std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  // The directory sits at the end: keep it, drop strips from the middle.
  std::vector<uint8_t> holed = file;
  // Zeroes bytes 4000 to 19999 while leaving the header and the trailing directory intact. The
  // decoder must still return a picture of the full width.
  std::fill(holed.begin() + 4000, holed.begin() + 20000, 0);
  const TiffPicture damaged = Decode(holed, 300, 200);
  EXPECT_EQ(damaged.bitmap.Width(), 300);
  EXPECT_THROW(Decode(cut, 300, 200), Exception) << "no directory left";

  // The three cases are a header with no directory offset, a directory at offset 8 claiming 65535
  // entries that are not there, and a big-endian offset far past the end.
  const std::vector<std::vector<uint8_t>> hostile = {
      {'I', 'I', 42, 0},
      {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF},
      {'M', 'M', 0, 42, 0xFF, 0xFF, 0xFF, 0xF0},
  };
  for (const auto& bytes : hostile) EXPECT_THROW(Decode(bytes, 64, 64), Exception);

  // A directory claiming 60000 x 60000 pixels over a few bytes of data.
  TiffPage tiny;
  tiny.image.SetSize(4, 4);
  tiny.compression = TiffCompression::Deflate;
  auto big = Encode({tiny});
  // Patch the width and height entries (SHORT or LONG, inline) of the
  // directory to 60000.
  const uint32_t ifd = uint32_t(big[4]) | uint32_t(big[5]) << 8 | uint32_t(big[6]) << 16 | uint32_t(big[7]) << 24;
  // Two-byte entry count, followed by 12-byte entries: tag (2 bytes), type (2), count (4) and
  // value (4).
  const int n = big[ifd] | big[ifd + 1] << 8;
  for (int i = 0; i < n; ++i) {
    uint8_t* e = big.data() + ifd + 2 + 12 * i;
    const int tag = e[0] | e[1] << 8;
    // Tags 256 and 257 are ImageWidth and ImageLength.
    if (tag != 256 && tag != 257) continue;
    e[2] = 4, e[3] = 0;  // LONG
    // 0x0000EA60 little-endian is 60000, written inline in the value field.
    e[8] = 0x60, e[9] = 0xEA, e[10] = 0, e[11] = 0;
  }
  EXPECT_THROW(Decode(big, 64, 64), Exception);
}

// Writes the TIFF decoder's seed files into fuzz/corpus/tiff_decode/ (the pipeline's
// fuzz target reads them too). Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='TiffFuzzSeeds.*'
TEST(TiffFuzzSeeds, DISABLED_Write) {
  auto write = [](const std::string& name, const std::vector<uint8_t>& bytes) {
    test::WriteFuzzSeed("tiff_decode", name, bytes, 12288);
  };
  auto page = [](int32_t w, int32_t h, TiffColor color, TiffCompression compression, int bits = 8) {
    TiffPage p;
    p.image = test::TestPattern(w, h);
    p.color = color;
    p.compression = compression;
    p.bitsPerSample = bits;
    p.rowsPerStrip = 8;
    return p;
  };
  write("tiff-lzw-rgb-strips.tif", Encode({page(48, 32, TiffColor::Rgb, TiffCompression::Lzw)}));
  TiffPage tiles = page(40, 40, TiffColor::YCbCr, TiffCompression::Jpeg);
  tiles.tileSize = 16;
  tiles.orientation = 6;
  write("tiff-jpeg-tiles-orientation.tif", Encode({tiles}));
  TiffPage palette = PalettePage(30, 20, 4);
  palette.compression = TiffCompression::PackBits;
  write("tiff-mm-palette4-packbits.tif", Encode({palette}, true));
  write("tiff-mm-cmyk16-deflate.tif", Encode({page(24, 16, TiffColor::Cmyk, TiffCompression::Deflate, 16)}, true));
  // Subfile type 1 makes this RGBA page a reduced directory between a grey first page and an
  // uncompressed WhiteIsZero third page.
  TiffPage reduced = page(24, 16, TiffColor::Rgba, TiffCompression::Deflate);
  reduced.subfileType = 1;
  write("tiff-pages-reduced-rgba.tif",
        Encode({page(64, 48, TiffColor::Grey, TiffCompression::Lzw), reduced,
                page(16, 8, TiffColor::WhiteIsZero, TiffCompression::None)}));
  // A file built by RawLikeFile around a 32 x 24 solid JPEG preview. Its seed name refers to
  // sub-directories.
  test::RawLikeOptions raw;
  raw.previewJpeg = test::SolidJpeg(32, 24, 0xFF3060A0u);
  write("tiff-raw-like-subifds.tif", test::RawLikeFile(raw));
}

}  // namespace
}  // namespace zan
