// The TIFF directory reader: byte orders, values, the directory chain and
// its loop check, entry classes, offset entries, and hostile structures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exif/exif.h"
#include "exif/tiff_builder.h"
#include "platform/system.h"

namespace zan {
namespace {

using test::TiffBuilder;

// A structure read with plain directories, from a copy of the bytes.
struct Parsed {
  // The budget is attached before loading so that every allocation made while reading is charged
  // to it; the hostile-structure test depends on this order.
  explicit Parsed(const std::vector<uint8_t>& bytes, TzanBudget* budget = nullptr) : stream(bytes.data(), bytes.size()) {
    if (budget != nullptr) exif.SetBudget(budget);
    // A read that raises partway still leaves the directories read so far in exif, so tests can
    // inspect them next to the message kept in error.
    try {
      // Start 0: the TIFF header is expected at the stream's first byte.
      exif.LoadFromStream(stream, 0);
    } catch (const Exception& e) {
      error = e.what();
    }
  }
  // Dereferences without a check, so callers assert IFDCount first.
  TzanExifCustomIFD& ifd(int i) { return *exif.GetIFD(i); }
  // Passes false so no entry is created; a tag the test did not write yields null, and
  // dereferencing it fails, so use it only for written tags.
  TzanExifData& value(int ifdIndex, TzanExifTag tag) { return ifd(ifdIndex).GetEntryByTag(tag, false)->Data(); }

  // Declared before exif, so it is constructed first and destroyed after exif.
  TMemoryStream stream;
  // Plain directories: ExifCustomIFDClass brings no special entry classes.
  TzanExif exif{ExifCustomIFDClass(), nullptr};
  std::string error;  // what ended the chain, if anything raised
};

// The parameter is true for big-endian (MM) files, as the name generator below shows.
class ExifReaderByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(ExifReaderByteOrder, ValuesReadAlikeInBothOrders) {
  TiffBuilder b(GetParam());
  // SSHORT -2 left-aligned in the value field; DOUBLE -1.5 (0xBFF8000000000000).
  std::vector<uint8_t> minusTwo, minusOneAndAHalf;
  // Put16 writes in the builder's order, so the stored SSHORT reads as -2 in either order.
  b.Put16(minusTwo, 0xFFFE);
  // The DOUBLE's high word 0xBFF80000 must come first in a big-endian file and second in a
  // little-endian one; each Put32 also writes in the builder's order, so the eight bytes spell
  // 0xBFF8000000000000 in the file's own order.
  b.Put32(minusOneAndAHalf, GetParam() ? 0xBFF80000u : 0u);
  b.Put32(minusOneAndAHalf, GetParam() ? 0u : 0xBFF80000u);
  // Eleven entries, tags 1 to 11; the count checked below depends on it.
  b.AddIfd().entries = {b.Bytes(1, kExifByte, {1, 2, 3}),
                        b.Short(2, {258}),
                        b.Short(3, {1, 2, 3}),  // 6 bytes: stored at an offset
                        b.Long(4, {0xFFFFFFFFu}),
                        b.Rational(5, {{7, 2}, {5, 2}, {1, 3}, {4, 0}}),
                        b.Rational(6, {{uint32_t(-7), 2}}, kExifSRational),
                        b.Raw(7, kExifSShort, 1, minusTwo),
                        b.Ascii(8, "Hello"),
                        b.Long(9, {0x40200000}, kExifFloat),  // 2.5
                        b.Raw(10, kExifDouble, 1, minusOneAndAHalf),
                        b.Raw(11, kExifShort, 1, {1, 2})};
  Parsed p(b.Build());
  ASSERT_EQ(p.exif.IFDCount(), 1);
  ASSERT_EQ(p.ifd(0).EntryCount(), 11);
  // SwapBytes is true exactly for the MM instance here.
  EXPECT_EQ(p.exif.SwapBytes(), GetParam());

  EXPECT_EQ(p.value(0, 1).AsString(), "1 2 3") << "bytes keep their order";
  EXPECT_EQ(p.value(0, 2).AsInteger(), 258);
  EXPECT_EQ(p.value(0, 3).AsString(), "1 2 3");
  // Six bytes exceed the four-byte value field, so the value lies elsewhere and FOffset records
  // where.
  EXPECT_EQ(p.ifd(0).GetEntryByTag(3, false)->FOffset % 2, 0u) << "read from its offset";
  EXPECT_EQ(p.value(0, 4).AsInteger(), -1) << "a LONG with all bits set";
  TzanExifData& rational = p.value(0, 5);
  // 7/2 = 3.5 goes to the even 4, and 5/2 = 2.5 to the even 2, not both up.
  EXPECT_EQ(rational.GetItemAsInteger(0), 4) << "7/2 rounds half to even";
  EXPECT_EQ(rational.GetItemAsInteger(1), 2) << "5/2 rounds half to even";
  // The text form uses the locale's decimal separator, so it is compared only where that is '.'.
  if (LocaleDecimalSeparator() == '.') {
    EXPECT_EQ(rational.GetItemAsString(2), "0.33 (1/3)");
  }
  // 4/0 has no value: the string shows "?", and the integer form raises instead.
  EXPECT_EQ(rational.GetItemAsString(3), "? (4/0)");
  EXPECT_THROW(rational.GetItemAsInteger(3), EzanExifException) << "a zero denominator";
  // -7/2 = -3.5 rounds half to even, to -4.
  EXPECT_EQ(p.value(0, 6).AsInteger(), -4);
  EXPECT_EQ(p.value(0, 7).AsInteger(), -2);
  EXPECT_EQ(p.value(0, 8).AsString(), "Hello") << "the trailing zero byte is not part of the text";
  EXPECT_EQ(p.value(0, 9).AsInteger(), 2) << "2.5 rounds half to even";
  // The DOUBLE -1.5 rounds half to even, to -2.
  EXPECT_EQ(p.value(0, 10).AsInteger(), -2);
  // The same two stored bytes 01 02 as a SHORT.
  EXPECT_EQ(p.value(0, 11).AsInteger(), GetParam() ? 258 : 513);
}

// Instances are named after the TIFF byte-order marks.
INSTANTIATE_TEST_SUITE_P(Exif, ExifReaderByteOrder, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? std::string("MM") : std::string("II"); });

// The magic 42 must be stored in the header's own order (II 2A 00, MM 00 2A); swapped magic, mixed
// marks and a three-byte header all fail.
TEST(ExifReader, IsExifLooksAtTheHeaderAndRestoresThePosition) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool expected;
  } cases[] = {{{'I', 'I', 42, 0}, true},  {{'M', 'M', 0, 42}, true},    {{'I', 'I', 0, 42}, false},
               {{'M', 'M', 42, 0}, false}, {{'I', 'M', 42, 0}, false}, {{'I', 'I', 42}, false}};
  for (const Case& c : cases) {
    TMemoryStream s(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(TzanExif::IsExif(s), c.expected) << testing::PrintToString(c.bytes);
    // Checked for matches and failures alike: IsExif only peeks.
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(ExifReader, ChainEndsAtZeroLinksLoopsAndLinksBelowEight) {
  {
    TiffBuilder b(false);
    EXPECT_EQ(Parsed(b.Build()).exif.IFDCount(), 0) << "IFD0 link 0";
  }
  {
    TiffBuilder b(false);
    // Link 7 falls inside the eight-byte header, so no directory can start there and none is read.
    b.SetFirstLink(7);
    b.AddIfd();
    EXPECT_EQ(Parsed(b.Build()).exif.IFDCount(), 0) << "IFD0 link below 8";
  }
  {
    TiffBuilder b(false);
    b.AddIfd();
    // A loop back to an already read directory ends the chain quietly: two directories and no
    // error.
    b.AddIfd().next = 0;  // IFD1 points back to IFD0
    Parsed p(b.Build());
    EXPECT_EQ(p.exif.IFDCount(), 2);
    EXPECT_TRUE(p.error.empty());
  }
  {
    TiffBuilder b(true);
    // A self-link still keeps the one directory that was read.
    b.AddIfd().next = 0;  // IFD0 points to itself
    Parsed p(b.Build());
    EXPECT_EQ(p.exif.IFDCount(), 1);
    EXPECT_EQ(p.exif.GetIFD(0)->Name(), "IFD0");
  }
}

TEST(ExifReader, LinksAreTestedAsStoredBeforeTheByteOrderIsApplied) {
  // 2^24 stored big-endian is 01 00 00 00: read least significant first
  // that is 1, which ends the chain. Little-endian it is a real (bad) link.
  for (bool be : {true, false}) {
    TiffBuilder b(be);
    b.AddIfd().entries = {b.Short(1, {1})};
    // kRawLink makes the builder store rawLink as the link instead of a real directory offset.
    b.ifd(0).next = TiffBuilder::kRawLink;
    b.ifd(0).rawLink = 0x01000000;
    Parsed p(b.Build());
    // Little-endian, 0x01000000 is a 16 MB offset past this small file, so a second directory is
    // counted though reading it raised.
    EXPECT_EQ(p.exif.IFDCount(), be ? 1 : 2);
    EXPECT_EQ(p.error.empty(), be) << "a directory past the end ends the chain with a read error";
    EXPECT_EQ(p.ifd(0).EntryCount(), 1) << "the directories read before stay";
  }
}

TEST(ExifReader, LongChainsAreReadWhole) {
  TiffBuilder b(false);
  // 1000 directories are all kept: no cap on the chain's length applies below this.
  for (int i = 0; i < 1000; ++i) b.AddIfd();
  EXPECT_EQ(Parsed(b.Build()).exif.IFDCount(), 1000);
}

TEST(ExifReader, EntryCountsOfSixMayBeFollowedByTwoZeroBytes) {
  // Six entries written after a 32-bit count: 06 00 00 00.
  TiffBuilder b(false);
  auto& d = b.AddIfd();
  for (uint16_t t = 1; t <= 6; ++t) d.entries.push_back(b.Short(t, {t}));
  std::vector<uint8_t> bytes = b.Build();
  // Bytes 0 to 9 are the eight-byte header and the two-byte count; the two zeros inserted after
  // them turn the count into the 32-bit 06 00 00 00.
  std::vector<uint8_t> padded(bytes.begin(), bytes.begin() + 10);
  padded.insert(padded.end(), {0, 0});
  padded.insert(padded.end(), bytes.begin() + 10, bytes.end());
  Parsed p(padded);
  ASSERT_EQ(p.exif.IFDCount(), 1);
  ASSERT_EQ(p.ifd(0).EntryCount(), 6);
  // Tag 6 reads 6 only if all six entries were read from after the padding.
  EXPECT_EQ(p.value(0, 6).AsInteger(), 6);
  // Without the padding the first entry's tag follows the count directly.
  Parsed q(bytes);
  ASSERT_EQ(q.ifd(0).EntryCount(), 6);
  EXPECT_EQ(q.value(0, 1).AsInteger(), 1);
}

TEST(ExifReader, MoreThan255EntriesEndTheChain) {
  for (int n : {255, 256}) {
    TiffBuilder b(false);
    auto& d = b.AddIfd();
    for (int t = 0; t < 255; ++t) d.entries.push_back(b.Short(static_cast<uint16_t>(t + 1), {1}));
    // rawCount replaces the written count, so 256 claims one entry more than is stored.
    d.rawCount = static_cast<uint16_t>(n);
    b.AddIfd();
    Parsed p(b.Build());
    if (n == 255) {
      EXPECT_EQ(p.exif.IFDCount(), 2);
      EXPECT_EQ(p.ifd(0).EntryCount(), 255);
    } else {
      // A count above 255 is refused: the directory stays empty and the following one is never
      // reached.
      EXPECT_EQ(p.error, "Too many tags...");
      ASSERT_EQ(p.exif.IFDCount(), 1) << "the directory stays, empty";
      EXPECT_EQ(p.ifd(0).EntryCount(), 0);
    }
  }
}

TEST(ExifReader, DamagedValuesEndOnlyTheirEntry) {
  TiffBuilder b(true);
  auto& d = b.AddIfd();
  // Each field names a value that cannot be read: its data stays empty (RawSize 0, integer 0).
  d.entries = {b.Field(1, kExifShort, 3, 0),            // offset 0: no value
               b.Field(2, kExifLong, 2, 0x7FFFFFF0u),   // offset past the end
               b.Field(3, kExifLong, 0xFFFFFFFFu, 8),   // 16 GB claimed by a tiny file
               b.Field(4, kExifLong, 0x40000001u, 8),   // count x 4 wraps to 4 in 32 bits
               b.Field(5, kExifByte, 8, 0xFFFFFFF0u),   // an offset near 2^32
               b.Short(6, {66})};
  Parsed p(b.Build());
  ASSERT_EQ(p.exif.IFDCount(), 1);
  TzanExifCustomIFD& ifd = p.ifd(0);
  // Entry slots have a fixed size, so a damaged value does not shift where the next entry is read.
  ASSERT_EQ(ifd.EntryCount(), 6) << "each damaged entry stays, and the next one is read from its own slot";
  for (TzanExifTag tag : {1, 2, 3, 4, 5}) {
    EXPECT_EQ(ifd.GetEntryByTag(tag, false)->Data().RawSize(), 0u) << tag;
    EXPECT_EQ(ifd.GetEntryByTag(tag, false)->Data().AsInteger(), 0) << tag;
  }
  EXPECT_EQ(p.value(0, 6).AsInteger(), 66);
  EXPECT_LT(p.exif.Budget()->Peak(), 64 * 1024) << "nothing was allocated for the claimed sizes";
}

TEST(ExifReader, EntriesByTagAndClass) {
  TiffBuilder b(false);
  // Two entries share tag 0x0112.
  b.AddIfd().entries = {b.Short(0x0112, {6}), b.Short(0x0112, {3})};
  Parsed p(b.Build());
  TzanExifCustomIFD& ifd = p.ifd(0);
  EXPECT_EQ(ifd.GetEntryByTag(0x0112, false)->Data().AsInteger(), 6) << "the first entry with the tag";
  EXPECT_EQ(ifd.GetEntryByTag(0x0112, false)->Name(), "Tag 0112");
  EXPECT_EQ(ifd.GetEntryByTag(0x0113, false), nullptr);
  // true creates the missing entry and appends it, hence three entries and empty data.
  TzanExifEntry* created = ifd.GetEntryByTag(0x0113, true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(ifd.EntryCount(), 3);
  EXPECT_EQ(created->Data().AsInteger(), 0);
  EXPECT_EQ(ifd.IndexOfEntryClass(ExifEntryClass()), 0);
  EXPECT_FALSE(ifd.HasEntryClass(ExifOffsetEntryClass()));
}

// ---- entry classes -------------------------------------------------------------------

std::vector<std::string> g_asked;

// Takes tag 0x9000; its loading raises when told to.
template <int kId, bool kFails>
class TTestEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  // The base read runs first, so the failing entry holds its value before it raises; the test
  // checks that it keeps 7.
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsets, TStream& AStream, uint32_t ACount) override {
    TzanExifEntry::LoadFromStream(AStart, AOffsets, AStream, ACount);
    if (kFails) throw Exception("damaged");
  }
};
template <int kId, bool kFails>
class TTestEntryClass : public TExifEntryClassOf<TTestEntry<kId, kFails>> {
 public:
  const char* ClassName() const override { return kFails ? "failing" : (kId == 1 ? "first" : "second"); }
  TzanExifTag GetTag() const override { return 0x9000; }
  // Records each question in g_asked, then leaves the answer to the base class.
  bool IsValid(TzanExifTag ATag, TzanExifType AType, TzanExifValueCount ACount, int64_t AStart, TStream& AStream,
               bool ASwap) const override {
    g_asked.push_back(ClassName());
    return TzanExifEntryClass::IsValid(ATag, AType, ACount, AStart, AStream, ASwap);
  }
};
// One instance per class; GetClass returns these, so an entry's ClassName tells which class made
// it.
const TTestEntryClass<1, false> kFirst;
const TTestEntryClass<2, false> kSecond;
const TTestEntryClass<3, true> kFailing;
template <int kId, bool kFails>
const TzanExifEntryClass& TTestEntry<kId, kFails>::GetClass() const {
  if (kFails) return kFailing;
  if (kId == 1) return kFirst;
  return kSecond;
}

// Shared by every TTestIFD: each test fills it and clears it at the end so the next test starts
// empty.
std::vector<const TzanExifEntryClass*> g_classes;

// A directory class with its own list of entry classes, and an offset entry
// (tag 0x9100) whose sub-directories are of that class too.
class TTestIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override { return &g_classes; }
};
class TTestIFDClass : public TExifIFDClassOf<TTestIFD> {
 public:
  const char* ClassName() const override { return "TTestIFD"; }
};
const TTestIFDClass kTestIFDClass;
const TzanExifIFDClass& TTestIFD::GetClass() const { return kTestIFDClass; }

class TTestOffsetEntry : public TzanExifOffsetEntry {
 public:
  using TzanExifOffsetEntry::TzanExifOffsetEntry;
  const TzanExifEntryClass& GetClass() const override;
};
class TTestOffsetEntryClass : public TExifEntryClassOf<TTestOffsetEntry, TzanExifOffsetEntryClass> {
 public:
  const char* ClassName() const override { return "TTestOffsetEntry"; }
  TzanExifTag GetTag() const override { return 0x9100; }
  // Sub-directories of this entry are read as TTestIFD, so they use g_classes too.
  const TzanExifIFDClass& GetIFDClass() const override { return kTestIFDClass; }
};
const TTestOffsetEntryClass kTestOffsetEntryClass;
const TzanExifEntryClass& TTestOffsetEntry::GetClass() const { return kTestOffsetEntryClass; }

TEST(ExifReader, EntryClassesAreAskedLastRegisteredFirst) {
  g_classes = {&kFirst, &kSecond};
  g_asked.clear();
  TiffBuilder b(false);
  b.AddIfd().entries = {b.Short(0x9000, {1}), b.Short(0x8000, {2})};
  const auto bytes = b.Build();
  TMemoryStream s(bytes.data(), bytes.size());
  TzanExif exif(kTestIFDClass, nullptr);
  exif.LoadFromStream(s, 0);
  TzanExifCustomIFD& ifd = *exif.GetIFD(0);
  ASSERT_EQ(ifd.EntryCount(), 2);
  EXPECT_STREQ(ifd.GetEntry(0)->ClassName(), "second");
  EXPECT_STREQ(ifd.GetEntry(1)->ClassName(), "TzanExifEntry") << "no class takes tag 0x8000";
  // Tag 0x9000 asks kSecond, the last registered, which accepts it; tag 0x8000 asks kSecond then
  // kFirst, both refuse, giving second, second, first.
  EXPECT_EQ((std::vector<std::string>{"second", "second", "first"}), g_asked);
  g_classes.clear();
}

TEST(ExifReader, AnEntryWhoseLoadingRaisesStaysAndEarlierClassesAreAsked) {
  g_classes = {&kFirst, &kFailing};
  TiffBuilder b(false);
  b.AddIfd().entries = {b.Short(0x9000, {7})};
  const auto bytes = b.Build();
  TMemoryStream s(bytes.data(), bytes.size());
  TzanExif exif(kTestIFDClass, nullptr);
  exif.LoadFromStream(s, 0);
  TzanExifCustomIFD& ifd = *exif.GetIFD(0);
  // kFailing is asked first and its entry raises but stays; kFirst is then asked for the same slot
  // and adds a second entry.
  ASSERT_EQ(ifd.EntryCount(), 2);
  EXPECT_STREQ(ifd.GetEntry(0)->ClassName(), "failing");
  EXPECT_EQ(ifd.GetEntry(0)->Data().AsInteger(), 7) << "keeps what it read";
  EXPECT_STREQ(ifd.GetEntry(1)->ClassName(), "first");
  g_classes.clear();
}

TEST(ExifReader, OffsetEntriesReadSubDirectoriesUnderTheSameLoopCheck) {
  g_classes = {&kTestOffsetEntryClass};
  TiffBuilder b(true);
  b.AddIfd();  // IFD0: an offset entry pointing at directory 1
  b.AddIfd().entries = {b.Short(0x0001, {5})};
  // Reached through the offset entry, this link back to IFD0 meets the same loop check as the main
  // chain, so the entry holds one directory.
  b.ifd(1).next = 0;  // the sub-chain links back to IFD0: already read
  b.ifd(0).next = TiffBuilder::kRawLink;
  b.ifd(0).entries = {b.Long(0x9100, {0})};
  // The first build only places the directories so that IfdOffset(1) is known.
  b.Build();  // for the directory offsets
  // The LONG has the same size as the zero used before, so the rebuilt layout and offset stay the
  // same.
  b.ifd(0).entries = {b.Long(0x9100, {b.IfdOffset(1)})};
  const auto bytes = b.Build();
  TMemoryStream s(bytes.data(), bytes.size());
  TzanExif exif(kTestIFDClass, nullptr);
  exif.LoadFromStream(s, 0);
  // The main chain holds only IFD0; directory 1 is reached only through the offset entry.
  ASSERT_EQ(exif.IFDCount(), 1);
  auto* entry = dynamic_cast<TzanExifOffsetEntry*>(exif.GetIFD(0)->GetEntry(0));
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->IFDCount(), 1);
  EXPECT_STREQ(entry->GetIFD(0)->ClassName(), "TTestIFD");
  EXPECT_EQ(entry->GetIFD(0)->GetEntryByTag(1, false)->Data().AsInteger(), 5);
  g_classes.clear();
}

// ---- hostile structures -------------------------------------------------------------------

TEST(ExifReader, OverlappingDirectoriesCannotMultiplyTheFilesSize) {
  // Thousands of directories, each pointing ten entries at the same 64 KB
  // block: read naively they would hold over 2 GB.
  TiffBuilder b(false);
  const int blob = b.AddBlob(std::vector<uint8_t>(65536, 0xAB));
  for (int i = 0; i < 2000; ++i) {
    auto& d = b.AddIfd();
    for (int j = 0; j < 10; ++j) d.entries.push_back(b.BlobOffset(static_cast<uint16_t>(j + 1), blob));
    // Each entry now claims the whole 64 KB block as UNDEFINED bytes at the blob's offset.
    for (auto& e : d.entries) {
      e.type = kExifUndefined;
      e.count = 65536;
    }
  }
  const auto bytes = b.Build();
  // The limit equals the file's size, so the parse may hold no more than that at once.
  TzanBudget budget(static_cast<int64_t>(bytes.size()));
  {
    Parsed p(bytes, &budget);
    EXPECT_GT(p.exif.IFDCount(), 0);
    // Refused above zero shows requests were turned down instead of allocated.
    EXPECT_GT(budget.Refused(), 0);
    EXPECT_LE(budget.Peak(), budget.Limit());
  }
  EXPECT_EQ(budget.Held(), 0) << "freeing the structure gives everything back";
}

}  // namespace
}  // namespace zan
