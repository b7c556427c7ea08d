// Property sets: typed values and their texts, code pages, names, the
// clipboard thumbnail formats, byte-block JPEGs, and the compound-document
// previews the front end is offered.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::string_literals;

#include "ole2/ole2_builder.h"
#include "ole2/ole2_properties.h"
#include "front/formats.h"
#include "front/pipeline.h"
#include "meta/hooks.h"
#include "platform/gdi.h"
#include "support/fixtures.h"
#include "support/hostile_inputs.h"

namespace zan {
namespace {

using test::BlobValue;
using test::Bytes;
using test::Cat;
using test::ClipboardValue;
using test::Fill;
using test::LE16;
using test::LE32;
using test::LpstrValue;
using test::LpwstrValue;
using test::Ole2Builder;
using test::PropertySetBytes;
using test::PropSection;
using test::PropValue;
using test::Str;
using test::Utf16;

class OLE2Properties : public ::testing::Test {
 protected:
  void SetUp() override { RegisterOLE2Unit(); }

  // Parses a property-set stream; the set owns its copy.
  static std::unique_ptr<TzanOLE2PropertySet> Parse(const Bytes& bytes, TzanBudget* budget = nullptr) {
    auto stream = std::make_unique<TMemoryStream>(bytes.data(), bytes.size());
    return std::make_unique<TzanOLE2PropertySet>(nullptr, std::move(stream), budget);
  }
  static TzanOLE2Property* Property(const TzanOLE2PropertySet& set, int32_t section, uint32_t id) {
    TzanOLE2PropertySection* s = set.Sections(section);
    for (int32_t i = 0; s != nullptr && i < s->ItemCount(); ++i) {
      auto* p = dynamic_cast<TzanOLE2Property*>(s->Items(i));
      if (p != nullptr && p->ID() == id) return p;
    }
    return nullptr;
  }
  static Bytes OwnPreview(const TzanMetaObject& node) {
    if (!node.HasOwnThumbnail()) return {};
    return Bytes(node.FThumbnailStream->Memory(), node.FThumbnailStream->Memory() + node.FThumbnailStream->GetSize());
  }
};

// Each value type read in a section without a code page, and its text.
TEST_F(OLE2Properties, ValueTypes) {
  struct Case {
    uint32_t type;
    Bytes value;
    std::string text;
  } cases[] = {
      {2, LE16(0xFFFE), "-2"},
      {3, LE32(0xFFFFFFFFu), "-1"},
      {4, LE32(0x3FC00000u), "1.5"},
      {11, LE16(0xFFFF), "True"},
      {11, LE16(0), "False"},
      {18, LE16(0xFFFE), "65534"},
      {19, LE32(0xFFFFFFFFu), "4294967295"},
      {30, LpstrValue(Str("Report\0\0"s)), "Report"},
      {31, LpwstrValue(u"W\u00e9b"), "W\xC3\xA9" "b"},
      {64, Cat({LE32(0), LE32(0x01C00000)}), ""},
      {65, BlobValue({1, 2, 3}), "<binary data (3 bytes)>"},
      {71, ClipboardValue(14, Fill(10, 1)), "<binary data (14 bytes)>"},
      {72, Cat({LE32(0xF29F85E0u), LE16(0x4FF9), LE16(0x1068), {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}}),
       "{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"},
      {12, Cat({LE16(3), LE16(0), LE32(42)}), "42"},
      {12, Cat({LE16(12), LE16(0), LE16(3), LE16(0), LE32(42)}), "<unsupported yet (12)>"},
      {20, LE32(7), "<unsupported yet (20)>"},
      {0x101F, Cat({LE32(3), LpwstrValue(u"a"), LpwstrValue(u"bc"), LpwstrValue(u"d")}), "a, bc, d"},
      {0x1003, Cat({LE32(2), LE32(5), LE32(6)}), "5, 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto set = Parse(PropertySetBytes({{Fill(16, 0x11), {{2, c.type, c.value}, {3, 3, LE32(99)}}}}));
    ASSERT_EQ(set->SectionCount(), 1);
    TzanOLE2Property* p = Property(*set, 0, 2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Type_(), c.type);
    EXPECT_EQ(p->Value(), c.text);
    // Alignment after the value holds: the next property reads.
    ASSERT_NE(Property(*set, 0, 3), nullptr);
    EXPECT_EQ(Property(*set, 0, 3)->Value(), "99");
  }
}

// Vectors of elements that consume nothing end at the first one, whatever
// their count says; nested variants do not recurse.
TEST_F(OLE2Properties, VectorsOfEmptyElementsEnd) {
  const auto start = std::chrono::steady_clock::now();
  auto set = Parse(PropertySetBytes({{Fill(16, 0x11), {{2, 0x1014, LE32(0xFFFFFFFFu)}}}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  TzanOLE2Property* p = Property(*set, 0, 2);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->ItemCount(), 1);
  EXPECT_LE(p->Items(0)->ItemCount(), 1);
  // Variants at the end of the stream step over their padding without
  // reading anything: the vector ends there too.
  auto variants = Parse(PropertySetBytes({{Fill(16, 0x11), {{2, 0x100C, LE32(0xFFFFFFFFu)}}}}));
  ASSERT_NE(Property(*variants, 0, 2), nullptr);
  EXPECT_LE(Property(*variants, 0, 2)->Items(0)->ItemCount(), 2);
  Bytes nested;
  for (int i = 0; i < 20000; ++i) nested.insert(nested.end(), {12, 0, 0, 0});
  auto deep = Parse(PropertySetBytes({{Fill(16, 0x11), {{2, 12, nested}}}}));
  ASSERT_NE(Property(*deep, 0, 2), nullptr);
  EXPECT_EQ(Property(*deep, 0, 2)->Value(), "<unsupported yet (12)>");
}

// 8-bit text follows the section's code page (1200 reads UTF-16); names
// come from the tables, the dictionary or the identifier.
TEST_F(OLE2Properties, CodePagesAndNames) {
  struct Case {
    uint16_t codePage;
    Bytes text;
    std::string expected;
  } cases[] = {
      {1252, Str("caf\xE9"), "caf\xC3\xA9"},
      {1251, Str("\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8"},
      {932, Str("\x93\xfa\x96\x7b"), "\xE6\x97\xA5\xE6\x9C\xAC"},
      {65001, Str("\xE2\x82\xAC"), "\xE2\x82\xAC"},
      {1200, Utf16(u"\u20ac1"), "\xE2\x82\xAC" "1"},
      {12345, Str("abc"), "abc"},  // unknown: the system code page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    auto set = Parse(PropertySetBytes(
        {{test::kSummaryFmtId, {{1, 2, LE16(c.codePage)}, {2, 30, LpstrValue(c.text)}, {0x80000000u, 3, LE32(1033)}}}}));
    TzanOLE2PropertySection* section = set->Sections(0);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->CodePage(), c.codePage);
    EXPECT_EQ(section->Name(), "SummaryInformation");
    TzanOLE2Property* title = Property(*set, 0, 2);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Name(), "Title");
    EXPECT_EQ(title->Value(), c.expected);
    ASSERT_NE(Property(*set, 0, 0x80000000u), nullptr);
    EXPECT_EQ(Property(*set, 0, 0x80000000u)->Name(), "Locale");
  }
  // A dictionary names user-defined properties; 8-bit names here, and
  // UTF-16 names (with the padding after each) in the second set.
  const Bytes narrowDict = Cat({LE32(2), LE32(5), LE32(5), Str("Dept\0"s), LE32(6), LE32(4), Str("Ext\0"s)});
  const Bytes wideDict = Cat({LE32(2), LE32(5), LE32(3), Utf16(u"Ab"), LE16(0), LE16(0), LE32(6), LE32(4),
                              Utf16(u"Xyz"), LE16(0)});
  for (const bool wide : {false, true}) {
    const Bytes& dict = wide ? wideDict : narrowDict;
    // The dictionary has no type field: its bytes stand where a value's do,
    // so the builder's type field carries its count.
    const Bytes body(dict.begin() + 4, dict.end());
    const uint32_t count = uint32_t(dict[0]);
    auto set = Parse(PropertySetBytes({{test::kDocSummaryFmtId, {{0, count, body}, {5, 3, LE32(1)}, {6, 3, LE32(2)},
                                                                 {100, 3, LE32(3)}, {15, 30, LpstrValue(Str("Co"))}}}}));
    ASSERT_NE(Property(*set, 0, 5), nullptr);
    EXPECT_EQ(Property(*set, 0, 5)->Name(), wide ? "Ab" : "Dept");
    EXPECT_EQ(Property(*set, 0, 6)->Name(), wide ? "Xyz" : "Ext");
    EXPECT_EQ(Property(*set, 0, 100)->Name(), "Tag 00000064");
    EXPECT_EQ(Property(*set, 0, 15)->Name(), "Company");
  }
}

// A dictionary is read once where it stands, shared by every section that
// points there, and a name is one look-up away; an identifier named twice
// keeps its first name.
TEST_F(OLE2Properties, DictionariesAreReadOnceAndLookedUpByIdentifier) {
  const Bytes twice = Cat({LE32(5), LE32(6), Str("First\0"s), LE32(5), LE32(7), Str("Second\0"s)});
  auto named = Parse(PropertySetBytes({{test::kUserDefinedFmtId, {{0, 2, twice}, {5, 3, LE32(1)}}}}));
  ASSERT_NE(Property(*named, 0, 5), nullptr);
  EXPECT_EQ(Property(*named, 0, 5)->Name(), "First");

  // 64 sections over one body whose dictionary holds 1,000 names: the work
  // of 63 more sections, not of 63 more dictionaries.
  auto spent = [&](int sections) {
    TzanBudget budget(1 << 20);
    auto set = Parse(hostile::PropertySetOfSharedSections(sections, 1000, 1), &budget);
    EXPECT_EQ(set->SectionCount(), sections);
    for (int32_t i = 0; i < set->SectionCount(); ++i) {
      EXPECT_TRUE(set->Sections(i)->HasDictionary());
      EXPECT_EQ(set->Sections(i)->GetDictionaryName(100000 + 999), "nam") << i;
    }
    return budget.Work().Spent();
  };
  const int64_t one = spent(1);
  EXPECT_GT(one, 1000 * 8) << "the names are charged as they are read";
  EXPECT_LT(spent(64), one + 63 * 2000);
}

// Clipboard thumbnails: a metafile picture gains a placeable header sized
// at 96 dots per inch, a packed bitmap becomes a BMP file, an enhanced
// metafile stays as it is; other formats, a metafile picture without
// records and bytes that are no EMF give nothing.
TEST_F(OLE2Properties, ClipboardThumbnails) {
  const Bytes records = Cat({LE16(1), LE16(9), LE16(0x300), LE32(12), LE16(0), LE32(0), LE16(0), LE32(3), LE16(0)});
  const Bytes metafilePict = Cat({LE16(8), LE16(2540), LE16(1270), LE16(0), records});
  const Bytes bmp = test::MakeBmp24(test::TestPattern(4, 3));
  const Bytes dib(bmp.begin() + 14, bmp.end());
  // An EMF's header record (type 1, " EMF" at 40) and its end record.
  const Bytes emf = Cat({LE32(1), LE32(88), Fill(32, 0), Str(" EMF"), Fill(44, 0), LE32(14), LE32(20), Fill(12, 0)});
  struct Case {
    uint32_t format;
    Bytes data;
    Bytes expectedStart;
  } cases[] = {
      {3, metafilePict, {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 96, 0, 48, 0, 96, 0, 0, 0, 0, 0}},
      {3, Cat({LE16(8), LE16(2540), LE16(1270), LE16(0)}), {}},
      {8, dib, Str("BM")},
      {14, emf, emf},
      {14, Fill(40, 1), {}},
      {14, Cat({LE32(2), Bytes(emf.begin() + 4, emf.end())}), {}},  // not an EMF header record
      {8, Cat({LE32(40), LE32(0xFEFF0004u), Bytes(dib.begin() + 8, dib.end())}), {}},  // negative width
      {2, Fill(40, 1), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    auto set = Parse(PropertySetBytes({{test::kSummaryFmtId, {{17, 71, ClipboardValue(c.format, c.data)}}}}));
    TzanOLE2Property* thumb = Property(*set, 0, 17);
    ASSERT_NE(thumb, nullptr);
    EXPECT_STREQ(thumb->ClassName(), "TzanOLE2SIThumbnailProperty");
    EXPECT_EQ(thumb->Name(), "Thumbnail");
    const Bytes got = OwnPreview(*thumb);
    if (c.expectedStart.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_GE(got.size(), c.expectedStart.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + long(c.expectedStart.size())), c.expectedStart);
    if (c.format == 3) {
      uint16_t sum = 0;
      for (int i = 0; i < 10; ++i) sum ^= uint16_t(got[2 * i] | (got[2 * i + 1] << 8));
      EXPECT_EQ(got[20] | (got[21] << 8), sum);
      EXPECT_EQ(Bytes(got.begin() + 22, got.end()), records);
    } else if (c.format == 8) {
      EXPECT_EQ(got, bmp);
    } else {
      EXPECT_EQ(got, emf);
    }
  }
}

// A byte block holding a JPEG is its property's preview, whatever the
// identifier; a header followed by "RIFF" keeps the rest as audio.
TEST_F(OLE2Properties, BlobJpegAndAudio) {
  const Bytes jpeg = test::MakeJpeg(8, 8);
  auto set = Parse(PropertySetBytes({{Fill(16, 3), {{2, 65, BlobValue(jpeg)}, {9, 65, BlobValue({0xFF, 0xD8, 0xFF})}}}}));
  ASSERT_NE(Property(*set, 0, 2), nullptr);
  EXPECT_EQ(OwnPreview(*Property(*set, 0, 2)), jpeg);
  EXPECT_TRUE(OwnPreview(*Property(*set, 0, 9)).empty());  // 3 bytes: too short
  EXPECT_EQ(set->ThumbnailCount(), 1);

  const Bytes audio = Cat({LE16(0xFFFE), LE16(0), LE32(0), Fill(16, 0), LE32(1), Str("RIFF"), Fill(12, 5)});
  auto withAudio = Parse(audio);
  EXPECT_EQ(withAudio->SectionCount(), 0);
  ASSERT_NE(withAudio->Audio(), nullptr);
  EXPECT_EQ(withAudio->Audio()->GetSize(), 16);
}

// Many properties pointing at one large byte block each hold a copy: every
// copy is charged, so a small budget stops the copies while the set stays
// within it.
TEST_F(OLE2Properties, EveryBlobCopyIsCharged) {
  const Bytes body = Cat({LE32(65), BlobValue(Fill(200000, 7))});
  Bytes set = Cat({LE16(0xFFFE), LE16(0), LE32(0), Fill(16, 0), LE32(1), Fill(16, 0x22), LE32(48)});
  const uint32_t count = 1000;
  const uint32_t valueAt = 8 + 8 * count;
  set = Cat({set, LE32(0), LE32(count)});
  for (uint32_t i = 0; i < count; ++i) set = Cat({set, LE32(2 + i), LE32(valueAt)});
  set = Cat({set, body});
  TzanBudget budget = TzanBudget::WithLimit(int64_t(8) << 20);
  auto parsed = Parse(set, &budget);
  EXPECT_LE(budget.Peak(), budget.Limit());
  ASSERT_EQ(parsed->SectionCount(), 1);
  const int32_t read = parsed->Sections(0)->ItemCount();
  EXPECT_GT(read, 10);
  EXPECT_LT(read, 60);
}

// Sections that all point at one long property table stop after work in
// proportion to the stream.
TEST_F(OLE2Properties, SharedPropertyTablesStayLinear) {
  const uint32_t sections = 2000, properties = 4000;
  Bytes set = Cat({LE16(0xFFFE), LE16(0), LE32(0), Fill(16, 0), LE32(sections)});
  const uint32_t tableAt = 28 + 20 * sections;
  for (uint32_t i = 0; i < sections; ++i) set = Cat({set, Fill(16, 0x33), LE32(tableAt)});
  Bytes table = Cat({LE32(0), LE32(properties)});
  for (uint32_t i = 0; i < properties; ++i) table = Cat({table, LE32(0x1234), LE32(0)});
  set = Cat({set, table});
  TzanBudget budget(int64_t(set.size()));
  const auto start = std::chrono::steady_clock::now();
  auto parsed = Parse(set, &budget);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_GT(parsed->SectionCount(), 0);
}

TEST_F(OLE2Properties, FlashPixModeIsPerThread) {
  SetOLE2FlashPixMode(true);
  bool other = true;
  std::thread([&] { other = OLE2FlashPixMode(); }).join();
  EXPECT_FALSE(other);
  // In the mode a block of count 0 takes the rest and offsets wrap at 64 KB.
  const Bytes tail = Fill(30, 9);
  Bytes set = PropertySetBytes({{Fill(16, 0x44), {{2, 65, Cat({LE32(0), tail})}}}});
  set[44] = uint8_t(set[44]);
  set[46] = 1;  // section offset + 65536
  auto parsed = Parse(set);
  SetOLE2FlashPixMode(false);
  ASSERT_NE(Property(*parsed, 0, 2), nullptr);
  EXPECT_EQ(Property(*parsed, 0, 2)->Value(), "<binary data (32 bytes)>");  // the rest, padding included
}

// ---- the compound-document source -------------------------------------------------------------

std::vector<Bytes> DocumentPreviews(const Bytes& file, bool acceptFirst = false) {
  std::vector<Bytes> pictures;
  TMemoryStream s(file.data(), file.size());
  TzanBudget budget(int64_t(file.size()));
  OLE2DocumentPreviews(s, budget, [&](TStream& picture) {
    Bytes b(size_t(picture.Size()));
    picture.SetPosition(0);
    picture.ReadBuffer(b.data(), int64_t(b.size()));
    pictures.push_back(b);
    return acceptFirst;
  });
  EXPECT_EQ(budget.Held(), 0);
  return pictures;
}

TEST_F(OLE2Properties, DocumentPreviewsInOrder) {
  // A picture of its own for each source, so that the order shows.
  std::vector<Bytes> bmp, dib;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    bmp.push_back(test::MakeBmp24(test::TestPattern(6, 4, seed)));
    dib.emplace_back(bmp.back().begin() + 14, bmp.back().end());
  }
  const Bytes png = test::MakePng(test::TestPattern(5, 5), false);
  auto summary = [](const Bytes& d) {
    return PropertySetBytes({{test::kSummaryFmtId, {{17, 71, ClipboardValue(8, d)}}}});
  };
  auto build = [&](const std::vector<Bytes>& d) {
    Ole2Builder b;
    const int32_t storage = b.Add({u"Sub", 1});
    b.AddList(0, {{u"ThumbnailImage", 2, -1, -1, -1, d[3]},
                  {u"Preview", 2, -1, -1, -1, Cat({Fill(4, 0), d[2]})},
                  {u"PreviewPNG", 2, -1, -1, -1, png},
                  {u"\x05SummaryInformation", 2, -1, -1, -1, summary(d[0])},
                  {u"\x05Other", 2, -1, -1, -1, Fill(100, 0)}});
    b.entries[b.entries.size() - 1].right = storage;
    b.AddList(storage, {{u"\x05SummaryInformation", 2, -1, -1, -1, summary(d[1])}});
    return b.Build();
  };
  const Bytes file = build(dib);
  const std::vector<Bytes> all = DocumentPreviews(file);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], bmp[0]);  // the root's property set
  EXPECT_EQ(all[1], bmp[1]);  // the sub-storage's
  EXPECT_EQ(all[2], png);
  EXPECT_EQ(all[3], bmp[2]);  // "Preview" after its 4 bytes
  EXPECT_EQ(all[4], bmp[3]);  // "ThumbnailImage"
  EXPECT_EQ(DocumentPreviews(file, true).size(), 1u);
  // The same picture held by several sources is offered once, where it is
  // met first.
  const std::vector<Bytes> same = DocumentPreviews(build({dib[0], dib[0], dib[0], dib[0]}));
  EXPECT_EQ(same, (std::vector<Bytes>{bmp[0], png}));
  // Not a compound file, or one without entries: nothing.
  EXPECT_TRUE(DocumentPreviews(bmp[0]).empty());
  Bytes broken = file;
  broken[30] = 40;
  EXPECT_TRUE(DocumentPreviews(broken).empty());
}

// Through the module's pipeline: a document with a small clipboard bitmap
// gets a thumbnail enlarged to the box.
TEST_F(OLE2Properties, PipelineUsesDocumentPreviews) {
  LoadModule();
  const Bytes bmp = test::MakeBmp24(test::TestPattern(16, 8));
  const Bytes dib(bmp.begin() + 14, bmp.end());
  Ole2Builder b;
  b.AddList(0, {{u"\x05SummaryInformation", 2, -1, -1, -1,
                 PropertySetBytes({{test::kSummaryFmtId, {{17, 71, ClipboardValue(8, dib)}}}})}});
  const Bytes file = b.Build();
  TMemoryStream s(file.data(), file.size());
  ZanHBITMAP bitmap = StreamPreview(s, 64, 64);
  ASSERT_NE(bitmap, nullptr);
  ZanBitmapInfo info{};
  ASSERT_NE(zanGdiGetObject(bitmap, &info), 0);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 32);
  zanGdiDeleteObject(bitmap);
}

}  // namespace
}  // namespace zan
