// TIFF files as plain images (decoded when no preview serves), and raw
// files at both SubIFDPreviews settings, through the preview pipeline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "exif/raw_like.h"
#include "front/decode.h"
#include "front/pipeline.h"
#include "platform/encoders.h"
#include "platform/tiff_codec.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan::test {
namespace {

// Encodes the one page, little-endian unless bigEndian is set.
std::vector<uint8_t> TiffOf(TiffPage page, bool bigEndian = false) {
  TMemoryStream s;
  TiffEncode(s, {std::move(page)}, bigEndian);
  return StreamBytes(s);
}

// Only the image and the compression are set; the rest of the page keeps its defaults.
TiffPage Page(int32_t w, int32_t h, TiffCompression compression) {
  TiffPage p;
  p.image = TestPattern(w, h);
  p.compression = compression;
  return p;
}

// Largest difference of the R, G and B bytes.
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  // Channels at shifts 0, 8 and 16 only, so any difference in alpha is ignored.
  for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  return d;
}

TEST(FrontTiff, SniffedInEitherByteOrder) {
  // "II" with 42 is little-endian TIFF, "MM" with 0 42 is big-endian TIFF, and "II" with 43 is the
  // BigTIFF mark. "II" followed by the big-endian order of 42 is refused.
  const std::vector<std::vector<uint8_t>> tiffs = {{'I', 'I', 42, 0}, {'M', 'M', 0, 42}, {'I', 'I', 43, 0}};
  for (const auto& bytes : tiffs) {
    TMemoryStream s(bytes.data(), bytes.size());
    EXPECT_EQ(GetGraphicClass(s), GraphicKind::Tiff);
  }
  const std::vector<uint8_t> notTiff = {'I', 'I', 0, 42};
  TMemoryStream s(notTiff.data(), notTiff.size());
  EXPECT_EQ(GetGraphicClass(s), GraphicKind::None);
}

TEST(FrontTiff, DecodedIntoTheBoxTurnedByItsOrientation) {
  HostVersion v2(2);
  {
    // 1200 x 800 fitted into a 256 box gives 256 x 170.67, rounded to 171.
    const auto file = TiffOf(Page(1200, 800, TiffCompression::Lzw), true);
    TMemoryStream s(file.data(), file.size());
    const Bitmap32 out = ReadBack(StreamToThumbnail(s, 256, 256, 0, false));
    EXPECT_EQ(out.Width(), 256);
    EXPECT_EQ(out.Height(), 171);
  }
  // Orientation 6 is a quarter turn, so the stored 64 x 32 image shows as 32 x 64.
  TiffPage turned = Page(64, 32, TiffCompression::Deflate);
  turned.orientation = 6;
  const auto file = TiffOf(turned);
  struct Case {
    int32_t given, width, height;
  };
  // With 0 the file's own orientation applies, giving 32 x 64. A given 1 overrides it and keeps 64
  // x 32, and a given 8, also a quarter turn, gives 32 x 64 again.
  for (const Case& c : {Case{0, 32, 64}, Case{1, 64, 32}, Case{8, 32, 64}}) {
    TMemoryStream s(file.data(), file.size());
    const Bitmap32 out = ReadBack(StreamToThumbnail(s, 256, 256, c.given, false));
    EXPECT_EQ(out.Width(), c.width) << c.given;
    EXPECT_EQ(out.Height(), c.height) << c.given;
  }
}

TEST(FrontTiff, ChargedToTheRequestBudget) {
  const auto file = TiffOf(Page(600, 400, TiffCompression::PackBits));
  {
    // A 16 MiB budget, ample for this 600 x 400 page.
    TzanBudget budget = TzanBudget::WithLimit(int64_t(16) << 20);
    TMemoryStream s(file.data(), file.size());
    ZanHBITMAP h = StreamToThumbnail(s, 100, 100, 0, false, &budget);
    EXPECT_NE(h, nullptr);
    ReadBack(h);
    // Peak keeps the highest amount charged, here more than 60000 bytes. Held returns to 0 once
    // the handle has been read back.
    EXPECT_GT(budget.Peak(), int64_t(150) * 100 * 4) << "at least the reduced picture was charged";
    EXPECT_EQ(budget.Held(), 0) << "and given back";
  }
  // 4096 bytes is far below the 960000 bytes of the 600 x 400 image, so the decode returns null
  // and leaves nothing charged.
  TzanBudget tiny = TzanBudget::WithLimit(4096);
  TMemoryStream s(file.data(), file.size());
  EXPECT_EQ(StreamToThumbnail(s, 100, 100, 0, false, &tiny), nullptr);
  EXPECT_EQ(tiny.Held(), 0);
}

class FrontTiffPipeline : public ExifUnitTest {
 protected:
  static Bitmap32 Preview(const std::vector<uint8_t>& bytes, int32_t w, int32_t h) {
    TMemoryStream s(bytes.data(), bytes.size());
    return ReadBack(StreamPreview(s, w, h));
  }
};

TEST_F(FrontTiffPipeline, CompressedTiffWithoutPreviewsIsDecoded) {
  HostVersion v2(2);
  // The JPEG-compressed page is also given YCbCr colour.
  for (TiffCompression c : {TiffCompression::Lzw, TiffCompression::Jpeg}) {
    TiffPage page = Page(1200, 800, c);
    if (c == TiffCompression::Jpeg) page.color = TiffColor::YCbCr;
    const Bitmap32 out = Preview(TiffOf(page), 256, 256);
    EXPECT_EQ(out.Width(), 256);
    EXPECT_EQ(out.Height(), 171);
  }
}

TEST_F(FrontTiffPipeline, RawFileAtBothSettings) {
  HostVersion v2(2);
  RawLikeOptions o;
  // The raw-like file carries a 320 x 240 preview, so either picture fitted into the 256 box gives
  // 256 x 192.
  o.previewJpeg = SolidJpeg(320, 240, 0xFF0000FFu);  // blue preview, red IFD0 thumbnail
  const auto file = RawLikeFile(o);
  for (const bool on : {false, true}) {
    Hooks().subIFDPreviews = on;
    const Bitmap32 out = Preview(file, 256, 256);
    ASSERT_EQ(out.Width(), 256) << on;
    EXPECT_EQ(out.Height(), 192) << on;
    const uint32_t centre = RgbAt(out, 128, 96);
    // With the setting off the red thumbnail is shown, and with it on the blue preview; the centre
    // pixel must lie within 12 of that colour in every channel.
    EXPECT_LT(Distance(centre, on ? 0x0000FFu : 0xFF0000u), 12) << std::hex << centre;
  }
}

// Every TIFF and raw file of the corpus at both settings: the size of the
// thumbnail for a 256 x 256 box (0 x 0: none).
TEST_F(FrontTiffPipeline, CorpusAtBothSettings) {
  HostVersion v2(2);
  struct Case {
    const char* file;
    int32_t off[2];
    int32_t on[2];
  };
  // Only the first file changes with the setting: off, its main image is fitted to 200 x 130; on,
  // the SubIFD image gives 256 x 166.
  const Case cases[] = {
      {"tiff/ReaganLargeTiff.tiff", {200, 130}, {256, 166}},  // LZW main image; the SubIFD's reduced image
      {"generated/tiff/lzw_main_none_thumb.tif", {256, 171}, {256, 171}},
      {"generated/tiff/rgb_none_ifd1thumb.tif", {256, 171}, {256, 171}},
      {"tiff_raw/testNEF.nef", {256, 192}, {256, 192}},
      {"tiff_raw/testARW.arw", {256, 192}, {256, 192}},
      {"tiff_raw/testPEF.pef", {256, 192}, {256, 192}},
      {"tiff_raw/DNG.dng", {256, 256}, {256, 256}},
      {"tiff_raw/Nikon.nef", {0, 0}, {0, 0}},     // its image data were cut from the file
      {"tiff_raw/CanonRaw.cr2", {0, 0}, {0, 0}},  // the same
  };
  ZAN_REQUIRE_CORPUS();
  for (const Case& c : cases) {
    const std::optional<std::string> path = CorpusFile(c.file);
    // A missing file is skipped here.
    if (!path) continue;  // the failure names the file
    const auto bytes = ReadFileBytes(*path);
    for (const bool on : {false, true}) {
      Hooks().subIFDPreviews = on;
      const Bitmap32 out = Preview(bytes, 256, 256);
      const int32_t* want = on ? c.on : c.off;
      EXPECT_EQ(out.Width(), want[0]) << c.file << " setting " << on;
      EXPECT_EQ(out.Height(), want[1]) << c.file << " setting " << on;
    }
  }
}

}  // namespace
}  // namespace zan::test
