// ZIP-packaged documents: which archives are recognised, which entry
// becomes the preview, damaged archives and entries that inflate beyond
// what they state, and the corpus's OpenDocument and OOXML files.
#include "docs/zip_based_file.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "front/choice.h"
#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "platform/zip_archive.h"
#include "support/fixtures.h"
#include "support/host.h"
#include "meta/utils.h"

namespace zan {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

uint32_t Crc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Deflate data made by hand: stored blocks (no compression), or a fixed
// Huffman block of one zero byte and `matches` copies of the longest match
// at distance 1 (258 zero bytes per 13 bits).
Bytes DeflateStored(const Bytes& data) {
  Bytes out;
  size_t pos = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - pos, 65535);
    const bool last = pos + n == data.size();
    out.insert(out.end(), {uint8_t(last ? 1 : 0), uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    out.insert(out.end(), data.begin() + long(pos), data.begin() + long(pos + n));
    pos += n;
  } while (pos < data.size());
  return out;
}
Bytes DeflateZeros(size_t matches) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t value, int n) {  // LSB first
    acc |= value << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  auto code = [&](uint32_t c, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) put((c >> i) & 1, 1);
  };
  put(1, 1);       // last block
  put(1, 2);       // fixed Huffman
  code(0x30, 8);   // literal 0
  for (size_t i = 0; i < matches; ++i) {
    code(0xC5, 8);  // length 258 (symbol 285)
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  if (bits > 0) out.push_back(uint8_t(acc));
  return out;
}

struct Entry {
  std::string name;
  Bytes content;       // what the entry holds
  uint16_t method = 0;  // 0 stored, 8 deflated
  Bytes deflated;      // for method 8
  std::optional<uint32_t> statedSize;
};

void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

Bytes Zip(const std::vector<Entry>& entries) {
  Bytes out, central;
  for (const Entry& e : entries) {
    const Bytes& data = e.method == 8 ? e.deflated : e.content;
    const uint32_t crc = Crc32(e.content);
    const uint32_t size = e.statedSize.value_or(uint32_t(e.content.size()));
    const uint32_t offset = uint32_t(out.size());
    auto common = [&](Bytes& b) {
      Put16(b, 20);
      Put16(b, 0);
      Put16(b, e.method);
      Put16(b, 0);
      Put16(b, 0x21);
      Put32(b, crc);
      Put32(b, uint32_t(data.size()));
      Put32(b, size);
      Put16(b, uint16_t(e.name.size()));
      Put16(b, 0);
    };
    Put32(out, 0x04034b50);
    common(out);
    out.insert(out.end(), e.name.begin(), e.name.end());
    out.insert(out.end(), data.begin(), data.end());
    Put32(central, 0x02014b50);
    Put16(central, 20);
    common(central);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0);
    Put32(central, offset);
    central.insert(central.end(), e.name.begin(), e.name.end());
  }
  const uint32_t cdOffset = uint32_t(out.size());
  out.insert(out.end(), central.begin(), central.end());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, uint16_t(entries.size()));
  Put16(out, uint16_t(entries.size()));
  Put32(out, uint32_t(central.size()));
  Put32(out, cdOffset);
  Put16(out, 0);
  return out;
}

class ZipBasedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = MetaFileClassRegistry();
    MetaFileClassRegistry().clear();
    RegisterZipBasedUnit();
  }
  void TearDown() override { MetaFileClassRegistry() = saved_; }

  // The preview bytes the file gives, or nothing when the class does not
  // take the file; `end` tells how loading ended. The class raises
  // zan::Exception for bad input; anything else is a fault whatever the test
  // goes on to check.
  static std::optional<Bytes> Preview(const Bytes& file, test::LoadEnd* end = nullptr, TzanBudget* budget = nullptr) {
    TMemoryStream s(file.data(), file.size());
    if (FindMetaFileClass(s) != &ZipBasedFileClass()) return std::nullopt;
    TzanZipBasedFile zip;
    if (budget != nullptr) zip.SetBudget(budget);
    const test::LoadEnd ended = test::Load([&] { zip.LoadFromStream(s); });
    if (ended.Raised() && !ended.Raised<Exception>()) ADD_FAILURE() << "loading raised " << ended;
    if (end != nullptr) *end = ended;
    if (!zip.FThumbnailStream) return Bytes{};
    return Bytes(zip.FThumbnailStream->Memory(), zip.FThumbnailStream->Memory() + zip.FThumbnailStream->Size());
  }

  std::vector<const TzanMetaFileClass*> saved_;
};

TEST_F(ZipBasedFileTest, KnownEntryNames) {
  EXPECT_EQ(ZipBasedFileCount(), 7);
  EXPECT_EQ(ZipBasedFileName(2), "Thumbnails\\thumbnail.png");
  EXPECT_EQ(ZipBasedFileName(7), "");
  EXPECT_EQ(ZipBasedFileName(-1), "");
  const std::pair<const char*, int32_t> cases[] = {
      {"Thumbnails/thumbnail.png", 2},       {"Thumbnails\\thumbnail.png", 2},
      {"DOCPROPS/Thumbnail.JPEG", 4},        {"metadata/thumbnails/page1.bmp", 1},
      {"QuickLook/Thumbnail.jpg", 3},        {"docProps/thumbnail.emf", 5},
      {"DocProps/Thumbnail.WMF", 6},         {"docProps/thumbnail.emf.jpeg", -1},
      {"Thumbnails/thumbnail.png.bak", -1},  {"Thumbnails/thumbnail.pn", -1},
      {"/Thumbnails/thumbnail.png", -1},     {"", -1},
  };
  for (const auto& [path, index] : cases) EXPECT_EQ(ZipBasedFileIndex(path), index) << path;
}

TEST_F(ZipBasedFileTest, WhichArchivesAndEntriesGiveThePreview) {
  const Bytes png = test::MakePng(test::TestPattern(12, 8), false);
  const Bytes jpeg = test::MakeJpeg(16, 16);
  const Bytes other = {1, 2, 3};
  struct Case {
    const char* what;
    Bytes file;
    std::optional<Bytes> preview;  // nothing: not recognised
  };
  Bytes damaged = Zip({{"Thumbnails/thumbnail.png", png}});
  damaged[damaged.size() - 22 + 16] ^= 0x40;  // the directory's offset
  const Case cases[] = {
      {"path with a slash", Zip({{"mimetype", other}, {"Thumbnails/thumbnail.png", png}}), png},
      {"letter case", Zip({{"DocProps/THUMBNAIL.jpeg", jpeg}}), jpeg},
      {"later entry wins", Zip({{"docProps/thumbnail.jpeg", jpeg}, {"Thumbnails/thumbnail.png", png}}), png},
      {"later entry wins the other way", Zip({{"Thumbnails/thumbnail.png", png}, {"docProps/thumbnail.jpeg", jpeg}}),
       jpeg},
      {"deflated entry", Zip({{"Thumbnails/thumbnail.png", png, 8, DeflateStored(png)}}), png},
      {"metafile thumbnail", Zip({{"docProps/thumbnail.emf", other}}), other},
      {"the later of two metafiles", Zip({{"docProps/thumbnail.emf", other}, {"docProps/thumbnail.wmf", png}}), png},
      // A metafile is taken only where no picture preview is: the choice
      // among pictures is as before whatever order they stand in.
      {"a picture before a metafile", Zip({{"docProps/thumbnail.jpeg", jpeg}, {"docProps/thumbnail.emf", other}}),
       jpeg},
      {"a picture after a metafile", Zip({{"docProps/thumbnail.emf", other}, {"Thumbnails/thumbnail.png", png}}),
       png},
      {"no known entry", Zip({{"docProps/thumbnail.gif", other}}), std::nullopt},
      {"PK but no archive", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, std::nullopt},
      {"damaged central directory", damaged, std::nullopt},
      {"empty archive", Zip({}), std::nullopt},
  };
  for (const Case& c : cases) {
    test::LoadEnd end;
    EXPECT_EQ(Preview(c.file, &end), c.preview) << c.what;
    EXPECT_FALSE(end.Raised()) << c.what << ": " << end;
  }
}

// The end record is the first in the archive's last 64 KB whose directory
// lies before it and starts with an entry header; the entry is inflated by
// the methods office documents use, and refused when it is encrypted,
// compressed otherwise or damaged.
TEST_F(ZipBasedFileTest, EndRecordsAndEntriesOurReaderTakesOrRefuses) {
  const Bytes png = test::MakePng(test::TestPattern(12, 8), false);
  const Bytes plain = Zip({{"mimetype", Str("x")}, {"Thumbnails/thumbnail.png", png}});
  // A stored entry whose bytes hold an end record of their own, pointing at
  // no directory, ahead of the real one.
  Bytes fake;
  Put32(fake, 0x06054b50);
  Put16(fake, 0);
  Put16(fake, 0);
  Put16(fake, 1);
  Put16(fake, 1);
  Put32(fake, 46);
  Put32(fake, 7);
  Put16(fake, 0);
  // The same archive in ZIP64 form: the end record's fields at their
  // maximum, the directory's place in a ZIP64 end record and its locator.
  Bytes zip64(plain.begin(), plain.end() - 22);
  const uint32_t cdSize = GetU32LE(plain.data() + plain.size() - 22 + 12);
  const uint32_t cdOffset = GetU32LE(plain.data() + plain.size() - 22 + 16);
  const uint32_t record = uint32_t(zip64.size());
  Put32(zip64, 0x06064b50);
  Put32(zip64, 44), Put32(zip64, 0);
  Put16(zip64, 45), Put16(zip64, 45);
  Put32(zip64, 0), Put32(zip64, 0);
  Put32(zip64, 2), Put32(zip64, 0), Put32(zip64, 2), Put32(zip64, 0);
  Put32(zip64, cdSize), Put32(zip64, 0), Put32(zip64, cdOffset), Put32(zip64, 0);
  Put32(zip64, 0x07064b50), Put32(zip64, 0), Put32(zip64, record), Put32(zip64, 0), Put32(zip64, 1);
  Put32(zip64, 0x06054b50), Put16(zip64, 0), Put16(zip64, 0), Put16(zip64, 0xFFFF), Put16(zip64, 0xFFFF);
  Put32(zip64, 0xFFFFFFFFu), Put32(zip64, 0xFFFFFFFFu), Put16(zip64, 0);
  auto patched = [&](size_t at, uint8_t value) {
    Bytes b = plain;
    b[at] = value;
    return b;
  };
  // The preview's local header follows "mimetype" (30 + 8 + 1 bytes).
  const size_t local = 39;
  const struct {
    const char* what;
    Bytes file;
    bool gives;
  } cases[] = {
      {"a plain archive", plain, true},
      {"an end record inside an entry's bytes", Zip({{"fake.bin", fake}, {"Thumbnails/thumbnail.png", png}}), true},
      {"the ZIP64 form", zip64, true},
      {"an encrypted entry", patched(local + 6, 1), false},
      {"a method other than stored and deflated", patched(local + 8, 12), false},
      {"a damaged checksum", patched(local + 14, uint8_t(plain[local + 14] ^ 1)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes central = c.file;
    // The directory holds the same flags and method as the local header.
    if (c.file != plain && c.file.size() == plain.size()) {
      const size_t cd = GetU32LE(plain.data() + plain.size() - 22 + 16);
      const size_t second = cd + 46 + 8;  // after "mimetype"'s record
      for (size_t k = 6; k < 26; ++k) central[second + 2 + k] = c.file[local + k];
    }
    test::LoadEnd end;
    const std::optional<Bytes> got = Preview(central, &end);
    ASSERT_TRUE(got.has_value()) << "recognised";
    EXPECT_EQ(*got == png, c.gives);
    EXPECT_EQ(end.Raised(), !c.gives);
  }
}

TEST_F(ZipBasedFileTest, EntriesThatInflateBeyondWhatTheyStateEndCleanly) {
  // 2000 matches: about 516 KB of zeros from 3 KB of data.
  const Bytes zeros(1 + 2000 * 258, 0);
  const Bytes bomb = DeflateZeros(2000);
  ASSERT_LT(bomb.size(), 4000u);
  struct Case {
    const char* what;
    uint32_t stated;
    bool gives;
    const char* raises;  // the exception that ends loading, or "" for none
  };
  const Case cases[] = {
      {"stated honestly", uint32_t(zeros.size()), true, ""},
      {"stated smaller than it inflates", 1000, false, "zan::EZipError"},
      {"stated larger than the budget", 0xF0000000u, false, "zan::EOutOfResources"},
  };
  for (const Case& c : cases) {
    const Bytes file = Zip({{"Thumbnails/thumbnail.png", zeros, 8, bomb, c.stated}});
    TzanBudget budget(int64_t(file.size()));
    test::LoadEnd end;
    const std::optional<Bytes> got = Preview(file, &end, &budget);
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(end.Raised() ? end.type : "", c.raises) << c.what << ": " << end;
    EXPECT_EQ(*got == zeros, c.gives) << c.what;
    EXPECT_LE(budget.Peak(), int64_t(zeros.size()) + (int64_t(1) << 16)) << c.what;
  }
}

TEST_F(ZipBasedFileTest, PipelineDrawsThePreviewInTheBox) {
  test::HostVersion host(2);
  LoadModule();
  const Bytes file = Zip({{"mimetype", {'x'}}, {"Thumbnails/thumbnail.png", test::MakePng(test::TestPattern(40, 20), false)}});
  TMemoryStream s(file.data(), file.size());
  TzanBufferedStream buffered(&s, false);
  const Bitmap32 out = test::ReadBack(StreamPreview(buffered, 100, 100));
  EXPECT_EQ(out.Width(), 100);  // document previews are enlarged to the box
  EXPECT_EQ(out.Height(), 50);
}

TEST_F(ZipBasedFileTest, CorpusDocuments) {
  test::HostVersion host(2);
  LoadModule();
  struct Case {
    const char* file;
    int32_t width, height;  // in a 256 x 256 box; 0: no thumbnail
  };
  const Case cases[] = {
      {"zip_docs/LibreOfficeWriter_odt_1.3.odt", 181, 256},  // Thumbnails/thumbnail.png 362 x 512
      {"zip_docs/LibreOfficeImpress_odp_1.3.odp", 256, 144},  // 512 x 288
      {"zip_docs/LibreOfficeCalc_ods_1.3.ods", 190, 256},     // 379 x 511
      {"zip_docs/testPPTX_Thumbnail.pptx", 256, 192},         // docProps/thumbnail.jpeg 256 x 192
      {"zip_docs/testDOCX_Thumbnail.docx", 181, 256},         // docProps/thumbnail.emf, enlarged
      {"zip_docs/testVISIO.vsdx", 256, 169},                  // docProps/thumbnail.emf 79 x 52
      {"zip_docs/testWORD.docx", 0, 0},                       // no preview at all
      {"generated/office/doc.odt", 181, 256},                 // 362 x 512
      {"generated/office/pres.odp", 256, 144},                // 512 x 288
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
}


void WriteSeed(const std::string& name, const std::vector<uint8_t>& bytes) { test::WriteFuzzSeed("zip", name, bytes); }

// The fuzz seeds of the ZIP-packaged document reader. Disabled: run it on
// purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='ZipFuzzSeeds.*'
TEST(ZipFuzzSeeds, DISABLED_Write) {
  const Bytes png = test::MakePng(test::TestPattern(6, 4), false);
  WriteSeed("zip-odf-thumbnail.odt", Zip({{"mimetype", Str("application/x")},
                                          {"Thumbnails/thumbnail.png", png, 8, DeflateStored(png)}}));
  const Bytes jpeg = test::MakeJpeg(8, 8, 50);
  WriteSeed("zip-ooxml-two-previews.pptx",
            Zip({{"docProps/thumbnail.jpeg", jpeg}, {"QuickLook/Thumbnail.jpg", Bytes(1 + 40 * 258, 0), 8,
                                                       DeflateZeros(40)}}));
}

}  // namespace
}  // namespace zan
