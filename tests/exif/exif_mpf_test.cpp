// The Multi-Picture Format index (APP2 "MPF") of JPEG files: its large
// thumbnails are previews (with their own orientation), the other pictures
// of a multi-picture file are not, nothing outside the file is reached, and
// the setting switches it all off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "exif/jpeg_mpf_segment.h"
#include "exif/tiff_builder.h"
#include "platform/encoders.h"
#include "platform/process.h"
#include "support/fixtures.h"

namespace zan {
namespace {

using test::ExifBytes;
using test::TiffBuilder;

struct Picture {
  uint32_t attribute;  // flags, format and type as stored
  ExifBytes bytes;     // appended after the main picture (empty: none)
  // Written instead of the true offset and size when set.
  int64_t offset = -1, size = -1;
  // Names the bytes of that earlier picture instead (its own are empty).
  int sameAs = -1;
};

// A JPEG whose MPF index (in either byte order) names the main picture
// first and then `pictures`, which follow the main picture in the file.
ExifBytes MpfFile(bool bigEndian, const std::vector<Picture>& pictures) {
  const ExifBytes main = test::MakeJpeg(64, 48);
  auto payload = [&](const std::vector<uint32_t>& offsets) {
    TiffBuilder b(bigEndian);
    auto& ifd = b.AddIfd();
    std::vector<uint8_t> entries;
    auto put = [&](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        entries.push_back(uint8_t(v >> shift));
      }
    };
    // The main picture: baseline primary, offset 0.
    put(0x20030000, 4), put(0, 4), put(0, 4), put(0, 2), put(0, 2);
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Picture& p = pictures[i];
      const size_t named = p.sameAs >= 0 ? size_t(p.sameAs) : i;
      put(p.attribute, 4);
      put(static_cast<uint32_t>(p.size >= 0 ? p.size : int64_t(pictures[named].bytes.size())), 4);
      put(static_cast<uint32_t>(p.offset >= 0 ? p.offset : offsets[named]), 4);
      put(0, 2), put(0, 2);
    }
    ifd.entries = {b.Bytes(0xB000, 7, {'0', '1', '0', '0'}),
                   b.Long(0xB001, {static_cast<uint32_t>(pictures.size() + 1)}),
                   b.Bytes(0xB002, 7, entries)};
    ExifBytes out = {'M', 'P', 'F', 0};
    const ExifBytes tiff = b.Build();
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
  };
  // The layout: SOI, the APP2 segment, the rest of the main picture, then
  // the pictures; offsets count from the TIFF header (after "MPF" 00).
  const size_t segment = 4 + payload(std::vector<uint32_t>(pictures.size(), 0)).size();
  const size_t header = 2 + 4 + 4;
  std::vector<uint32_t> offsets;
  size_t at = 2 + segment + (main.size() - 2);
  for (const Picture& p : pictures) {
    offsets.push_back(static_cast<uint32_t>(at - header));
    at += p.bytes.size();
  }
  const ExifBytes app2 = payload(offsets);
  ExifBytes file = {0xFF, 0xD8, 0xFF, 0xE2, uint8_t((app2.size() + 2) >> 8), uint8_t(app2.size() + 2)};
  file.insert(file.end(), app2.begin(), app2.end());
  file.insert(file.end(), main.begin() + 2, main.end());
  for (const Picture& p : pictures) file.insert(file.end(), p.bytes.begin(), p.bytes.end());
  return file;
}

// A JPEG carrying an Exif orientation of its own.
ExifBytes OrientedJpeg(uint16_t orientation) {
  TiffBuilder b(false);
  b.AddIfd().entries = {b.Short(274, {orientation})};
  return test::JpegWithExif({b.Build()}, test::MakeJpeg(40, 30));
}

constexpr uint32_t kVga = 0x00010001, kFullHd = 0x00010002;

class ExifMpf : public test::ExifUnitTest {
 protected:
  void SetUp() override {
    test::ExifUnitTest::SetUp();
    Hooks().mpfPreviews = true;
  }

  struct Found {
    std::string owner;
    ExifBytes bytes;
    int32_t orientation;
  };
  static std::vector<Found> Previews(const ExifBytes& file) {
    std::vector<Found> out;
    const auto parsed = LoadFile(file);
    if (!parsed) return out;
    for (const TzanThumbnailRef& ref : ListThumbnails(*parsed, false))
      out.push_back({ref.owner->FullName(), test::OwnPreviewOf(*ref.owner), ref.owner->FThumbnailRotateMirror});
    return out;
  }
};

TEST_F(ExifMpf, LargeThumbnailsArePreviewsWithTheirOwnOrientation) {
  const ExifBytes vga = OrientedJpeg(6), hd = test::MakeJpeg(48, 36);
  for (bool be : {false, true}) {
    const std::vector<Found> found = Previews(MpfFile(be, {{kVga, vga}, {0x80000000u | kFullHd, hd}}));
    ASSERT_EQ(found.size(), 2u) << be;
    EXPECT_EQ(found[0].owner, "TzanJpegFile.MPF.Image2");
    EXPECT_EQ(found[0].bytes, vga);
    EXPECT_EQ(found[0].orientation, 6);
    EXPECT_EQ(found[1].owner, "TzanJpegFile.MPF.Image3");
    EXPECT_EQ(found[1].bytes, hd);
    EXPECT_EQ(found[1].orientation, 0);  // none of its own: it takes the main picture's
  }
  // Switched off, the segment is a plain APP2 segment.
  Hooks().mpfPreviews = false;
  EXPECT_TRUE(Previews(MpfFile(false, {{kVga, vga}})).empty());
}

TEST_F(ExifMpf, OtherPicturesAndBadEntriesAreNoPreviews) {
  const ExifBytes jpeg = test::MakeJpeg(32, 24);
  const ExifBytes notJpeg(600, 0x42);
  struct Case {
    const char* name;
    Picture picture;
  };
  const Case cases[] = {
      {"stereo pair's second picture", {0x00020002, jpeg}},
      {"panorama frame", {0x00020001, jpeg}},
      {"multi-angle view", {0x00020003, jpeg}},
      {"another primary picture", {0x00030000, jpeg}},
      {"undefined type", {0x00000000, jpeg}},
      {"large thumbnail of another format", {0x01010001, jpeg}},
      {"bytes that are no JPEG", {kVga, notJpeg}},
      {"offset 0 (the file itself)", {kVga, jpeg, 0}},
      {"offset beyond the file", {kVga, jpeg, 0x7FFFFFF0}},
      {"offset and size beyond the file", {kVga, jpeg, -1, 0xFFFFFFF0}},
      {"size running past the end", {kVga, jpeg, -1, int64_t(jpeg.size()) + 1}},
      {"size below a JPEG's start", {kVga, jpeg, -1, 3}},
  };
  for (const Case& c : cases) {
    const std::vector<Found> found = Previews(MpfFile(false, {c.picture}));
    for (const Found& f : found) EXPECT_EQ(f.owner.find("MPF"), std::string::npos) << c.name;
  }
}

TEST_F(ExifMpf, ManyEntriesStayWithinTheBudget) {
  // 3000 entries naming one 200 KB picture: each copy is charged before it
  // is made, so the previews stop where the budget does, and the loop over
  // the entries is charged to the work allowance.
  Bitmap32 noisy(700, 500);
  uint32_t seed = 5;
  for (int32_t y = 0; y < 500; ++y)
    for (int32_t x = 0; x < 700; ++x) noisy.SetPixel(x, y, 0xFF000000u | ((seed = seed * 1103515245u + 12345u) >> 8));
  TMemoryStream encoded;
  JpegEncode(encoded, noisy, 95);
  const ExifBytes big = test::StreamBytes(encoded);
  ASSERT_GT(big.size(), size_t(150000));
  // The segment holds up to about 4000 entries.
  std::vector<Picture> many(3000, Picture{kVga, {}, -1, -1, 0});
  many[0] = {kVga, big};
  const ExifBytes file = MpfFile(false, many);
  TzanBudget budget(int64_t(file.size()));
  TMemoryStream s(file.data(), file.size());
  TzanJpegFile jpeg;
  jpeg.SetBudget(&budget);
  jpeg.LoadFromStream(s);
  const auto previews = ListThumbnails(jpeg, false);
  EXPECT_GT(previews.size(), 10u);
  EXPECT_LT(previews.size(), 3000u);
  for (const TzanThumbnailRef& ref : previews) EXPECT_EQ(test::OwnPreviewOf(*ref.owner), big);
  EXPECT_LE(budget.Peak(), budget.Limit());
  EXPECT_GT(budget.Work().Spent(), 3000);
}

TEST_F(ExifMpf, CorpusLargeThumbnailIsExiftoolsPreviewImage) {
  ZAN_REQUIRE_CORPUS_FILE(lx7, "jpeg_mpf/Panasonic_DMC-LX7.jpg");
  ZAN_REQUIRE_CORPUS_FILE(pond, "jpeg_mpf/frozenpond.mpo");
  const std::vector<Found> found = Previews(test::ReadFileBytes(lx7));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].owner, "TzanJpegFile.EXIF.TzanExifEx.IFD1");
  EXPECT_EQ(found[1].owner, "TzanJpegFile.MPF.Image2");
  TMemoryStream preview(found[1].bytes.data(), found[1].bytes.size());
  const TSize size = GetGraphicPixelSize(preview);
  EXPECT_EQ(size.cx, 1440);
  EXPECT_EQ(size.cy, 1080);
  std::string out;
  ASSERT_EQ(RunCommand("exiftool -b -PreviewImage '" + lx7 + "'", out), 0);
  EXPECT_EQ(ExifBytes(out.begin(), out.end()), found[1].bytes);

  // A stereo pair: its second picture is no preview.
  for (const Found& f : Previews(test::ReadFileBytes(pond))) EXPECT_EQ(f.owner.find("MPF"), std::string::npos);
}

// Seeds of the JPEG fuzz target: an index in each byte order naming large
// thumbnails (one with its own Exif orientation) and a stereo pair's
// second picture. Run on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='MpfFuzzSeeds.*'
TEST(MpfFuzzSeeds, DISABLED_Write) {
  const ExifBytes small = test::MakeJpeg(16, 12, 50);
  test::WriteFuzzSeed("jpeg", "jpeg-mpf-le.jpg", MpfFile(false, {{kVga, OrientedJpeg(8)}, {0x00020002, small}}));
  test::WriteFuzzSeed("jpeg", "jpeg-mpf-be.jpg", MpfFile(true, {{kFullHd, small}, {kVga, small}}));
}

}  // namespace
}  // namespace zan
