// Camera and editor previews in APPn segments: recognition, groups, and the
// JPEG or BMP each class makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/choice.h"
#include "jpeg/appn_segments.h"
#include "jpeg_test_support.h"
#include "support/host.h"

namespace zan {
namespace {

using namespace std::string_literals;
using test::BE16;
using test::BE32;
using test::Bytes;
using test::Cat;
using test::Fill;
using test::FlatGreyScan;
using test::JpegWriter;
using test::Str;
using test::U16At;
using test::U32At;

// Returns bytes [from, to). to is clamped to b.size() but from is not, so callers keep from within
// b.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
  to = std::min(to, b.size());
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

class AppnSegments : public test::JpegUnitTest {
 protected:
  // A 24 x 16 JPEG that the segment cases embed and compare against.
  const Bytes jpeg_ = test::MakeJpeg(24, 16);
};

TEST_F(AppnSegments, SegmentsCarryingAJpegYieldItWhole) {
  const Bytes& j = jpeg_;
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> children;
    Bytes preview;
  };
  // Each case lists the expected child item names and the one preview. When three APP2 pieces of
  // one JPEG are written, the group takes only the first two, so the preview is the first 20
  // bytes. APP3, APP4 and APP5 pieces join only in that order; an APP5 right after the APP3 is not
  // joined, which leaves 10 bytes.
  const Case cases[] = {
      {"JFXX code 0x10", JpegWriter().Segment(0xE0, Cat({Str("JFXX\0"s), {0x10}, j})).Dqt(), {"JFXX"}, j},
      {"QVGA", JpegWriter().Segment(0xE2, Cat({Str("QVGA\0"s), j})).Dqt(), {"JPEGQVGATHUMB"}, j},
      {"PDBigTN", JpegWriter().Segment(0xE4, Cat({Str("PDBigTN\0"s), Fill(10, 9), j})).Dqt(), {"APP4THUMB1"}, j},
      {"APP2 JPEG in one segment", JpegWriter().Segment(0xE2, j).Dqt(), {"APP2_1THUMB"}, j},
      {"APP2 JPEG in two segments",
       JpegWriter().Segment(0xE2, Slice(j, 0, 10)).Segment(0xE2, Slice(j, 10, j.size())).Dqt(),
       {"APP2_1THUMB"},
       j},
      {"APP2 group ends after two segments",
       JpegWriter()
           .Segment(0xE2, Slice(j, 0, 10))
           .Segment(0xE2, Slice(j, 10, 20))
           .Segment(0xE2, Slice(j, 20, j.size()))
           .Dqt(),
       {"APP2_1THUMB"},
       Slice(j, 0, 20)},
      {"APP2 JPEG behind one free byte", JpegWriter().Segment(0xE2, Cat({{0x07}, j})).Dqt(), {"APP2_2THUMB"}, j},
      {"APP3, APP4, APP5 in turn",
       JpegWriter()
           .Segment(0xE3, Slice(j, 0, 10))
           .Segment(0xE4, Slice(j, 10, 20))
           .Segment(0xE5, Slice(j, 20, j.size()))
           .Dqt(),
       {"APP3THUMB"},
       j},
      {"APP3 group without its APP4 part",
       JpegWriter().Segment(0xE3, Slice(j, 0, 10)).Segment(0xE5, Slice(j, 20, j.size())).Dqt(),
       {"APP3THUMB"},
       Slice(j, 0, 10)},
  };
  for (const Case& c : cases) {
    auto meta = LoadJpeg(c.file);
    // Checks that segments that are not previews add no items.
    EXPECT_EQ(ChildNames(*meta), c.children) << c.what;
    ASSERT_EQ(meta->GetThumbnailCount(), 1) << c.what;
    EXPECT_EQ(Preview(*meta, 0), c.preview) << c.what;
  }
}

TEST_F(AppnSegments, SegmentsThatAreNotPreviewsAreSteppedOver) {
  // APP2 payload without a JPEG start, JFXX with an unknown code, QVGA with
  // nothing after its signature, an APP5 without the 00 00 00 01 mark.
  const Bytes file = JpegWriter()
                         .Segment(0xE2, Str("ICC_PROFILE\0 data"s))
                         .Segment(0xE0, Cat({Str("JFXX\0"s), {0x12}, Fill(20, 1)}))
                         .Segment(0xE2, Str("QVGA\0"s))
                         .Segment(0xE5, Fill(140, 0))
                         .Segment(0xE2, Cat({Str("QVGA\0"s), jpeg_}))
                         .Dqt();
  auto meta = LoadJpeg(file);
  // The JFXX with an unknown code and the empty QVGA still become items but carry no preview. The
  // ICC APP2 and the APP5 without its mark become no item at all.
  EXPECT_EQ(ChildNames(*meta), (std::vector<std::string>{"JFXX", "JPEGQVGATHUMB", "JPEGQVGATHUMB"}));
  EXPECT_EQ(meta->GetThumbnailCount(), 1);
  // Only the third item, the QVGA holding a JPEG, has the file's one preview.
  EXPECT_EQ(meta->Items(2)->GetThumbnailCount(), 1);
}

// ---- JFIF / JFXX bitmaps -----------------------------------------------------------

TEST_F(AppnSegments, JfifThumbnailBecomesABmpAndTheHeaderIsRead) {
  // The payload holds version 1.02, unit 1, densities 72 and 96, a 2 x 1 thumbnail with six RGB
  // bytes, then one extra byte.
  const Bytes payload = Cat({Str("JFIF\0"s), {1, 2, 1}, BE16(72), BE16(96), {2, 1}, {255, 0, 0, 0, 0, 255}, {0xEE}});
  auto meta = LoadJpeg(JpegWriter().Segment(0xE0, payload).Dqt());
  auto* jfif = dynamic_cast<TzanJpegFileJFIFSegment*>(meta->Items(0));
  ASSERT_NE(jfif, nullptr);
  EXPECT_EQ(jfif->Version(), "1.02");
  EXPECT_EQ(jfif->Header().ResolutionUnit, 1);
  EXPECT_EQ(jfif->Header().ResolutionX, 72);
  EXPECT_EQ(jfif->Header().ResolutionY, 96);
  // Bytes after the thumbnail pixels are kept as FExtra, not dropped.
  EXPECT_EQ(test::BytesOf(jfif->FExtra), Bytes{0xEE}) << "the rest of the payload";
  const Bitmap32* picture = jfif->ThumbnailHandle();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width(), 2);
  EXPECT_EQ(picture->Height(), 1);
  // The pixel bytes are read in R, G, B order: 255, 0, 0 gives 0xFF0000.
  EXPECT_EQ(test::Rgb(*picture, 0, 0), 0xFF0000u);
  EXPECT_EQ(test::Rgb(*picture, 1, 0), 0x0000FFu);
  EXPECT_EQ(meta->GetThumbnailSize(0), (TSize{2, 1}));

  // The usual JFIF without thumbnail has no preview; one whose pixels are
  // missing keeps a black picture.
  const Bytes none = Cat({Str("JFIF\0"s), {1, 1, 0}, BE16(1), BE16(1), {0, 0}});
  EXPECT_EQ(LoadJpeg(JpegWriter().Segment(0xE0, none).Dqt())->GetThumbnailCount(), 0);
  // A 4 x 4 thumbnail needs 48 pixel bytes but only 3 follow. The first pixel comes from them and
  // the rest stay black.
  const Bytes cut = Cat({Str("JFIF\0"s), {1, 1, 0}, BE16(1), BE16(1), {4, 4}, {1, 2, 3}});
  auto partial = LoadJpeg(JpegWriter().Segment(0xE0, cut).Dqt());
  ASSERT_EQ(partial->GetThumbnailCount(), 1);
  const Bitmap32 decoded = DecodeBmp(Preview(*partial, 0));
  EXPECT_EQ(test::Rgb(decoded, 0, 0), 0x010203u);
  EXPECT_EQ(test::Rgb(decoded, 3, 3), 0u);
}

TEST_F(AppnSegments, JfxxPaletteAndRgbThumbnails) {
  Bytes palette;
  // Palette entry i is (i, 0, 255 - i), so each index maps to a colour that can be checked.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), 0, uint8_t(255 - i)});
  const Bytes indices = {0, 1, 2, 3, 4, 255, 254, 253, 252, 251};
  // Code 0x11 is a one-byte-per-pixel palette thumbnail, here 5 x 2 with ten indices.
  const Bytes eight = Cat({Str("JFXX\0"s), {0x11}, {5, 2}, palette, indices});
  auto meta = LoadJpeg(JpegWriter().Segment(0xE0, eight).Dqt());
  ASSERT_EQ(meta->GetThumbnailCount(), 1);
  const Bytes bmp = Preview(*meta, 0);
  EXPECT_EQ(U32At(bmp, 2), bmp.size()) << "length equals the declared file size";
  // 54 header bytes, 256 palette entries of 4 bytes, and two rows of 5 index bytes padded to 8.
  EXPECT_EQ(bmp.size(), 54u + 1024u + 2u * 8u);
  const Bitmap32 decoded = DecodeBmp(bmp);
  // Pixel (1, 0) has index 1, so palette (1, 0, 254) gives 0x0100FE. Pixel (0, 1) has index 255,
  // which gives (255, 0, 0).
  EXPECT_EQ(test::Rgb(decoded, 1, 0), 0x0100FEu);
  EXPECT_EQ(test::Rgb(decoded, 0, 1), 0xFF0000u);

  // Code 0x13 is three bytes a pixel: one pixel 9, 8, 7 gives 0x090807.
  const Bytes rgb = Cat({Str("JFXX\0"s), {0x13}, {1, 1}, {9, 8, 7}});
  auto meta24 = LoadJpeg(JpegWriter().Segment(0xE0, rgb).Dqt());
  ASSERT_EQ(meta24->GetThumbnailCount(), 1);
  EXPECT_EQ(test::Rgb(DecodeBmp(Preview(*meta24, 0)), 0, 0), 0x090807u);
  EXPECT_NE(dynamic_cast<TzanJpegFileJFXXSegment*>(meta24->Items(0))->ThumbnailHandle(), nullptr);
}

// ---- HP 4:2:2 segments -----------------------------------------------------------------

Bytes HpPayload(const std::string& signature, uint32_t width, uint32_t height, uint32_t index, const Bytes& pixels,
                int words = 6) {
  // Signature, then six big-endian words: 0, width, height, 0, the segment's index in its group,
  // and 3.
  Bytes out = Cat({Str(signature), BE32(0), BE32(width), BE32(height), BE32(0), BE32(index), BE32(3)});
  // Words from the seventh up to words are filler 0xABCD, which moves the pixels later for the
  // longer HPSC header.
  for (int i = 6; i < words; ++i) out = Cat({out, BE32(0xABCD)});
  return Cat({out, pixels});
}

TEST_F(AppnSegments, HpGroupsConvertYCbCrRowsIntoABmp) {
  // Cb Y Cr Y: the first pixel of a pair still uses the previous Cr.
  struct Case {
    const char* signature;
    int words;
  };
  // H3X0 has the six-word header; HPSC has two more words before the pixels.
  for (const Case c : {Case{"H3X0", 6}, Case{"HPSC", 8}}) {
    // Each segment carries one row of two pixels as Cb, Y, Cr, Y, and the indices 1 and 2 make the
    // second a continuation.
    const Bytes file = JpegWriter()
                           .Segment(0xE4, HpPayload(c.signature, 2, 2, 1, {128, 100, 128, 200}, c.words))
                           .Segment(0xE4, HpPayload(c.signature, 2, 2, 2, {200, 100, 50, 100}, c.words))
                           .Dqt();
    auto meta = LoadJpeg(file);
    // Both segments form one item.
    ASSERT_EQ(meta->ItemCount(), 1) << c.signature;
    ASSERT_EQ(meta->GetThumbnailCount(), 1) << c.signature;
    const Bitmap32 picture = DecodeBmp(Preview(*meta, 0));
    ASSERT_EQ(picture.Width(), 2);
    ASSERT_EQ(picture.Height(), 2);
    EXPECT_EQ(test::Rgb(picture, 0, 0), 0x646464u) << "grey 100";
    EXPECT_EQ(test::Rgb(picture, 1, 0), 0xC8C8C8u) << "grey 200";
    EXPECT_EQ(test::Rgb(picture, 0, 1), 0x644BE4u) << "Cb 200 with the old Cr 128";
    EXPECT_EQ(test::Rgb(picture, 1, 1), 0x0083E4u) << "Cb 200, Cr 50; red clamped at 0";
  }
}

TEST_F(AppnSegments, HpGroupMembersAreCheckedByIndexAndSize) {
  const Bytes grey = {128, 50, 128, 50};
  // Numbered 1, 2, 4: the third is no continuation; as a new segment it fails
  // the index test and becomes an abbreviated APP4 preview.
  auto meta = LoadJpeg(JpegWriter()
                           .Segment(0xE4, HpPayload("H3X0", 2, 3, 1, grey))
                           .Segment(0xE4, HpPayload("H3X0", 2, 3, 2, grey))
                           .Segment(0xE4, HpPayload("H3X0", 2, 3, 4, grey))
                           .Dqt());
  EXPECT_EQ(ChildNames(*meta), (std::vector<std::string>{"H3X0", "APP4THUMB2"}));
  // OwnPreview reads the H3X0 item's own picture, rows 0 and 1 from the segments numbered 1 and 2.
  Bitmap32 picture = DecodeBmp(OwnPreview(*meta->Items(0)));
  EXPECT_EQ(test::Rgb(picture, 1, 1), 0x323232u);
  EXPECT_EQ(test::Rgb(picture, 0, 2), 0u) << "no third row arrived";

  // A continuation whose size disagrees adds no pixels, and the group index
  // does not advance past it.
  meta = LoadJpeg(JpegWriter()
                      .Segment(0xE4, HpPayload("H3X0", 2, 2, 1, grey))
                      .Segment(0xE4, HpPayload("H3X0", 4, 2, 2, {128, 200, 128, 200}))
                      .Segment(0xE4, HpPayload("H3X0", 2, 2, 3, grey))
                      .Dqt());
  // The segment numbered 3 is not taken as a continuation either, because the group still expects
  // 2, so two items result.
  ASSERT_EQ(meta->ItemCount(), 2);
  picture = DecodeBmp(OwnPreview(*meta->Items(0)));
  // Row 1 stays black because neither later segment added pixels.
  EXPECT_EQ(test::Rgb(picture, 0, 1), 0u);

  // A header whose size the data cannot back gives no preview at all: one
  // beyond the budget, one within it but mostly missing from the data (a
  // few bytes must not become megabytes of black picture), and one whose
  // data holds fewer than half its rows.
  for (const auto& [width, height] : {std::pair<uint32_t, uint32_t>{40000, 40000}, {4000, 4000}, {2, 5}}) {
    // Eight pixel bytes are two rows of a 2-pixel width. Against a height of 5, that is fewer than
    // half the rows.
    meta = LoadJpeg(JpegWriter().Segment(0xE4, HpPayload("H3X0", width, height, 1, Cat({grey, grey}))).Dqt());
    ASSERT_EQ(meta->ItemCount(), 1) << width;
    EXPECT_EQ(meta->GetThumbnailCount(), 0) << width;
    // Stays under 1 MiB, so no picture of the claimed size was allocated.
    EXPECT_LT(meta->Budget()->Peak(), 1 << 20) << width;
  }
}

TEST_F(AppnSegments, ScrnailTakesEveryFollowingApp4AndFillsRowsUntilTheDataEnds) {
  // 320 x 240 at 2 bytes a pixel: 640 bytes a row; 10 rows in two segments.
  const Bytes rows = Fill(10 * 640, 0);
  Bytes pixels = rows;
  // Cb and Cr of 128 are neutral and Y is 90, so every pixel is grey 0x5A.
  for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = 128, pixels[i + 1] = 90;
  // The first segment carries the signature and 4000 bytes. The second has no signature at all and
  // is still joined, giving 6400 bytes, exactly 10 rows.
  const Bytes file = JpegWriter()
                         .Segment(0xE4, Cat({Str("SCRNAIL\0"s), Slice(pixels, 0, 4000)}))
                         .Segment(0xE4, Slice(pixels, 4000, pixels.size()))
                         .Dqt();
  auto meta = LoadJpeg(file);
  ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"SCRNAIL"});
  const Bitmap32 picture = DecodeBmp(Preview(*meta, 0));
  ASSERT_EQ(picture.Width(), 320);
  ASSERT_EQ(picture.Height(), 240);
  // The last pixel of row 9 is filled; row 10 onward is black.
  EXPECT_EQ(test::Rgb(picture, 319, 9), 0x5A5A5Au);
  EXPECT_EQ(test::Rgb(picture, 0, 10), 0u);
  EXPECT_EQ(test::Rgb(picture, 319, 239), 0u);
}

// ---- abbreviated JPEGs --------------------------------------------------------------------

TEST_F(AppnSegments, AbbreviatedHeaderHoldsTheStandardTables) {
  const auto& h = AbbreviatedJpegHeader();
  EXPECT_EQ(h.size(), 589u);
  // SOI, then DQT with length 0x84 (132 = 2 + 2 x 65) and table 0.
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 7), (Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00}));
  // DHT at offset 136 with length 0x1A2, right after the two quantisation tables.
  EXPECT_EQ(Bytes(h.begin() + 136, h.begin() + 141), (Bytes{0xFF, 0xC4, 0x01, 0xA2, 0x00}));
  // SOF0 at offset 556: length 17, precision 8, height 0x78 (120), width 0xA0 (160). Bytes 561 to
  // 564 hold the size that later tests rewrite.
  EXPECT_EQ(Bytes(h.begin() + 556, h.begin() + 565), (Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x78, 0x00, 0xA0}));
  EXPECT_EQ(Bytes(h.begin() + 575, h.end()),
            (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
  // The quantisation tables are Annex K.1 / K.2 at quality 85 (zigzag order).
  const int k1[64] = {16, 11, 12, 14, 12, 10, 16, 14, 13, 14, 18, 17, 16, 19, 24, 40, 26, 24, 22, 22, 24, 49,
                      35, 37, 29, 40, 58, 51, 61, 60, 57, 51, 56, 55, 64, 72, 92, 78, 64, 68, 87, 69, 55, 56,
                      80, 109, 81, 87, 95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  const int k2[14] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66};
  // Scaling at quality 85 multiplies by 30 and rounds: 16 becomes (480 + 50) / 100 = 5.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(h[7 + i], (k1[i] * 30 + 50) / 100) << i;
  // The chroma table starts at 72, after the luminance table and its id byte. Its entries past the
  // 14 listed are 99, and (99 x 30 + 50) / 100 = 30.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(h[72 + i], i < 14 ? (k2[i] * 30 + 50) / 100 : 30) << i;
}

TEST_F(AppnSegments, App4ScanDataIsCompletedToA480Or320Jpeg) {
  const Bytes header11 = Fill(11, 0x33);
  // Default tables: bytes 128/129 of the payload are scan data that is neither 00 00 nor 00 01.
  const Bytes shortScan = FlatGreyScan(20 * 30);  // enough for 320 x 240 only
  // The scan data follows 11 header bytes directly, with no tables in the payload.
  auto meta = LoadJpeg(JpegWriter().Segment(0xE4, Cat({header11, shortScan})).Dqt());
  ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"APP4THUMB2"});
  Bytes preview = Preview(*meta, 0);
  const auto& h = AbbreviatedJpegHeader();
  EXPECT_EQ(Bytes(preview.begin(), preview.begin() + 561), Bytes(h.begin(), h.begin() + 561)) << "default tables";
  // Height 0x00F0 (240) then width 0x0140 (320) in the SOF.
  EXPECT_EQ(Slice(preview, 561, 565), (Bytes{0x00, 0xF0, 0x01, 0x40})) << "240 x 320";
  EXPECT_EQ(Slice(preview, 589, preview.size()), shortScan) << "scan data from payload offset 11";
  EXPECT_EQ(meta->GetThumbnailSize(0), (TSize{320, 240}));
  {
    TMemoryStream s(preview.data(), preview.size());
    bool endedEarly = true;
    // endedEarly starts true, so the false check shows that JpegDecode cleared it.
    const Bitmap32 picture = JpegDecode(s, 1, &endedEarly);
    EXPECT_FALSE(endedEarly);
    EXPECT_EQ(test::Rgb(picture, 100, 100), 0x808080u);
  }

  // Own tables: payload bytes 128/129 are 00 01; the tables come first.
  Bytes lum(64), chroma(64);
  for (int i = 0; i < 64; ++i) lum[i] = uint8_t(i + 1), chroma[i] = uint8_t(100 + i);
  const Bytes fullScan = FlatGreyScan(30 * 45);
  // The payload holds 64 luminance and 64 chroma table bytes, the 00 01 mark at 128 to 129, then
  // scan data.
  meta = LoadJpeg(JpegWriter().Segment(0xE4, Cat({lum, chroma, {0x00, 0x01}, fullScan})).Dqt());
  preview = Preview(*meta, 0);
  EXPECT_EQ(Slice(preview, 7, 71), lum);
  EXPECT_EQ(Slice(preview, 72, 136), chroma);
  // Own tables give the larger size: 0x0168 (360) high and 0x01E0 (480) wide.
  EXPECT_EQ(Slice(preview, 561, 565), (Bytes{0x01, 0x68, 0x01, 0xE0})) << "360 x 480";
  EXPECT_EQ(Slice(preview, 589, preview.size()), fullScan) << "scan data from payload offset 130";

  // Bytes 12 34 there: default tables.
  meta = LoadJpeg(JpegWriter().Segment(0xE4, Cat({lum, chroma, {0x12, 0x34}, fullScan})).Dqt());
  preview = Preview(*meta, 0);
  EXPECT_EQ(Slice(preview, 7, 71), Slice(Bytes(h.begin(), h.end()), 7, 71));
  EXPECT_EQ(Slice(preview, 589, 589 + 10), Slice(lum, 11, 21));
}

TEST_F(AppnSegments, App5CarriesTablesSizeAndScanData) {
  const Bytes lum = Fill(64, 2), chroma = Fill(64, 3);
  const Bytes scan = FlatGreyScan(10 * 15);
  // 64 + 64 table bytes, the 00 00 00 01 mark, width 0x00A0 and height 0x0078, then scan data.
  const Bytes payload = Cat({lum, chroma, {0, 0, 0, 1}, {0x00, 0xA0, 0x00, 0x78}, scan});
  auto meta = LoadJpeg(JpegWriter().Segment(0xE5, payload).Dqt());
  ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"APP5THUMB"});
  const Bytes preview = Preview(*meta, 0);
  EXPECT_EQ(Slice(preview, 7, 71), lum);
  EXPECT_EQ(Slice(preview, 72, 136), chroma);
  // The size comes from the two words after the mark: 160 wide, 120 high.
  EXPECT_EQ(meta->GetThumbnailSize(0), (TSize{160, 120}));
  TMemoryStream s(preview.data(), preview.size());
  const Bitmap32 picture = JpegDecode(s, 1);
  EXPECT_EQ(picture.Width(), 160);
  EXPECT_EQ(test::Rgb(picture, 80, 60), 0x808080u);
}

// ---- prv and SIEMENS -------------------------------------------------------------------------

TEST_F(AppnSegments, PrvPiecesAreJoinedWithEightZeroBytesEach) {
  // 4 x 2 pixels: each row is one piece (4 bytes) and its eight zero bytes.
  const Bytes first = Cat({Str("prv0"), BE16(24), BE16(4), BE16(2), Fill(16, 0xEE), {1, 2, 3, 4}});
  const Bytes second = Cat({Str("prv1"), {5, 6, 7, 8}});
  auto meta = LoadJpeg(JpegWriter().Segment(0xEA, first).Segment(0xEA, second).Dqt());
  ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"PRV"});
  auto* prv = dynamic_cast<TzanJpegFilePrvSegment*>(meta->Items(0));
  EXPECT_EQ(prv->FBitCount, 24);
  const Bytes bmp = Preview(*meta, 0);
  // Each row is 4 piece bytes plus 8 zero bytes, which is 12 bytes or four 3-byte pixels.
  ASSERT_EQ(bmp.size(), 54u + 2u * 12u);
  // Bottom row first; R and B exchanged in every whole pixel.
  EXPECT_EQ(Slice(bmp, 54, 66), (Bytes{7, 6, 5, 0, 0, 8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(bmp, 66, 78), (Bytes{3, 2, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0}));

  // Digits out of turn end the group; the stray piece is stepped over.
  meta = LoadJpeg(JpegWriter().Segment(0xEA, first).Segment(0xEA, Cat({Str("prv2"), {9, 9}})).Dqt());
  EXPECT_EQ(ChildNames(*meta), std::vector<std::string>{"PRV"});
  // The BMP's first row is the picture's bottom row, the one that never arrived, so it is all
  // zero.
  EXPECT_EQ(Slice(Preview(*meta, 0), 54, 66), Fill(12, 0));

  // A size the pieces mostly do not hold gives no preview, and nothing is
  // allocated for it: 4 x 5 with two rows, and 255 x 50000 (38 MB of black
  // picture) from a few bytes.
  for (const auto& [width, height] : {std::pair<uint16_t, uint16_t>{4, 5}, {255, 50000}}) {
    // The same pieces claim a larger picture: 4 x 5 with only two rows, or 255 x 50000.
    const Bytes claim = Cat({Str("prv0"), BE16(24), BE16(width), BE16(height), Fill(16, 0xEE), {1, 2, 3, 4}});
    meta = LoadJpeg(JpegWriter().Segment(0xEA, claim).Segment(0xEA, second).Dqt());
    ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"PRV"}) << width;
    EXPECT_EQ(meta->GetThumbnailCount(), 0) << width;
    EXPECT_LT(meta->Budget()->Peak(), 1 << 20) << width;
  }
}

TEST_F(AppnSegments, SiemensThumbnailIsA565Bitmap) {
  Bytes pixels(2048);
  // A 32 x 32 picture at two bytes a pixel fills exactly the 2048 bytes.
  for (size_t x = 0; x < 32; ++x) pixels[2 * x + 1] = 0xF8;  // top row red: 0xF800 little-endian
  // The signature, 9 zero bytes, the pixels, and one trailing byte that becomes FExtra.
  const Bytes payload = Cat({Str("<SIEMENS THUMBNAIL>"), Fill(9, 0), pixels, {0x42}});
  auto meta = LoadJpeg(JpegWriter().Segment(0xE7, payload).Dqt());
  ASSERT_EQ(meta->GetThumbnailCount(), 1);
  const Bytes bmp = Preview(*meta, 0);
  // 54 header bytes, 12 bytes of bit masks, and 2048 pixel bytes.
  ASSERT_EQ(bmp.size(), 2114u);
  EXPECT_EQ(U32At(bmp, 2), 2114u);
  EXPECT_EQ(U32At(bmp, 30), 3u) << "bit fields";
  const Bitmap32 picture = DecodeBmp(bmp);
  EXPECT_GE(test::Rgb(picture, 5, 0) >> 16, 0xF8u);
  EXPECT_EQ(test::Rgb(picture, 5, 0) & 0xFFFFu, 0u);
  EXPECT_EQ(test::Rgb(picture, 5, 1), 0u);
  EXPECT_EQ(test::BytesOf(dynamic_cast<TzanMetaFileSegment*>(meta->Items(0))->FExtra), Bytes{0x42});

  // Pixels cut short: the headers only.
  auto cut = LoadJpeg(JpegWriter().Segment(0xE7, Cat({Str("<SIEMENS THUMBNAIL>"), Fill(9, 0), Fill(100, 1)})).Dqt());
  // Too few pixel bytes leave the 54 + 12 header bytes and no pixels.
  EXPECT_EQ(Preview(*cut, 0).size(), 66u);
}

TEST_F(AppnSegments, ZanThumbSegmentsAreSteppedOverButSplitIntoItemsWhenLoaded) {
  // Two entries, each a little-endian size then its bytes. The second claims 9 but only 2 remain.
  const Bytes payload = Cat({Str("zanThumb\0"s), test::LE32(3), {1, 2, 3}, test::LE32(9), {4, 5}});
  const Bytes file = JpegWriter().Segment(0xE9, payload).Segment(0xE2, Cat({Str("QVGA\0"s), jpeg_})).Dqt();
  // Loaded through the JPEG, the APP9 segment gives no item; only the QVGA does.
  EXPECT_EQ(ChildNames(*LoadJpeg(file)), std::vector<std::string>{"JPEGQVGATHUMB"});

  std::unique_ptr<TzanMetaFileSegment> thum(JpegFileThumSegmentClass().Create(nullptr));
  TMemoryStream s(file.data(), file.size());
  // Starts reading past the file's first two bytes, at the segment written first.
  s.SetPosition(2);
  thum->LoadFromStream(s);
  ASSERT_EQ(thum->ItemCount(), 2);
  EXPECT_EQ(Preview(*thum, 0), (Bytes{1, 2, 3}));
  EXPECT_EQ(Preview(*thum, 1), (Bytes{4, 5})) << "size cut to what remains";
}

// ---- through the front end ---------------------------------------------------------------------

TEST_F(AppnSegments, TheFrontEndChoosesAmongSegmentPreviews) {
  test::HostVersion host(2);
  // A 40 x 30 QVGA preview, a 200 x 100 PDBigTN preview and an 800 x 600 picture.
  const Bytes small = test::MakeJpeg(40, 30), large = test::MakeJpeg(200, 100);
  const Bytes file = JpegWriter()
                         .Segment(0xE2, Cat({Str("QVGA\0"s), small}))
                         .Segment(0xE4, Cat({Str("PDBigTN\0"s), Fill(10, 0), large}))
                         .Image(800, 600);
  TMemoryStream s(file.data(), file.size());
  // Asks for at most 200 x 200. The 200 x 100 result can only come from the wide preview.
  const Bitmap32 out = test::ReadBack(RegisteredFileToThumbnail(s, 200, 200));
  EXPECT_EQ(out.Width(), 200);
  EXPECT_EQ(out.Height(), 100) << "the 200 x 100 preview, not the 4:3 picture";
}

}  // namespace
}  // namespace zan
