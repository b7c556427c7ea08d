// EPS files: AI7 thumbnails in the header comments (the data block's
// run-length rule, 8- and 24-bit pictures, hostile sizes), the binary
// header's metafile and TIFF previews, and the corpus's EPS files.
#include "docs/epsf_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exif/exif_ex.h"
#include "exif/tiff_builder.h"
#include "front/choice.h"
#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/utils.h"
#if ZAN_HAVE_TIFF
#include "platform/encoders.h"
#include "platform/tiff_codec.h"
#endif
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

// An AI7 block: the thumbnail line, "%%BeginData:", the data as hex lines
// of at most 64 digits, "%%EndData".
std::string Ai7(int32_t w, int32_t h, int32_t bits, const Bytes& data) {
  std::string s = "%AI7_Thumbnail: " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(bits) +
                  "\r\n%%BeginData: " + std::to_string(data.size()) + " Hex Bytes\r\n";
  const std::string hex = Hex(data);
  for (size_t i = 0; i < hex.size(); i += 64) s += "%" + hex.substr(i, 64) + "\r\n";
  return s + "%%EndData\r\n";
}

std::unique_ptr<TzanMetaFile> LoadEps(const std::string& text, const TzanMetaFileClass& cls, TSize box = {64, 64}) {
  TMemoryStream s(text.data(), text.size());
  auto file = cls.Create();
  file->SetDefThumbnailSize(box);
  file->LoadFromStream(s);
  return file;
}

Bytes ThumbBytes(const TzanMetaObject& node) {
  if (!node.FThumbnailStream) return {};
  const TzanMemoryStream& t = *node.FThumbnailStream;
  return Bytes(t.Memory(), t.Memory() + const_cast<TzanMemoryStream&>(t).Size());
}

// The binary header, then the text, the metafile and the TIFF as given.
Bytes BinaryEps(const std::string& text, const Bytes& wmf, const Bytes& tiff) {
  Bytes out(30, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
  };
  out[0] = 0xC5, out[1] = 0xD0, out[2] = 0xD3, out[3] = 0xC6;
  put(4, 30);
  put(8, uint32_t(text.size()));
  for (const char c : text) out.push_back(static_cast<uint8_t>(c));
  if (!wmf.empty()) {
    put(12, uint32_t(out.size()));
    put(16, uint32_t(wmf.size()));
    out.insert(out.end(), wmf.begin(), wmf.end());
  }
  if (!tiff.empty()) {
    put(20, uint32_t(out.size()));
    put(24, uint32_t(tiff.size()));
    out.insert(out.end(), tiff.begin(), tiff.end());
  }
  return out;
}

const std::string kHead = "%!PS-Adobe-3.0 EPSF-3.0\r\n%%Creator: test\r\n%%BoundingBox: 0 0 10 10\r\n";

TEST(EpsDataStream, RunLengthRule) {
  struct Case {
    const char* lines;
    Bytes expected;  // then "EOF in Create"
  };
  const Case cases[] = {
      {"%FD0500", {0, 0, 0, 0, 0}},
      {"%01FD00AB02", {1, 2}},  // a count of 0 gives the byte after the run
      {"%FD02FDFD0107", {0xFD, 0xFD, 7}},
      {"%0A0\n%B", {0x0A, 0x00, 0x0B}},  // a lone last digit is a byte of its own
  };
  for (const Case& c : cases) {
    const std::string text = std::string("%%BeginData: 5\n") + c.lines + "\n%%EndData\n";
    TMemoryStream s(text.data(), text.size());
    TzanEpsDataStream data(s);
    Bytes got;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      uint8_t b = 0;
      ASSERT_EQ(data.Read(&b, 1), 1);
      got.push_back(b);
    }
    EXPECT_EQ(got, c.expected) << c.lines;
    uint8_t b;
    try {
      data.Read(&b, 1);
      ADD_FAILURE() << "no end after " << c.lines;
    } catch (const EzanMetaException& e) {
      EXPECT_STREQ(e.what(), "EOF in Create");
    }
  }
  const std::string noBegin = "%FD0500\n";
  TMemoryStream s(noBegin.data(), noBegin.size());
  EXPECT_THROW(TzanEpsDataStream{s}, EzanMetaException);
}

TEST(EpsAi7, EightAndTwentyFourBitPicturesBecomeBottomUpBmps) {
  // 3 x 2 pixels. 8 bits: 256 palette entries (RGB), 3 skipped bytes, rows
  // of 3 indices; 24 bits: no palette, rows of 9 bytes copied as stored.
  Bytes data8;
  // (No FD byte in the palette: it would start a run.)
  for (int i = 0; i < 256; ++i) data8.insert(data8.end(), {uint8_t(i == 0xFD ? 0 : i), uint8_t(i == 2 ? 0 : 255 - i), 7});
  data8.insert(data8.end(), {9, 9, 9, 1, 2, 3, 4, 5, 6});
  Bytes data24 = {9, 9, 9};
  for (int i = 0; i < 18; ++i) data24.push_back(uint8_t(10 + i));

  auto file8 = LoadEps(kHead + Ai7(3, 2, 8, data8) + "%%EndComments\r\n", EpsfFileClass());
  const Bytes bmp8 = ThumbBytes(*file8->Segments(0));
  ASSERT_EQ(bmp8.size(), 54u + 1024 + 2 * 4);
  EXPECT_EQ(GetU32LE(&bmp8[18]), 3u);
  EXPECT_EQ(GetU32LE(&bmp8[22]), 2u);
  EXPECT_EQ(GetU16LE(&bmp8[28]), 8u);
  EXPECT_EQ(Bytes(bmp8.begin() + 54 + 4, bmp8.begin() + 54 + 8), (Bytes{7, 254, 1, 0}));  // entry 1: B G R 0
  const size_t px = 54 + 1024;
  EXPECT_EQ(Bytes(bmp8.begin() + px, bmp8.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));  // bottom row first

  auto file24 = LoadEps(kHead + Ai7(3, 2, 24, data24), EpsfFileClass());
  const Bytes bmp24 = ThumbBytes(*file24->Segments(0));
  ASSERT_EQ(bmp24.size(), 54u + 2 * 12);
  Bytes rows(bmp24.begin() + 54, bmp24.end());
  EXPECT_EQ(rows, (Bytes{19, 20, 21, 22, 23, 24, 25, 26, 27, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0}));

  // The front end draws it into the box.
  LoadModule();
  test::HostVersion host(2);
  TMemoryStream s(bmp8.data(), bmp8.size());
  const std::string text = kHead + Ai7(3, 2, 8, data8);
  TMemoryStream eps(text.data(), text.size());
  const Bitmap32 out = test::ReadBack(RegisteredFileToThumbnail(eps, 30, 30));
  EXPECT_EQ(out.Width(), 30);
  EXPECT_EQ(out.Height(), 20);
}

TEST(EpsAi7, ThumbnailsThatAreNotBuilt) {
  Bytes small(3 + 3 * 2 * 2, 1);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"after %%EndComments", kHead + "%%EndComments\r\n" + Ai7(2, 2, 24, small)},
      {"no %%BeginData line", kHead + "%AI7_Thumbnail: 2 2 24\r\n%" + Hex(small) + "\r\n%%EndData\r\n"},
      {"bad number", kHead + "%AI7_Thumbnail: 2 x 24\r\n"},
      {"data shorter than the picture", kHead + Ai7(2, 3, 24, small)},
      {"a few bytes claiming 8000 x 8000", kHead + Ai7(8000, 8000, 24, {0xFD, 0xFF, 0})},
      {"runs claiming 40000 x 40000", kHead + Ai7(40000, 40000, 24, Bytes{1, 2, 3})},
      {"a bad hexadecimal digit", kHead + "%AI7_Thumbnail: 2 2 24\r\n%%BeginData: 1\r\n%0G\r\n%%EndData\r\n"},
  };
  for (const Case& c : cases) {
    TzanBudget budget(int64_t(c.text.size()));
    TMemoryStream s(c.text.data(), c.text.size());
    TzanEpsfFile file;
    file.SetBudget(&budget);
    file.LoadFromStream(s);
    ASSERT_EQ(file.SegmentCount(), 1) << c.what;
    EXPECT_EQ(file.ThumbnailCount(), 0) << c.what;
    EXPECT_LT(budget.Peak(), int64_t(1) << 20) << c.what;
  }
}

TEST(EpsBinary, MetafileBeatsTiffAndItsBoxIsTheRequestedBox) {
  const Bytes wmf = {1, 0, 9, 0, 0, 3, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  test::TiffBuilder tiff(false);
  const int jpeg = tiff.AddBlob(test::MakeJpeg(40, 20));
  tiff.AddIfd().entries = {tiff.BlobOffset(513, jpeg), tiff.Long(514, {uint32_t(test::MakeJpeg(40, 20).size())})};
  const Bytes tiffBytes = tiff.Build();

  const Bytes both = BinaryEps(kHead + "%%EndComments\r\n", wmf, tiffBytes);
  auto file = LoadEps(std::string(both.begin(), both.end()), EpsfFile2Class(), {200, 150});
  auto& seg = dynamic_cast<TzanEpsfFileSegment2&>(*file->Segments(0));
  EXPECT_EQ(seg.FThumbType, ttWMF);
  EXPECT_EQ(seg.ItemCount(), 0);
  const Bytes thumb = ThumbBytes(seg);
  ASSERT_EQ(thumb.size(), 22 + wmf.size());
  EXPECT_EQ(GetU32LE(&thumb[0]), 0x9AC6CDD7u);
  EXPECT_EQ(GetU16LE(&thumb[10]), 200);
  EXPECT_EQ(GetU16LE(&thumb[12]), 150);
  EXPECT_EQ(GetU16LE(&thumb[14]), 96);
  uint16_t x = 0;
  for (int i = 0; i < 11; ++i) x ^= GetU16LE(&thumb[2 * i]);
  EXPECT_EQ(x, 0) << "checksum";
  EXPECT_EQ(Bytes(thumb.begin() + 22, thumb.end()), wmf);

  // An AI7 thumbnail replaces the metafile.
  const Bytes ai7 = BinaryEps(kHead + Ai7(1, 1, 24, {0, 0, 0, 1, 2, 3}), wmf, {});
  auto replaced = LoadEps(std::string(ai7.begin(), ai7.end()), EpsfFile2Class());
  EXPECT_EQ(GetU16LE(ThumbBytes(*replaced->Segments(0)).data()), 0x4D42);  // "BM"

  // The TIFF alone: its directories are the segment's children; beside an
  // AI7 thumbnail both stay, the segment's own first.
  const Bytes tiffOnly = BinaryEps(kHead + Ai7(1, 1, 24, {0, 0, 0, 1, 2, 3}), {}, tiffBytes);
  auto withTiff = LoadEps(std::string(tiffOnly.begin(), tiffOnly.end()), EpsfFile2Class());
  auto& seg2 = dynamic_cast<TzanEpsfFileSegment2&>(*withTiff->Segments(0));
  EXPECT_EQ(seg2.FThumbType, ttTIFF);
  ASSERT_NE(seg2.Tiff(), nullptr);
  const auto previews = ListThumbnails(*withTiff);
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].owner, &seg2);
  EXPECT_EQ(previews[1].size, (TSize{40, 20}));
}

#if ZAN_HAVE_TIFF
TEST(EpsBinary, CompressedTiffPreviewIsDecodedWhole) {
  // An LZW TIFF preview: its directories give no preview, so the whole TIFF
  // is the segment's preview, and the plain decoder draws it.
  LoadModule();
  test::HostVersion host(2);
  TiffPage page;
  page.image = test::TestPattern(60, 40);
  page.compression = TiffCompression::Lzw;
  TMemoryStream tiff;
  TiffEncode(tiff, {page});
  const Bytes tiffBytes(tiff.Memory(), tiff.Memory() + tiff.GetSize());
  const Bytes eps = BinaryEps(kHead + "%%EndComments\r\n", {}, tiffBytes);
  auto file = LoadEps(std::string(eps.begin(), eps.end()), EpsfFile2Class());
  auto& seg = dynamic_cast<TzanEpsfFileSegment2&>(*file->Segments(0));
  EXPECT_EQ(seg.FThumbType, ttTIFF);
  EXPECT_EQ(ThumbBytes(seg), tiffBytes);
  TMemoryStream s(eps.data(), eps.size());
  const Bitmap32 out = test::ReadBack(RegisteredFileToThumbnail(s, 120, 120));
  EXPECT_EQ(out.Width(), 120);
  EXPECT_EQ(out.Height(), 80);

  // Beside an AI7 thumbnail the TIFF is not taken whole.
  const Bytes both = BinaryEps(kHead + Ai7(1, 1, 24, {0, 0, 0, 1, 2, 3}), {}, tiffBytes);
  auto withAi7 = LoadEps(std::string(both.begin(), both.end()), EpsfFile2Class());
  EXPECT_EQ(ListThumbnails(*withAi7).size(), 1u);
  EXPECT_EQ(GetU16LE(ThumbBytes(*withAi7->Segments(0)).data()), 0x4D42);  // "BM"
}
#endif

TEST(EpsBinary, DamagedHeaders) {
  // Too short for the text offset: the load fails as a whole.
  const Bytes shortFile = {0xC5, 0xD0, 0xD3, 0xC6, 1, 2};
  TMemoryStream s(shortFile.data(), shortFile.size());
  TzanEpsfFile2 file;
  EXPECT_THROW(file.LoadFromStream(s), EReadError);
  // Previews beyond the end of the file, or claiming 4 GB: none, no
  // allocation of that size, and the text is still scanned.
  for (const auto& [offset, length] : {std::pair{0x7FFFFFF0u, 100u}, std::pair{30u, 0xFFFFFFF0u}}) {
    Bytes eps = BinaryEps(kHead, {}, {});
    for (int i = 0; i < 4; ++i) eps[12 + i] = uint8_t(offset >> (8 * i)), eps[16 + i] = uint8_t(length >> (8 * i));
    TzanBudget budget(int64_t(eps.size()));
    TMemoryStream m(eps.data(), eps.size());
    TzanEpsfFile2 f;
    f.SetBudget(&budget);
    f.LoadFromStream(m);
    EXPECT_LT(budget.Peak(), int64_t(1) << 20);
    if (offset == 30u) {
      EXPECT_EQ(ThumbBytes(*f.Segments(0)).size(), 22 + kHead.size());  // cut to the file
    } else {
      EXPECT_EQ(f.ThumbnailCount(), 0);
    }
  }
}

TEST(EpsCorpus, Files) {
  test::HostVersion host(2);
  LoadModule();
  struct Case {
    const char* file;
    int32_t width, height;  // of the thumbnail in a 256 x 256 box; 0: none
  };
  const Case cases[] = {
      {"eps/1.eps", 256, 171},            // the 72 x 48 TIFF strip preview, enlarged
#if ZAN_HAVE_TIFF
      {"eps/illu10_preview.eps", 42, 256},  // its 403 x 2448 PackBits TIFF, decoded whole
#else
      {"eps/illu10_preview.eps", 0, 0},  // PackBits TIFF strips: not a preview the directories give
#endif
      {"eps/illu10_no_preview.eps", 0, 0},
      {"generated/eps/dos_tiff_epstool.eps", 256, 192},  // 400 x 300 RGB TIFF strips
  };
  ZAN_REQUIRE_CORPUS();
  for (const Case& c : cases) {
    const std::optional<std::string> found = test::CorpusFile(c.file);
    if (!found) continue;  // the failure names the file
    const std::string& path = *found;
    TFileStream f(path);
    TzanBufferedStream s(&f, false);
    const Bitmap32 out = test::ReadBack(StreamPreview(s, 256, 256));
    EXPECT_EQ(out.Width(), c.width) << c.file;
    EXPECT_EQ(out.Height(), c.height) << c.file;
  }
  // A metafile preview: one placeable metafile of the whole record data
  // (drawn by the Windows module).
  ZAN_REQUIRE_CORPUS_FILE(wmf, "generated/eps/dos_wmf_epstool.eps");
  TFileStream f(wmf);
  TzanEpsfFile2 file;
  file.SetDefThumbnailSize({256, 256});
  file.LoadFromStream(f);
  const auto previews = ListThumbnails(file, false);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(ThumbBytes(*previews[0].owner).size(), 22u + 360452u);
}


void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes) { test::WriteFuzzSeed("eps", name, bytes); }

// The fuzz seeds of the EPS reader. Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='EpsFuzzSeeds.*'
TEST(EpsFuzzSeeds, DISABLED_Write) {
  Bytes data8;
  for (int i = 0; i < 4; ++i) data8.insert(data8.end(), {uint8_t(i * 60), 7, 9});
  data8.resize(3 * 256, 0);
  data8.insert(data8.end(), {0, 0, 0, 1, 2, 3, 0xFD, 3, 1, 2, 2});
  const std::string text = kHead + Ai7(3, 2, 8, data8) + "%%EndComments\r\n";
  WriteSeed("eps-ai7-8bit.eps", Bytes(text.begin(), text.end()));
  test::TiffBuilder tiff(false);
  tiff.AddIfd().entries = {tiff.Long(256, {2}), tiff.Long(257, {2}), tiff.Short(258, {8, 8, 8}),
                           tiff.Short(259, {1}), tiff.Short(262, {2}), tiff.Short(277, {3}),
                           tiff.BlobOffset(273, tiff.AddBlob(Bytes(12, 0x80))), tiff.Long(279, {12})};
  WriteSeed("eps-binary-tiff.eps", BinaryEps(kHead + Ai7(1, 1, 24, {0, 0, 0, 1, 2, 3}), {}, tiff.Build()));
  const Bytes wmf = {1, 0, 9, 0, 0, 3, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  WriteSeed("eps-binary-wmf.eps", BinaryEps(kHead + "%%EndComments\r\n", wmf, {}));
}

}  // namespace
}  // namespace zan
