// Directory previews: tag-pair JPEGs, strip images turned into BMP or PNG
// files, the LONG 37510 JPEG, orientation codes, Photoshop resources.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "exif/tiff_builder.h"
#include "jpeg/jpeg_writer.h"
#include "meta/utils.h"

namespace zan {
namespace {

using test::ExifBytes;
using test::ExifFromBytes;
using test::OwnPreviewOf;
using test::RgbAt;
using test::StartsAsJpeg;
using test::TiffBuilder;

// Shared fixture for the directory tests; each test builds its TIFF in memory with TiffBuilder and
// parses it through ExifFromBytes.
class ExifIfd : public test::ExifUnitTest {};

// The entries of an uncompressed strip image whose single strip is a blob.
std::vector<TiffBuilder::Entry> StripImage(TiffBuilder& b, uint32_t w, uint32_t h, uint16_t photometric,
                                           std::vector<uint16_t> bits, uint16_t spp, const ExifBytes& data) {
  // The strip data goes in as a blob, so tag 273 can point at it by offset. The returned entries
  // always come in the same order, so index 7 is StripByteCounts, which some tests overwrite.
  const int blob = b.AddBlob(data);
  // Tags follow the TIFF standard: width, length, bits per sample, compression 1 (none),
  // photometric, strip offsets, samples per pixel, byte counts. There is no RowsPerStrip, so the
  // whole image is one strip.
  return {b.Long(256, {w}),
          b.Long(257, {h}),
          b.Short(258, std::move(bits)),
          b.Short(259, {1}),
          b.Short(262, {photometric}),
          b.BlobOffset(273, blob),
          b.Short(277, {spp}),
          b.Long(279, {static_cast<uint32_t>(data.size())})};
}

// A 3-item ColorMap giving index i the colour (r[i], g[i], b[i]) at 8 bits.
TiffBuilder::Entry ColorMap(TiffBuilder& b, int levels, const std::vector<uint32_t>& colors) {
  // A TIFF ColorMap holds all red entries, then all green, then all blue, each `levels` long.
  // Indices past `colors` stay black.
  std::vector<uint16_t> map(static_cast<size_t>(3 * levels), 0);
  for (size_t i = 0; i < colors.size(); ++i) {
    // Each 8-bit channel goes into the high byte of a 16-bit entry. For example, 0x102030 gives
    // red 0x1000, green 0x2000 and blue 0x3000.
    map[i] = static_cast<uint16_t>(((colors[i] >> 16) & 0xFF) << 8);
    map[static_cast<size_t>(levels) + i] = static_cast<uint16_t>(((colors[i] >> 8) & 0xFF) << 8);
    map[static_cast<size_t>(2 * levels) + i] = static_cast<uint16_t>((colors[i] & 0xFF) << 8);
  }
  return b.Short(320, map);
}

// ---- tag pairs ------------------------------------------------------------------------

TEST_F(ExifIfd, TagPairPreviewsAreCutToTheStreamAndCheckedForAJpegStart) {
  // Each case puts four bytes at offset 1000 of a file padded with 0x55 to 3000 bytes. It then
  // points IFD1's tag pair 513/514 at that offset.
  struct Case {
    const char* name;
    uint32_t offset, length;
    // Only the first bytes matter for the JPEG start check; the rest of the stream is 0x55 filler.
    ExifBytes head;      // written at byte 1000
    // Lengths past the end and a length of 0 both give 3000 - 1000 = 2000 bytes, the rest of the
    // stream.
    size_t expectedSize;  // 0: no preview
  } cases[] = {
      {"length past the end is cut", 1000, 5000, {0xFF, 0xD8, 0xFF, 0xE0}, 2000},
      {"a length of 0 takes the rest", 1000, 0, {0xFF, 0xD8, 0xFF, 0xE0}, 2000},
      {"exact length", 1000, 300, {0xFF, 0xD8, 0xFF, 0xE0}, 300},
      {"damaged first byte is repaired", 1000, 300, {0x00, 0xD8, 0xFF, 0xE0}, 300},
      {"not a JPEG", 1000, 300, {0x12, 0xD8, 0x00, 0xE0}, 0},
      {"offset past the end", 5000, 300, {0xFF, 0xD8, 0xFF, 0xE0}, 0},
      {"fewer than 4 bytes left", 2997, 300, {0xFF, 0xD8, 0xFF, 0xE0}, 0},
      {"offset 0", 0, 300, {0xFF, 0xD8, 0xFF, 0xE0}, 0},
  };
  for (const Case& c : cases) {
    // Every case runs in both byte orders, false being little-endian (II) and true big-endian
    // (MM).
    for (bool be : {false, true}) {
      TiffBuilder b(be);
      // IFD0 is left empty so the tag pair sits in IFD1, the directory that normally holds an Exif
      // thumbnail.
      b.AddIfd();
      b.AddIfd().entries = {b.Long(513, {c.offset}), b.Long(514, {c.length})};
      ExifBytes bytes = b.Build();
      // Padding to 3000 bytes fixes the stream end that the cases cut against. Offset 2997 leaves
      // 3 bytes, fewer than the 4 the JPEG start check needs.
      bytes.resize(3000, 0x55);
      std::copy(c.head.begin(), c.head.end(), bytes.begin() + 1000);
      ExifFromBytes e(bytes);
      ASSERT_EQ(e.exif.IFDCount(), 2) << c.name;
      const ExifBytes preview = OwnPreviewOf(e.ifd(1));
      EXPECT_EQ(preview.size(), c.expectedSize) << c.name;
      EXPECT_FALSE(e.end.Raised()) << c.name << ": " << e.end;
      if (c.expectedSize > 0) {
        EXPECT_TRUE(StartsAsJpeg(preview)) << c.name;
      }
      // Only a directory that gives a preview counts as a thumbnail of the whole Exif block.
      EXPECT_EQ(e.exif.GetThumbnailCount(), c.expectedSize > 0 ? 1 : 0) << c.name;
    }
  }
}

TEST_F(ExifIfd, ATagPairExcludesTheStripImage) {
  const ExifBytes jpeg = test::SmallJpeg();
  // With 513 set to 0 the tag pair is still present. The test expects that to rule out the valid
  // strip image too, rather than falling back to it.
  for (uint32_t useTagPair : {0u, 1u}) {
    TiffBuilder b(false);
    auto entries = StripImage(b, 1, 1, 2, {8, 8, 8}, 3, {1, 2, 3});
    const int blob = b.AddBlob(jpeg);
    entries.push_back(useTagPair ? b.BlobOffset(513, blob) : b.Long(513, {0}));
    entries.push_back(b.Long(514, {static_cast<uint32_t>(jpeg.size())}));
    b.AddIfd().entries = entries;
    ExifFromBytes e(b.Build());
    if (useTagPair) {
      EXPECT_EQ(OwnPreviewOf(e.ifd(0)), jpeg);
    } else {
      EXPECT_FALSE(e.ifd(0).HasOwnThumbnail()) << "513 = 0: no preview, and no strip image tried";
      EXPECT_FALSE(e.end.Raised()) << e.end;
    }
  }
}

// ---- strip images ------------------------------------------------------------------------

class ExifIfdByteOrder : public test::ExifUnitTest, public ::testing::WithParamInterface<bool> {};

// A 3 x 2 RGB image of 8-bit samples becomes a 24-bit BMP in either byte order.
TEST_P(ExifIfdByteOrder, RgbStripsBecomeABottomUpBmp) {
  TiffBuilder b(GetParam());
  b.AddIfd().entries =
      StripImage(b, 3, 2, 2, {8, 8, 8}, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  ExifFromBytes e(b.Build());
  const ExifBytes bmp = OwnPreviewOf(e.ifd(0));
  // 54 header bytes, then 2 rows. Each row is 3 pixels x 3 bytes = 9, padded to the BMP's 4-byte
  // row boundary of 12.
  ASSERT_EQ(bmp.size(), 54u + 2 * 12);
  EXPECT_EQ(bmp[28], 24) << "bit count";
  const ExifBytes pixels(bmp.begin() + 54, bmp.end());
  // BMP rows are stored bottom-up and each pixel as B, G, R. So the second TIFF row (13..18) comes
  // first, and pixel (13, 14, 15) is written 15, 14, 13.
  const ExifBytes expected = {12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,  // image row 1 first, B G R
                              3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0};
  EXPECT_EQ(pixels, expected);
}

// The suffixes II and MM are the TIFF byte-order marks for the false and true parameters.
INSTANTIATE_TEST_SUITE_P(Exif, ExifIfdByteOrder, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? std::string("MM") : std::string("II"); });

TEST_F(ExifIfd, WhiteIsZeroBitsAreInvertedUnderABlackWhitePalette) {
  TiffBuilder b(false);
  // 10 one-bit WhiteIsZero pixels: the bytes 0xFF, 0xC0 hold ten 1 bits, all white under that
  // photometric.
  b.AddIfd().entries = StripImage(b, 10, 1, 0, {1}, 1, {0xFF, 0xC0});
  ExifFromBytes e(b.Build());
  const ExifBytes bmp = OwnPreviewOf(e.ifd(0));
  // 8 bytes are the two-entry palette (black, then white). The 4 bytes are one row, with the 2
  // data bytes padded to 4.
  ASSERT_EQ(bmp.size(), 54u + 8 + 4);
  // The bits come out inverted, 0xFF 0xC0 becoming 0x00 0x3F, so index 0 means black under the
  // palette.
  EXPECT_EQ(ExifBytes(bmp.begin() + 54, bmp.end()), (ExifBytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x3F, 0, 0}));
}

TEST_F(ExifIfd, CmykBecomesRgb) {
  TiffBuilder b(true);
  // The photometric 5 (separated) samples are C, M, Y, K per pixel. Green and blue come out as 255
  // - K = 155, that is 0x9B, since M and Y are 0.
  b.AddIfd().entries = StripImage(b, 2, 1, 5, {8, 8, 8, 8}, 4, {200, 0, 0, 100, 100, 0, 0, 100});
  ExifFromBytes e(b.Build());
  const Bitmap32 pic = test::DecodeBmpBytes(OwnPreviewOf(e.ifd(0)));
  ASSERT_EQ(pic.Width(), 2);
  EXPECT_EQ(RgbAt(pic, 0, 0), 0x009B9Bu) << "C 200 + K 100 reaches 255: no red";
  // Red is 255 - (C + K) = 255 - 200 = 55 here, clamped at 0 when the sum passes 255.
  EXPECT_EQ(RgbAt(pic, 1, 0), 0x379B9Bu) << "C 100 + K 100: red 55";
}

TEST_F(ExifIfd, GreyAndPaletteImagesKeepTheirIndicesUnderTheirPalette) {
  struct Case {
    const char* name;
    uint16_t photometric;
    uint16_t bits;
    ExifBytes data;  // 3 x 1 pixels
    uint32_t expected[3];
  } cases[] = {
      {"8-bit BlackIsZero", 1, 8, {0, 128, 255}, {0x000000, 0x808080, 0xFFFFFF}},
      {"8-bit WhiteIsZero", 0, 8, {0, 128, 255}, {0xFFFFFF, 0x7F7F7F, 0x000000}},
      {"4-bit BlackIsZero", 1, 4, {0x0F, 0x80}, {0x000000, 0xFFFFFF, 0x888888}},
      {"8-bit palette", 3, 8, {2, 0, 1}, {0x0000FF, 0xFF0000, 0x00FF00}},
      {"4-bit palette", 3, 4, {0x20, 0x10}, {0x0000FF, 0xFF0000, 0x00FF00}},
  };
  for (const Case& c : cases) {
    TiffBuilder b(false);
    auto entries = StripImage(b, 3, 1, c.photometric, {c.bits}, 1, c.data);
    // The map is sized to 2^bits entries, 16 or 256, as the TIFF ColorMap requires.
    if (c.photometric == 3) entries.push_back(ColorMap(b, 1 << c.bits, {0xFF0000, 0x00FF00, 0x0000FF}));
    b.AddIfd().entries = entries;
    ExifFromBytes e(b.Build());
    const ExifBytes bmp = OwnPreviewOf(e.ifd(0));
    ASSERT_FALSE(bmp.empty()) << c.name;
    // Offset 28 of a BMP holds its bit count. The BMP keeps the source depth of 4 or 8 bits
    // instead of expanding to 24.
    EXPECT_EQ(bmp[28], c.bits) << c.name;
    const Bitmap32 pic = test::DecodeBmpBytes(bmp);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(RgbAt(pic, x, 0), c.expected[x]) << c.name << " pixel " << x;
  }
}

TEST_F(ExifIfd, PaletteImagesWithAlphaBecomeAnRgbaPng) {
  TiffBuilder b(true);
  // Two samples per pixel, an index and an alpha: the data holds (index 0, alpha 255) and (index
  // 1, alpha 128).
  auto entries = StripImage(b, 2, 1, 3, {8, 8}, 2, {0, 255, 1, 128});
  entries.push_back(ColorMap(b, 256, {0x102030, 0xA0B0C0}));
  b.AddIfd().entries = entries;
  ExifFromBytes e(b.Build());
  const ExifBytes png = OwnPreviewOf(e.ifd(0));
  ASSERT_GE(png.size(), 8u);
  TMemoryStream s(png.data(), png.size());
  const PngImage image = PngRead(s);
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.colorType, PngImage::kRGBA);
  EXPECT_EQ(ExifBytes(image.samples.begin(), image.samples.end()),
            (ExifBytes{0x10, 0x20, 0x30, 255, 0xA0, 0xB0, 0xC0, 128}));
}

TEST_F(ExifIfd, YCbCrDataUnitsBecomeRgb) {
  // Luma 76 with Cb 85 and Cr 255 is red; luma 100 with neutral chroma grey.
  struct Case {
    const char* name;
    // Tag 530 gives horizontal then vertical subsampling. Each data unit stores all its luma
    // samples, then one Cb and one Cr.
    std::vector<uint16_t> subsampling;  // none: the TIFF default of 2 x 2
    uint32_t w, h;
    ExifBytes data;
  } cases[] = {
      {"4:4:4", {1, 1}, 2, 1, {76, 85, 255, 100, 128, 128}},
      {"4:2:2", {2, 1}, 4, 1, {76, 76, 85, 255, 100, 100, 128, 128}},
      {"4:2:0 by default", {}, 4, 2, {76, 76, 76, 76, 85, 255, 100, 100, 100, 100, 128, 128}},
  };
  for (const Case& c : cases) {
    TiffBuilder b(true);
    auto entries = StripImage(b, c.w, c.h, 6, {8, 8, 8}, 3, c.data);
    if (!c.subsampling.empty()) entries.push_back(b.Short(530, c.subsampling));
    b.AddIfd().entries = entries;
    ExifFromBytes e(b.Build());
    const Bitmap32 pic = test::DecodeBmpBytes(OwnPreviewOf(e.ifd(0)));
    ASSERT_EQ(pic.Width(), static_cast<int32_t>(c.w)) << c.name;
    for (uint32_t y = 0; y < c.h; ++y) {
      for (uint32_t x = 0; x < c.w; ++x) {
        const bool red = x < c.w / 2;
        const uint32_t px = RgbAt(pic, static_cast<int32_t>(x), static_cast<int32_t>(y));
        const int r = int(px >> 16), g = int((px >> 8) & 0xFF), bl = int(px & 0xFF);
        // A tolerance of 2 allows for rounding in the colour conversion; red comes out near 254.
        EXPECT_NEAR(r, red ? 254 : 100, 2) << c.name << " " << x << "," << y;
        EXPECT_NEAR(g, red ? 0 : 100, 2) << c.name << " " << x << "," << y;
        EXPECT_NEAR(bl, red ? 0 : 100, 2) << c.name << " " << x << "," << y;
      }
    }
  }
}

TEST_F(ExifIfd, LayoutsWithoutAConversionGiveNoPreview) {
  struct Case {
    const char* name;
    uint16_t photometric;
    std::vector<uint16_t> bits;
    uint16_t spp;
  } cases[] = {
      {"YCbCr of one sample", 6, {8}, 1},
      {"16-bit RGB", 2, {16, 16, 16}, 3},
      {"2-bit palette", 3, {2}, 1},
      {"unequal samples", 2, {8, 8, 4}, 3},
      {"RGB with one sample", 2, {8}, 1},
      {"no such photometric", 4, {1}, 1},
      {"zero samples", 2, {8}, 0},
      {"YCbCr subsampled more vertically than horizontally", 6, {8, 8, 8}, 3},
  };
  for (const Case& c : cases) {
    TiffBuilder b(false);
    b.AddIfd().entries = StripImage(b, 4, 4, c.photometric, c.bits, c.spp, ExifBytes(200, 7));
    // Tag 530 is added to every case but only matters for the YCbCr case of three samples. There
    // it asks for vertical subsampling of 2 under horizontal 1.
    b.ifd(0).entries.push_back(b.Short(530, {1, 2}));
    ExifFromBytes e(b.Build());
    // No preview must come out for these cases, and the parse must not raise.
    EXPECT_FALSE(e.ifd(0).HasOwnThumbnail()) << c.name;
    EXPECT_FALSE(e.end.Raised()) << c.name << ": " << e.end;
  }
}

TEST_F(ExifIfd, StripsAreReadWhereTheirOffsetsPoint) {
  // A 1 x 3 RGB image in three strips with other bytes between them.
  auto build = [](const std::vector<uint32_t>& offsets) {
    TiffBuilder b(false);
    b.AddBlob({10, 20, 30});
    // Filler blobs of 0xEE lie between the strips. A reader that took the strips as contiguous
    // would pick them up as pixels.
    b.AddBlob(ExifBytes(5, 0xEE));
    b.AddBlob({40, 50, 60});
    b.AddBlob(ExifBytes(7, 0xEE));
    b.AddBlob({70, 80, 90});
    b.AddIfd().entries = {b.Long(256, {1}),     b.Long(257, {3}),       b.Short(258, {8, 8, 8}),
                          b.Short(259, {1}),    b.Short(262, {2}),      b.Long(273, offsets),
                          b.Short(277, {3}),    b.Long(279, {3, 3, 3})};
    ExifBytes bytes = b.Build();
    return std::make_pair(bytes, std::vector<uint32_t>{b.BlobOffsetOf(0), b.BlobOffsetOf(2), b.BlobOffsetOf(4)});
  };
  const auto offsets = build({0, 0, 0}).second;
  ExifFromBytes e(build(offsets).first);
  const Bitmap32 pic = test::DecodeBmpBytes(OwnPreviewOf(e.ifd(0)));
  ASSERT_EQ(pic.Height(), 3);
  // The pixel (10, 20, 30) comes from the first strip, and likewise for the other rows.
  EXPECT_EQ(RgbAt(pic, 0, 0), 0x0A141Eu);
  EXPECT_EQ(RgbAt(pic, 0, 1), 0x28323Cu);
  EXPECT_EQ(RgbAt(pic, 0, 2), 0x46505Au);
}

TEST_F(ExifIfd, ShortStripDataKeepsTheRowsReadUnlessMostAreMissing) {
  // A 1 x 10 RGB image whose strip holds only `rows` of its rows.
  for (int rows : {10, 6, 5, 4, 0}) {
    TiffBuilder b(false);
    ExifBytes data;
    for (int r = 0; r < 10; ++r) data.insert(data.end(), {uint8_t(r + 1), uint8_t(r + 1), uint8_t(r + 1)});
    b.AddIfd().entries = StripImage(b, 1, 10, 2, {8, 8, 8}, 3, data);
    ExifBytes bytes = b.Build();
    // The strip blob is the last thing in the built file. Cutting 3 bytes per missing row leaves
    // exactly `rows` rows of strip data.
    bytes.resize(bytes.size() - static_cast<size_t>(3 * (10 - rows)));
    ExifFromBytes e(bytes);
    // The cut-off is half the rows: with 5 of 10 the image is kept, with 4 there is no preview.
    if (rows < 5) {
      EXPECT_FALSE(e.ifd(0).HasOwnThumbnail()) << rows;
      EXPECT_FALSE(e.end.Raised()) << rows << ": " << e.end;
      continue;
    }
    const Bitmap32 pic = test::DecodeBmpBytes(OwnPreviewOf(e.ifd(0)));
    ASSERT_EQ(pic.Height(), 10) << rows;
    for (int r = 0; r < 10; ++r)
      EXPECT_EQ(RgbAt(pic, 0, r), r < rows ? 0x010101u * uint32_t(r + 1) : 0u) << rows << " row " << r;
  }
}

TEST_F(ExifIfd, SizesThatTheFileCannotBackGiveNoPreview) {
  struct Case {
    const char* name;
    uint32_t w, h;
    uint32_t count;  // StripByteCounts
  } cases[] = {
      {"huge picture, small strip", 60000, 60000, 300},
      {"width times height overflows", 0x80000000u, 0x80000000u, 300},
      {"negative sizes", 0xFFFFFFFFu, 3, 300},
      {"zero width", 0, 3, 300},
  };
  for (const Case& c : cases) {
    TiffBuilder b(false);
    auto entries = StripImage(b, c.w, c.h, 2, {8, 8, 8}, 3, ExifBytes(300, 1));
    // Index 7 is StripByteCounts in StripImage's order.
    entries[7] = b.Long(279, {c.count});
    b.AddIfd().entries = entries;
    ExifFromBytes e(b.Build());
    EXPECT_FALSE(e.ifd(0).HasOwnThumbnail()) << c.name;
    EXPECT_FALSE(e.end.Raised()) << c.name << ": " << e.end;
    // A declared size must not make the parser allocate before it finds the data too small. Peak
    // memory use stays under 1 MiB.
    EXPECT_LT(e.exif.Budget()->Peak(), 1 << 20) << c.name;
  }
  // A byte count far beyond the file is only as good as the bytes there.
  TiffBuilder b(false);
  auto entries = StripImage(b, 2, 2, 2, {8, 8, 8}, 3, ExifBytes(12, 9));
  // Two huge counts but only one strip offset. Only one strip is read, and only the 12 bytes the
  // file holds.
  entries[7] = b.Long(279, {0xFFFFFFF0u, 0xFFFFFFF0u});
  b.AddIfd().entries = entries;
  ExifFromBytes e(b.Build());
  // A 2 x 2 RGB image has rows of 6 bytes padded to 8, so 2 rows give 16 bytes after the 54-byte
  // header.
  EXPECT_EQ(OwnPreviewOf(e.ifd(0)).size(), 54u + 2 * 8) << "one offset, so one strip";
}

TEST_F(ExifIfd, ALong37510JpegReplacesTheStripImage) {
  const ExifBytes jpeg = test::SmallJpeg();
  struct Case {
    const char* name;
    bool pointsAtJpeg;
    uint16_t type;
  } cases[] = {{"LONG at a JPEG", true, kExifLong},
               {"LONG at other bytes: the strip image stays", false, kExifLong},
               {"an ordinary user comment", true, kExifUndefined}};
  for (const Case& c : cases) {
    TiffBuilder b(false);
    auto entries = StripImage(b, 1, 1, 2, {8, 8, 8}, 3, {1, 2, 3});
    const int blob = b.AddBlob(c.pointsAtJpeg ? jpeg : ExifBytes(jpeg.size(), 0x42));
    entries.push_back(b.BlobOffset(37510, blob));
    // Tag 37510 is the Exif UserComment. Retyping it to LONG makes its value an offset that may
    // point at a JPEG.
    entries.back().type = c.type;
    // As UNDEFINED with count 4 the four value bytes are the comment itself, so nothing is
    // followed.
    if (c.type == kExifUndefined) entries.back().count = 4;
    b.AddIfd().entries = entries;
    ExifFromBytes e(b.Build());
    const ExifBytes preview = OwnPreviewOf(e.ifd(0));
    if (c.pointsAtJpeg && c.type == kExifLong) {
      ASSERT_GE(preview.size(), jpeg.size()) << c.name;
      // The preview runs from the offset to the end of the stream, so only its start is compared
      // with the JPEG.
      EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), preview.begin())) << c.name << ": read to the end of the stream";
    } else {
      ASSERT_FALSE(preview.empty()) << c.name;
      // A BMP starts with 'B'; the strip image is still used.
      EXPECT_EQ(preview[0], 'B') << c.name;
    }
  }
}

TEST_F(ExifIfd, EachDirectoryRecordsItsOwnOrientation) {
  TiffBuilder b(false);
  auto ifd0 = StripImage(b, 1, 1, 2, {8, 8, 8}, 3, {1, 2, 3});
  ifd0.push_back(b.Short(274, {6}));
  auto ifd1 = StripImage(b, 1, 1, 2, {8, 8, 8}, 3, {4, 5, 6});
  auto ifd2 = StripImage(b, 1, 1, 2, {8, 8, 8}, 3, {7, 8, 9});
  ifd2.push_back(b.Short(274, {8}));
  b.AddIfd().entries = ifd0;
  b.AddIfd().entries = ifd1;
  b.AddIfd().entries = ifd2;
  ExifFromBytes e(b.Build());
  ASSERT_EQ(e.exif.GetThumbnailCount(), 3);
  EXPECT_EQ(e.exif.GetThumbnailRotateMirror(0), 6);
  // Orientation is not inherited from IFD0: IFD1 has no tag 274, so it gets 0 rather than 6.
  EXPECT_EQ(e.exif.GetThumbnailRotateMirror(1), 0) << "IFD1 has no Orientation tag of its own";
  EXPECT_EQ(e.exif.GetThumbnailRotateMirror(2), 8);
}

TEST_F(ExifIfd, PhotoshopResourcesInTag34377AddTheirThumbnail) {
  const ExifBytes jpeg = test::SmallJpeg();
  // Of the three resource blocks, 1036 carries the JPEG thumbnail; the test expects the parsed
  // resources to keep only one block.
  const ExifBytes resources = test::Cat({test::ResourceBlock(1005, ExifBytes(16, 0)),
                                         test::JpegThumbnailBlock(1036, jpeg, 16, 8),
                                         test::ResourceBlock(1061, ExifBytes(16, 0))});
  TiffBuilder b(true);
  // The directory says orientation 3, but the test expects its preview to report 0.
  b.AddIfd().entries = {b.Short(274, {3}), b.Bytes(34377, kExifUndefined, resources)};
  ExifFromBytes e(b.Build());
  auto* entry = dynamic_cast<TzanExifPhotoShopSettingEntry*>(e.ifd(0).GetEntryByTag(34377, false));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->Resources(), nullptr);
  EXPECT_EQ(entry->Resources()->BlockCount(), 1);
  ASSERT_EQ(e.exif.GetThumbnailCount(), 1);
  EXPECT_EQ(test::PreviewOf(e.exif, 0), jpeg);
  EXPECT_EQ(e.exif.GetThumbnailRotateMirror(0), 0) << "the directory's orientation is its own preview's";
}

TEST_F(ExifIfd, StripStreamClampsSeeksAndRefusesWrites) {
  TiffBuilder b(false);
  b.AddBlob({1, 2, 3, 4});
  b.AddBlob({9, 9});
  b.AddBlob({5, 6});
  // The first Build fixes where the blobs land. Rebuilding with the same entry counts keeps that
  // layout, so the real offsets set next stay valid.
  b.AddIfd().entries = {b.Long(273, {0, 0}), b.Long(279, {4, 2})};
  b.Build();
  // The strips are blobs 0 and 2, skipping the 9, 9 blob between them, so the stream reads 1..6.
  b.ifd(0).entries = {b.Long(273, {b.BlobOffsetOf(0), b.BlobOffsetOf(2)}), b.Long(279, {4, 2})};
  ExifFromBytes e(b.Build());
  TzanStripStream strips(e.ifd(0), 0, e.stream);
  EXPECT_EQ(strips.Size(), 6);
  uint8_t buf[8] = {};
  EXPECT_EQ(strips.Read(buf, 8), 6);
  EXPECT_EQ(ExifBytes(buf, buf + 6), (ExifBytes{1, 2, 3, 4, 5, 6}));
  // Seeks are clamped to [0, Size()]: End - 2 is 4, then 4 + 10 stops at 6, and Begin - 10 stops
  // at 0.
  EXPECT_EQ(strips.Seek(-2, SeekOrigin::End), 4);
  EXPECT_EQ(strips.Seek(10, SeekOrigin::Current), 6);
  EXPECT_EQ(strips.Seek(-10, SeekOrigin::Begin), 0);
  // The strip stream is read-only: writing or resizing raises EzanMetaException with these
  // messages.
  try {
    strips.Write(buf, 1);
    ADD_FAILURE() << "Write must raise";
  } catch (const EzanMetaException& ex) {
    EXPECT_STREQ(ex.what(), "Cannot Write to TzanStripStream");
  }
  try {
    strips.SetSize(1);
    ADD_FAILURE() << "SetSize must raise";
  } catch (const EzanMetaException& ex) {
    EXPECT_STREQ(ex.what(), "Cannot SetSize of TzanStripStream");
  }
}

TEST_F(ExifIfd, DirectoriesSharingOnePreviewCannotMultiplyIt) {
  // Five hundred directories point their tag pairs at the same 200 KB JPEG:
  // 100 MB if each kept its copy.
  ExifBytes jpeg = test::SmallJpeg();
  jpeg.resize(200 * 1024, 0);
  TiffBuilder b(false);
  const int blob = b.AddBlob(jpeg);
  // Every directory's tag pair names the same blob, offset and length.
  for (int i = 0; i < 500; ++i)
    b.AddIfd().entries = {b.BlobOffset(513, blob), b.Long(514, {static_cast<uint32_t>(jpeg.size())})};
  const ExifBytes bytes = b.Build();
  ExifFromBytes e(bytes);
  EXPECT_GT(e.exif.GetThumbnailCount(), 0);
  // Some but not all of the 500 previews are kept once the memory budget starts refusing.
  EXPECT_LT(e.exif.GetThumbnailCount(), 500);
  // The peak must not pass the budget derived from the file's size, and Refused counts the
  // requests it turned down.
  EXPECT_LE(e.exif.Budget()->Peak(), TzanBudget::LimitForFileSize(static_cast<int64_t>(bytes.size())));
  EXPECT_GT(e.exif.Budget()->Refused(), 0);
}

}  // namespace
}  // namespace zan
