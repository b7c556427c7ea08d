// Maker notes: recognition by signature, the JPEG notes and the generic
// search, the families' previews and their offset bases, base recovery,
// the bounds on nesting and on sizes taken from the note, the maker-note
// reading of the EXIF sub-directory behind its flag, and notes parsed
// outside a directory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "exif/makernotes/families.h"
#include "exif/makernotes/makernote.h"
#include "exif/makernotes/recovery.h"
#include "exif/tiff_builder.h"
#include "meta/hooks.h"
#include "raw/raw_writer.h"
#include "meta/utils.h"

namespace zan {
namespace {

using test::ExifBytes;
using test::TiffBuilder;

// ---- building notes ----------------------------------------------------------------

ExifBytes Str(const std::string& s) { return ExifBytes(s.begin(), s.end()); }
// Appends the parts in the order given.
ExifBytes Cat(std::initializer_list<ExifBytes> parts) {
  ExifBytes out;
  for (const ExifBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// be puts the high byte first; 0x1234 becomes 12 34, otherwise 34 12.
void Put16(ExifBytes& v, uint16_t x, bool be) {
  if (be) v.insert(v.end(), {uint8_t(x >> 8), uint8_t(x)});
  else v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)});
}
// Byte i is taken from shift 24 - 8i for big-endian or 8i otherwise; 0x01020304 gives 01 02 03 04
// or 04 03 02 01.
void Put32(ExifBytes& v, uint32_t x, bool be) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (be ? 24 - 8 * i : 8 * i)));
}

// A directory: count, 12-byte entries with their value fields as given, a
// zero link.
struct E {
  uint16_t tag, type;
  // field is written verbatim as the entry's 4-byte value or offset; nothing is placed behind the
  // directory.
  uint32_t count, field;
};
// The result is 2 + 12n + 4 bytes: 18 for one entry, 30 for two, sizes the offset sums below rely
// on.
ExifBytes Dir(bool be, const std::vector<E>& entries) {
  ExifBytes v;
  Put16(v, uint16_t(entries.size()), be);
  for (const E& e : entries) {
    Put16(v, e.tag, be);
    Put16(v, e.type, be);
    Put32(v, e.count, be);
    Put32(v, e.field, be);
  }
  Put32(v, 0, be);
  return v;
}
// Only grows; a vector already longer than size is returned unchanged.
ExifBytes Pad(ExifBytes v, size_t size, uint8_t fill = 0) {
  v.resize(std::max(v.size(), size), fill);
  return v;
}
// Grows with zeros when needed, then overwrites from pos, so At can place data past the current
// end.
ExifBytes At(ExifBytes v, size_t pos, const ExifBytes& what) {
  if (v.size() < pos + what.size()) v.resize(pos + what.size(), 0);
  std::copy(what.begin(), what.end(), v.begin() + long(pos));
  return v;
}

// A little-endian TIFF whose IFD0 holds the note as its only entry; the
// note starts at kNoteAt.
constexpr uint32_t kNoteAt = 8 + 2 + 12 + 4;
// kNoteAt is 8 header bytes, a 2-byte count, one 12-byte entry and a 4-byte link: 26, where Raw's
// value follows IFD0; type 7 is the default.
ExifBytes TiffWithNote(const ExifBytes& note, uint16_t type = 7) {
  TiffBuilder b(false);
  b.AddIfd().entries.push_back(b.Raw(kTagMakerNote, type, uint32_t(note.size()), note));
  return b.Build();
}

// Registers the maker-note classes after the base units, so each test starts from the same class
// lists.
class MakerNotes : public test::ExifUnitTest {
 protected:
  void SetUp() override {
    test::ExifUnitTest::SetUp();
    RegisterMakerNoteUnit();
  }
};

// The first maker-note entry of IFD0.
TzanExifMakerNoteEntryEx* NoteOf(test::ExifFromBytes& x) {
  // A file whose IFD0 could not be read yields nullptr rather than a failed cast.
  if (x.exif.IFDCount() == 0) return nullptr;
  return dynamic_cast<TzanExifMakerNoteEntryEx*>(x.ifd(0).GetEntryByTag(kTagMakerNote, false));
}

ExifBytes Slice(const ExifBytes& v, size_t from, size_t n = std::string::npos) {
  // n is clamped to what remains after from, so the default npos means to the end.
  n = std::min(n, v.size() - from);
  return ExifBytes(v.begin() + long(from), v.begin() + long(from + n));
}

// ---- the framework --------------------------------------------------------------------

TEST_F(MakerNotes, JpegNotesAndTheGenericSearch) {
  const ExifBytes jpeg = test::SmallJpeg();
  struct Case {
    const char* name;
    ExifBytes note;
    const char* cls;
    ExifBytes preview;
  };
  // 100 bytes: "VENDOR" and 0x11 filler, so the JPEG after it starts at note offset 100.
  const ExifBytes vendor100 = Pad(Str("VENDOR"), 100, 0x11);
  // A JPEG start marker in the last three bytes with nothing after it must give no preview.
  const ExifBytes lateJpeg = Cat({Pad(Str("XY"), 20, 0x22), {0xFF, 0xD8, 0xFF}});
  const Case cases[] = {
      {"note is a JPEG", jpeg, "TzanExifMakerNoteJpegPreviewEntry1", jpeg},
      {"zero byte and a JPEG", Cat({{0x00}, jpeg}), "TzanExifMakerNoteJpegPreviewEntry2", jpeg},
      {"JPEG after vendor data", Cat({vendor100, jpeg}), "TzanExifMakerNoteEntryEx", jpeg},
      {"inline note", Str("Note"), "TzanExifMakerNoteEntryEx", {}},
      {"start 3 bytes before the end", lateJpeg, "TzanExifMakerNoteEntryEx", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExifFromBytes x(TiffWithNote(c.note));
    // No case may end loading with an exception.
    EXPECT_FALSE(x.end.Raised()) << x.end;
    TzanExifMakerNoteEntryEx* note = NoteOf(x);
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note->ClassName(), c.cls);
    // The expected class and the entry's own preview bytes are checked together; the inline note
    // has neither a JPEG nor a preview.
    EXPECT_EQ(test::OwnPreviewOf(*note), c.preview);
  }
}

TEST_F(MakerNotes, NikonType2PreviewCountsFromTheInnerHeaderAndNestedNotesGoGeneric) {
  const ExifBytes jpeg = test::SmallJpeg();
  // Inner TIFF (big-endian): IFD0 with tag 17 -> a directory with 513/514
  // and a tag-37500 entry holding another type-2 note.
  TiffBuilder inner(true);
  inner.AddIfd().entries.push_back(inner.Field(17, 4, 1, 0));
  auto& sub = inner.AddIfd();
  sub.next = TiffBuilder::kRawLink;
  const int blob = inner.AddBlob(jpeg);
  sub.entries.push_back(inner.BlobOffset(513, blob));
  sub.entries.push_back(inner.Long(514, {uint32_t(jpeg.size())}));
  // Another type-2 header followed by "MM" padded to 12 bytes, too short for an inner TIFF, so the
  // nested note ends up generic.
  const ExifBytes nested = Cat({Str(std::string("Nikon\0\x02\x10\0\0", 10)), Pad(Str("MM"), 12)});
  sub.entries.push_back(inner.Raw(kTagMakerNote, 7, uint32_t(nested.size()), nested));
  // IFD0's link is taken from rawLink instead of naming IFD1, so IFD1 is reachable only through
  // tag 17.
  inner.ifd(0).next = TiffBuilder::kRawLink;
  inner.Build();
  inner.ifd(0).entries[0] = inner.Field(17, 4, 1, inner.IfdOffset(1));
  // The second Build keeps the same layout, since only the value of an entry of the same size
  // changed.
  const ExifBytes innerBytes = inner.Build();
  const ExifBytes note = Cat({Str(std::string("Nikon\0\x02\x10\0\0", 10)), innerBytes});

  test::ExifFromBytes x(TiffWithNote(note));
  TzanExifMakerNoteEntryEx* entry = NoteOf(x);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->ClassName(), "TzanExifMakerNoteNikon2Entry");
  ASSERT_NE(entry->Exif(), nullptr);
  TzanExifEntry* tag17 = entry->Exif()->GetIFD(0)->GetEntryByTag(17, false);
  ASSERT_NE(tag17, nullptr);
  ASSERT_EQ(tag17->ItemCount(), 1);
  // Tag 17's single item is the directory it points at, which owns the 513/514 preview.
  auto* subIfd = static_cast<TzanExifCustomIFD*>(tag17->Items(0));
  EXPECT_EQ(test::OwnPreviewOf(*subIfd), jpeg);
  TzanExifEntry* inside = subIfd->GetEntryByTag(kTagMakerNote, false);
  ASSERT_NE(inside, nullptr);
  EXPECT_STREQ(inside->ClassName(), "TzanExifMakerNoteEntryEx");
}

TEST_F(MakerNotes, NikonType2WithTooManyEntriesLeavesItsEntryAndTheGenericClassAddsOne) {
  const ExifBytes jpeg = test::SmallJpeg();
  ExifBytes inner = Str("MM");
  Put16(inner, 42, true);
  Put32(inner, 8, true);
  // The inner IFD0 declares 300 entries with no data for them.
  Put16(inner, 300, true);
  const ExifBytes note = Cat({Str(std::string("Nikon\0\x02\x10\0\0", 10)), inner, Pad({}, 40), jpeg});
  test::ExifFromBytes x(TiffWithNote(note));
  TzanExifCustomIFD& ifd0 = x.ifd(0);
  // IFD0 ends with two entries for one tag: the Nikon entry kept after its failure, then a generic
  // entry added for the same note.
  ASSERT_EQ(ifd0.EntryCount(), 2);
  EXPECT_STREQ(ifd0.GetEntry(0)->ClassName(), "TzanExifMakerNoteNikon2Entry");
  EXPECT_STREQ(ifd0.GetEntry(1)->ClassName(), "TzanExifMakerNoteEntryEx");
  EXPECT_EQ(test::OwnPreviewOf(*ifd0.GetEntry(1)), jpeg);
}

// ---- base recovery ----------------------------------------------------------------------

TEST_F(MakerNotes, QvcReloadsSoThePreviewEntryReadsTheJpegFound) {
  const ExifBytes jpeg = test::SmallJpeg();
  // 0x2000 points far outside the note; the JPEG lies at note offset 1000.
  ExifBytes note = Cat({Str(std::string("QVC\0\0\0", 6)),
                        Dir(true, {{0x2000, 7, uint32_t(jpeg.size()), 5000000}})});
  // The JPEG is placed at note offset 1000, after zero padding; the class must reload with the
  // base it finds so 0x2000 reads it.
  note = At(Pad(note, 1000), 1000, jpeg);
  test::ExifFromBytes x(TiffWithNote(note));
  TzanExifMakerNoteEntryEx* entry = NoteOf(x);
  ASSERT_NE(entry, nullptr);
  ASSERT_STREQ(entry->ClassName(), "TzanExifMakerNoteQVCEntry");
  ASSERT_NE(entry->Exif(), nullptr);
  TzanExifEntry* preview = entry->Exif()->GetIFD(0)->GetEntryByTag(0x2000, false);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(test::OwnPreviewOf(*preview), jpeg);
}

TEST_F(MakerNotes, AocTagPairRecoveryAndNegativeOffsets) {
  const ExifBytes jpeg = test::SmallJpeg();
  // The directory follows the 6-byte "AOC\0II" header, so it lies at 26 + 6 = 32 in the enclosing
  // structure.
  const uint32_t dirAt = kNoteAt + 6;
  struct Case {
    const char* name;
    ExifBytes note;
    ExifBytes preview;  // directory 0's
  };
  // Tag 4 points (from the enclosing start) at the JPEG that follows the
  // directory; tag 3 gives its length.
  const uint32_t jpegAt = dirAt + uint32_t(Dir(false, {{3, 4, 1, 0}, {4, 4, 1, 0}}).size());
  const ExifBytes good = Cat({Str(std::string("AOC\0II", 6)),
                              Dir(false, {{3, 4, 1, uint32_t(jpeg.size())}, {4, 4, 1, jpegAt}}), jpeg});
  const Case cases[] = {
      {"tag 4 at the JPEG", good, jpeg},
      {"no tag 4: the JPEG found", Cat({Str(std::string("AOC\0II", 6)), Dir(false, {{9, 3, 1, 1}}), Pad({}, 30), jpeg}),
       jpeg},
      // A negative offset must not read the file's first bytes.
      {"negative offset", Cat({Str(std::string("AOC\0II", 6)), Dir(false, {{3, 4, 1, 8}, {4, 4, 1, 0xFFFFFFF0u}})}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExifFromBytes x(TiffWithNote(c.note));
    EXPECT_FALSE(x.end.Raised()) << x.end;
    TzanExifMakerNoteEntryEx* entry = NoteOf(x);
    ASSERT_NE(entry, nullptr);
    ASSERT_STREQ(entry->ClassName(), "TzanExifMakerNoteAOCEntry");
    ASSERT_NE(entry->Exif(), nullptr);
    ASSERT_GT(entry->Exif()->IFDCount(), 0);
    EXPECT_EQ(test::OwnPreviewOf(*entry->Exif()->GetIFD(0)), c.preview);
  }
}

TEST_F(MakerNotes, RicohRebasesOnTheRicBlockAndCorrectsItsImageInfo) {
  // "Ricoh" + 3 bytes, a directory whose 0x2001 entry points nowhere near
  // "[Ric", which lies at note offset 500.
  ExifBytes note = Cat({Str(std::string("Ricoh\0\0\0", 8)), Dir(false, {{0x2001, 7, 8, 200}})});
  note = At(Pad(note, 500), 500, Str("[Ric0123"));
  test::ExifFromBytes x(TiffWithNote(note));
  TzanExifMakerNoteEntryEx* entry = NoteOf(x);
  ASSERT_NE(entry, nullptr);
  ASSERT_STREQ(entry->ClassName(), "TzanExifMakerNoteRicohEntry");
  ASSERT_NE(entry->Exif(), nullptr);
  TzanExifEntry* ric = entry->Exif()->GetIFD(0)->GetEntryByTag(0x2001, false);
  ASSERT_NE(ric, nullptr);
  // After rebasing, the 0x2001 entry's raw bytes begin with "[Ric".
  EXPECT_EQ(Slice(ric->Data().OriginalRawData(), 0, 4), Str("[Ric"));

  // Image info: 29 bytes set nothing, 31 only the offset; an offset 12 bytes
  // past a JPEG start is moved back onto it.
  const ExifBytes jpeg = test::SmallJpeg();
  struct Case {
    size_t infoSize;
    bool preview;
  };
  for (const Case& c : {Case{29, false}, Case{31, false}, Case{32, true}}) {
    SCOPED_TRACE(c.infoSize);
    // Layout in the enclosing structure: note, then the info value, then
    // the JPEG; the info value names the JPEG's offset + 12.
    const uint32_t infoAt = kNoteAt + 8 + 18;
    // The info is always padded to 32 bytes, so the JPEG follows at 84.
    const uint32_t jpegAt = infoAt + 32;
    ExifBytes info(c.infoSize, 0);
    // Bytes 28 and 29 hold the offset little-endian, here 84 + 12 = 96; a 29-byte info holds
    // neither.
    if (c.infoSize >= 30) info[28] = uint8_t((jpegAt + 12) & 0xFF), info[29] = uint8_t((jpegAt + 12) >> 8);
    // Bytes 30 and 31 hold the length, so only a 32-byte info carries both.
    if (c.infoSize >= 32) info[30] = uint8_t(jpeg.size() & 0xFF), info[31] = uint8_t(jpeg.size() >> 8);
    // The entry declares infoSize bytes while 32 are stored, so the smaller sizes cut off what the
    // class may read.
    const ExifBytes n = Cat({Str(std::string("Ricoh\0\0\0", 8)), Dir(false, {{0x1001, 7, uint32_t(c.infoSize), infoAt}}),
                             Pad(info, 32), jpeg});
    test::ExifFromBytes y(TiffWithNote(n));
    EXPECT_FALSE(y.end.Raised()) << y.end;
    auto* e = NoteOf(y);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->Exif(), nullptr);
    auto* ii = dynamic_cast<TzanRicohImageInfoEntry*>(e->Exif()->GetIFD(0)->GetEntryByTag(0x1001, false));
    ASSERT_NE(ii, nullptr);
    if (c.infoSize == 31) {
      EXPECT_EQ(ii->FThumbnailOffset, int32_t(jpegAt + 12));
    }
    if (c.infoSize == 29) {
      EXPECT_EQ(ii->FThumbnailOffset, 0);
    }
    // A length is taken only with all 32 bytes, and only then is the offset 96 moved back to the
    // JPEG at 84.
    EXPECT_EQ(ii->FThumbnailSize, c.preview ? int32_t(jpeg.size()) : 0);
    if (c.preview) {
      EXPECT_EQ(ii->FThumbnailOffset, int32_t(jpegAt));
      EXPECT_EQ(test::OwnPreviewOf(*ii), jpeg);
    }
  }
}

TEST_F(MakerNotes, OlympusForms) {
  // First form: a camera ID naming no known camera, and none in the note:
  // no structure is kept.
  {
    const ExifBytes note = Cat({Str(std::string("OLYMP\0\0\0", 8)),
                                Dir(false, {{0x0209, 7, 8, kNoteAt + 8 + 18}}), Str("NOBODY..")});
    test::ExifFromBytes x(TiffWithNote(note));
    EXPECT_FALSE(x.end.Raised()) << x.end;
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->ClassName(), "TzanExifMakerNoteOlympEntry");
    EXPECT_EQ(e->Exif(), nullptr);
  }
  // Second form in a TIFF file: values count from the note's first byte.
  {
    const ExifBytes value = Str("FROM-THE-NOTE");
    // The 12-byte header and an 18-byte directory put the value at note offset 30, counted from
    // the note's first byte here.
    const uint32_t valueAt = 12 + 18;  // note offset of the value
    const ExifBytes note =
        Cat({Str(std::string("OLYMPUS\0II\x03\0", 12)), Dir(false, {{0x0207, 2, uint32_t(value.size()), valueAt}}),
             value});
    test::ExifFromBytes x(TiffWithNote(note));
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    ASSERT_STREQ(e->ClassName(), "TzanExifMakerNoteOlympusEntry");
    ASSERT_NE(e->Exif(), nullptr);
    TzanExifEntry* v = e->Exif()->GetIFD(0)->GetEntryByTag(0x0207, false);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Data().OriginalRawData(), value);
    // The value's name shows the entry was read as this family's tag 0x0207.
    EXPECT_EQ(v->GetName(), "CameraType");
  }
}

// The newer Olympus form's thumbnail tag and camera-settings preview (an
// IFD item counted from the note's start, as ORF files and camera JPEGs
// store them) appear only with maker-note previews on, for either
// signature.
TEST_F(MakerNotes, OlympusCameraSettingsPreviewAndThumbnailWithTheSetting) {
  const ExifBytes thumb = test::SmallJpeg(), preview = test::MakeJpeg(40, 30, 80);
  // The same note built with each of the two signatures; only the first seven characters name the
  // trace.
  for (const std::string& signature : {std::string("OLYMPUS\0II\x03\0", 12), std::string("OM SYSTEM\0\0\0II\x04\0", 16)}) {
    SCOPED_TRACE(signature.substr(0, 7));
    const ExifBytes file = TiffWithNote(test::OlympusNote(thumb, preview, {}, signature));
    Hooks().makerNotePreviews = false;
    {
      test::ExifFromBytes off(file);
      // With the setting off neither the thumbnail tag nor the camera-settings preview appears.
      EXPECT_EQ(ListThumbnails(off.exif).size(), 0u);
    }
    Hooks().makerNotePreviews = true;
    test::ExifFromBytes x(file);
    const auto previews = ListThumbnails(x.exif);
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].owner->Name(), "ThumbnailImage");
    EXPECT_EQ(test::OwnPreviewOf(*previews[0].owner), thumb);
    EXPECT_EQ(test::OwnPreviewOf(*previews[1].owner), preview);
  }
}

TEST_F(MakerNotes, PrintIMCountStoredBigEndian) {
  // Signature and version take 13 bytes, then one zero byte and the item count 00 03 stored
  // big-endian.
  ExifBytes block = Cat({Str(std::string("PrintIM\0", 8)), Str(std::string("0300\0", 5)), {0}, {0x00, 0x03}});
  // Each item is a big-endian 2-byte tag 8 + i and a 4-byte value i; item 2 gives tag 11 and value
  // 3.
  for (uint8_t i = 1; i <= 3; ++i) block = Cat({block, {0x00, uint8_t(8 + i), 0, 0, 0, i}});
  TMemoryStream s(block.data(), block.size());
  ASSERT_TRUE(TzanPrintIM::IsPrintIM(s));
  TzanPrintIM pim(nullptr);
  pim.LoadFromStream(s);
  // The big-endian count makes the structure report swapped bytes.
  EXPECT_TRUE(pim.SwapBytes());
  EXPECT_EQ(pim.Version(), "0300");
  ASSERT_EQ(pim.ItemCountOf(), 3);
  EXPECT_EQ(pim.Item(2)->FTag, 11);
  EXPECT_EQ(pim.Item(2)->FData, 3u);
  EXPECT_EQ(pim.Item(0)->GetName(), "PIM Contrast");
}

// ---- the families of fixed layout --------------------------------------------------------

TEST_F(MakerNotes, PreviewsAtTheirBoundaries) {
  const ExifBytes jpeg = test::SmallJpeg();
  struct Case {
    const char* name;
    ExifBytes note;
    size_t from;  // the preview is the note from here; npos: none
  };
  // "GE\0", 7 zero bytes, an II TIFF header with IFD offset 8 and an empty directory.
  const ExifBytes ge0 = Cat({Str(std::string("GE\0", 3)), Pad({}, 7), Str("II"), {42, 0, 8, 0, 0, 0}, Dir(false, {})});
  // "610" and 125 letters: 128 bytes of text ahead of the zero padding.
  const ExifBytes text610 = Cat({Str("610"), Pad({}, 125, 'a')});
  const Case cases[] = {
      {"GE 1152 bytes", Pad(ge0, 1152), std::string::npos},
      {"GE 1153 bytes", Pad(ge0, 1153, 7), 1152},
      {"610 JPEG at 384", At(Pad(text610, 384), 384, jpeg), 384},
      {"610 JPEG at 400", At(Pad(text610, 400), 400, jpeg), std::string::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExifFromBytes x(TiffWithNote(c.note));
    EXPECT_FALSE(x.end.Raised()) << x.end;
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    // Every case is taken by a family class, never by the generic one.
    EXPECT_STRNE(e->ClassName(), "TzanExifMakerNoteEntryEx");
    EXPECT_EQ(test::OwnPreviewOf(*e), c.from == std::string::npos ? ExifBytes() : Slice(c.note, c.from));
  }
}

TEST_F(MakerNotes, GeTypeCReadsTwentyFiveEntriesFromOffset14) {
  // A 12-byte header, then a count of 22 at offset 12, while 25 entries follow from offset 14.
  ExifBytes note = Str(std::string("GENERALE\x0C\0\0\0", 12));
  Put16(note, 22, false);
  for (uint16_t i = 0; i < 25; ++i) {
    Put16(note, uint16_t(0x100 + i), false);
    Put16(note, 3, false);
    Put32(note, 1, false);
    Put32(note, i, false);
  }
  test::ExifFromBytes x(TiffWithNote(note));
  auto* e = NoteOf(x);
  ASSERT_NE(e, nullptr);
  ASSERT_STREQ(e->ClassName(), "TzanExifMakerNoteGE_CEntry");
  ASSERT_NE(e->Exif(), nullptr);
  ASSERT_EQ(e->Exif()->GetIFD(0)->EntryCount(), 25);
  // Entry i holds value i as a short, so the 25th entry is 24, showing the count field was not
  // used.
  EXPECT_EQ(e->Exif()->GetIFD(0)->GetEntry(24)->Data().AsInteger(), 24);
}

TEST_F(MakerNotes, SemcTextureBecomesAQuarterSizeBmpOnlyWhenTheDataHoldsIt) {
  // A texture of 64 x 48: 16 x 12 blocks, block (x, y) starting x, y, 7.
  auto note = [](uint16_t w, uint16_t h, size_t blocks) {
    ExifBytes tiff = Str("II");
    Put16(tiff, 42, false);
    Put32(tiff, 8, false);
    // The inner TIFF's data starts after its 8-byte header and two-entry directory: 38.
    const uint32_t dataAt = 8 + 2 + 24 + 4;
    // The 514 length covers the 16-byte PKM header and 8 bytes per block.
    tiff = Cat({tiff, Dir(false, {{513, 4, 1, dataAt}, {514, 4, 1, uint32_t(16 + blocks * 8)}})});
    ExifBytes pkm = Str(std::string("PKM 10\0\0", 8));
    Put16(pkm, w, false);
    Put16(pkm, h, false);
    // The header holds width and height little-endian at bytes 8 and 10, padded to 16 bytes.
    pkm = Pad(pkm, 16);
    for (size_t i = 0; i < blocks; ++i)
      pkm = Cat({pkm, {uint8_t(i % 16), uint8_t(i / 16), 7, 0, 0, 0, 0, 0}});
    return Cat({Str(std::string("SEMC MS\0\0\0\0\0", 12)), tiff, pkm});
  };
  {
    // 64 x 48 needs 16 x 12 = 192 blocks; all are present, so a 16 x 12 BMP is built.
    test::ExifFromBytes x(TiffWithNote(note(64, 48, 16 * 12)));
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->Exif(), nullptr);
    const ExifBytes bmp = test::OwnPreviewOf(*e->Exif()->GetIFD(0));
    ASSERT_FALSE(bmp.empty());
    const Bitmap32 pic = test::DecodeBmpBytes(bmp);
    EXPECT_EQ(pic.Width(), 16);
    EXPECT_EQ(pic.Height(), 12);
    // Pixel (5, 3) comes from block 3 * 16 + 5 = 53, whose bytes 5, 3, 7 read as 0x050307.
    EXPECT_EQ(test::RgbAt(pic, 5, 3), 0x050307u);
  }
  {
    // 65535 x 65535 claimed by 30 bytes: nothing is built.
    test::ExifFromBytes x(TiffWithNote(note(65535, 65535, 2)));
    EXPECT_FALSE(x.end.Raised()) << x.end;
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->Exif(), nullptr);
    EXPECT_FALSE(e->Exif()->GetIFD(0)->HasOwnThumbnail());
  }
}

TEST_F(MakerNotes, KyoceraBlocks) {
  auto note = [](uint32_t kind, const ExifBytes& data, uint16_t blocks) {
    // A 24-byte head: "KYOCERA" padded with spaces, a zero byte, two zero bytes, then the block
    // count.
    ExifBytes n = Cat({Str("KYOCERA            "), {0}, {0, 0}});
    Put16(n, blocks, false);
    // Every block names the same data, after all headers.
    const uint32_t headersEnd = 24 + 12u * blocks;
    for (uint16_t i = 0; i < blocks; ++i) {
      Put32(n, kind, false);
      Put32(n, uint32_t(data.size()), false);
      // With one block the headers end at 36, so block 0's offset is 12; block i's offset shrinks
      // by 12 per block.
      Put32(n, headersEnd - (24 + 12u * i), false);
    }
    return Cat({n, data});
  };
  // 1000 bytes: "BK" and 998 filler bytes.
  const ExifBytes data = Cat({Str("BK"), Pad({}, 998, 0x5A)});
  {
    test::ExifFromBytes x(TiffWithNote(note(0x70001, data, 1)));
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    ASSERT_STREQ(e->ClassName(), "TzanExifMakerNoteKYOCERAEntry");
    ASSERT_EQ(e->ItemCount(), 1);
    const ExifBytes thumb = test::OwnPreviewOf(*e->Items(0));
    // The thumbnail is 589 bytes of header and the 998 bytes after "BK", with 480 and 640 at
    // 561/563 where the template holds 120.
    ASSERT_EQ(thumb.size(), 589u + 998u);
    EXPECT_EQ(GetU16BE(thumb.data() + 561), 480);
    EXPECT_EQ(GetU16BE(thumb.data() + 563), 640);
  }
  {
    test::ExifFromBytes x(TiffWithNote(note(0x70010, data, 1)));
    auto* e = NoteOf(x);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->ItemCount(), 1);
    // Kind 0x70010 gives a text block item instead of a thumbnail.
    EXPECT_STREQ(e->Items(0)->ClassName(), "TzanExifMakerNoteKYOCERAEntryTextBlock");
  }
  {
    // 5000 blocks that all copy the same 40 KB: every copy is charged, so
    // the tree stays within its budget and the load ends.
    const ExifBytes big = Pad(Str("XX"), 40000, 1);
    const ExifBytes file = TiffWithNote(note(0x1234, big, 5000));
    TMemoryStream s(file.data(), file.size());
    TzanBudget budget = TzanBudget::WithLimit(4 << 20);
    TzanExifEx exif(nullptr);
    exif.SetBudget(&budget);
    const test::LoadEnd end = test::Load([&] { exif.LoadFromStream(s, 0); });
    EXPECT_FALSE(end.Raised()) << end << ": refused copies are skipped and loading goes on";
    EXPECT_LE(budget.Peak(), budget.Limit());
    // Some copies must have been refused, while the peak stays within the limit.
    EXPECT_GT(budget.Refused(), 0);
  }
}

// The templates' Huffman tables are the typical ones, as libjpeg writes
// them into a JPEG it makes; the frame size sits at 561/563.
TEST_F(MakerNotes, JpegHeaderTemplatesCarryTheTypicalTables) {
  auto tables = [](const uint8_t* p, size_t size) {
    std::map<uint8_t, ExifBytes> out;  // class/id -> bits and values
    // Walks markers from offset 2 up to start of scan or the first byte that is not 0xFF, stepping
    // by 2 plus each length.
    for (size_t i = 2; i + 4 <= size && p[i] == 0xFF && p[i + 1] != 0xDA;) {
      const size_t len = GetU16BE(p + i + 2);
      if (p[i + 1] == 0xC4) {
        for (size_t t = i + 4; t < i + 2 + len;) {
          size_t n = 0;
          for (int k = 0; k < 16; ++k) n += p[t + 1 + size_t(k)];
          // Keyed by the class/id byte: the 16 counts and the values they sum to; 12 values make a
          // 29-byte table.
          out[p[t]] = ExifBytes(p + t + 1, p + t + 17 + n);
          t += 17 + n;
        }
      }
      i += 2 + len;
    }
    return out;
  };
  const ExifBytes jpeg = test::MakeJpeg(32, 16, 75);
  const auto expected = tables(jpeg.data(), jpeg.size());
  // A JPEG made here holds four Huffman tables, the reference for both templates.
  ASSERT_EQ(expected.size(), 4u);
  for (const auto& head : {KYOCERAThumbnailJpegHeader(), FC3300JpegHeader()}) {
    EXPECT_EQ(tables(head.data(), head.size()), expected);
    // Both templates have the start-of-scan marker 13 bytes before offset 588.
    EXPECT_EQ(head[588 - 13], 0xFF);
    EXPECT_EQ(head[588 - 12], 0xDA);
  }
  EXPECT_EQ(GetU16BE(KYOCERAThumbnailJpegHeader().data() + 561), 120);
  EXPECT_EQ(GetU16BE(FC3300JpegHeader().data() + 563), 640);
}

TEST_F(MakerNotes, SigmaTagPairCountsFromTheEnclosingStart) {
  const ExifBytes jpeg = test::SmallJpeg();
  // Header 10 and a two-entry directory 30 put the JPEG at 26 + 40 = 66 from the enclosing start.
  const uint32_t jpegAt = kNoteAt + 10 + 30;
  const ExifBytes note = Cat({Str(std::string("SIGMA\0\0\0\0\0", 10)), Dir(false, {{26, 4, 1, jpegAt}, {27, 4, 1, 0}}),
                              jpeg});
  test::ExifFromBytes x(TiffWithNote(note));
  auto* e = NoteOf(x);
  ASSERT_NE(e, nullptr);
  ASSERT_STREQ(e->ClassName(), "TzanExifMakerNoteSIGMAEntry");
  ASSERT_NE(e->Exif(), nullptr);
  // Tag 27 holds 0, yet the preview is the whole JPEG at the offset tag 26 names.
  EXPECT_EQ(test::OwnPreviewOf(*e->Exif()->GetIFD(0)), jpeg);
}

// ---- the EXIF sub-directory and notes outside a directory ---------------------------------

TEST_F(MakerNotes, ExifSubDirectoryIsReadForItsMakerNoteOnlyWhenSwitchedOn) {
  const ExifBytes jpeg = test::SmallJpeg();
  TiffBuilder b(false);
  b.AddIfd().entries.push_back(b.Field(34665, 4, 1, 0));
  auto& exifIfd = b.AddIfd();
  exifIfd.next = TiffBuilder::kRawLink;
  const int blob = b.AddBlob(jpeg);
  exifIfd.entries.push_back(b.BlobOffset(513, blob));
  exifIfd.entries.push_back(b.Long(514, {uint32_t(jpeg.size())}));
  exifIfd.entries.push_back(b.Short(kTagOrientation, {6}));
  // 40 bytes of vendor data, then a JPEG for the generic class to find.
  const ExifBytes note = Cat({Pad(Str("VENDOR"), 40), jpeg});
  exifIfd.entries.push_back(b.Raw(kTagMakerNote, 7, uint32_t(note.size()), note));
  // A second 34665 pointing back at IFD0: the loop check stops it.
  b.ifd(0).next = TiffBuilder::kRawLink;
  b.Build();
  b.ifd(0).entries[0] = b.Field(34665, 4, 1, b.IfdOffset(1));
  // exifIfd still refers to IFD1, since no directory was added after it; this second 34665 names
  // IFD0 again.
  exifIfd.entries.push_back(b.Field(34665, 4, 1, b.IfdOffset(0)));
  const ExifBytes tiff = b.Build();

  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    Hooks().makerNotePreviews = on;
    test::ExifFromBytes x(tiff);
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(x.exif, false);
    if (!on) {
      // With the setting off nothing is listed, and the back link must not make loading raise.
      EXPECT_TRUE(previews.empty());
      EXPECT_FALSE(x.end.Raised()) << x.end;
      continue;
    }
    // Only the note's preview: not the directory's 513/514, no orientation.
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_STREQ(previews[0].owner->ClassName(), "TzanExifMakerNoteEntryEx");
    // The directory's orientation 6 is not given to the note's preview.
    EXPECT_EQ(previews[0].owner->FThumbnailRotateMirror, 0);
    EXPECT_EQ(test::OwnPreviewOf(*previews[0].owner), jpeg);
  }
}

// A maker-note class that only counts how often it is asked.
int gAsked = 0;
// Matches a signature of "NEVER" and always answers false, so it never takes a note; it only
// counts questions about tag kTagMakerNote.
class CountingClass : public TMakerNoteClassOf<TzanExifMakerNoteEntryEx> {
 public:
  CountingClass() : TMakerNoteClassOf("Counting", {"NEVER"}) {}
  bool IsValid(TzanExifTag ATag, TzanExifType, TzanExifValueCount, int64_t, TStream&, bool) const override {
    if (ATag == kTagMakerNote) ++gAsked;
    return false;
  }
};

TEST_F(MakerNotes, OrientationLookUpNeverParsesMakerNotes) {
  static const CountingClass counting;
  RegisterMakerNoteEntryClass(counting);
  TiffBuilder b(false);
  b.AddIfd().entries.push_back(b.Field(34665, 4, 1, 0));
  b.ifd(0).entries.push_back(b.Short(kTagOrientation, {6}));
  auto& exifIfd = b.AddIfd();
  exifIfd.next = TiffBuilder::kRawLink;
  exifIfd.entries.push_back(b.Raw(kTagMakerNote, 7, 8, Str("ABCDEFGH")));
  b.ifd(0).next = TiffBuilder::kRawLink;
  b.Build();
  b.ifd(0).entries[0] = b.Field(34665, 4, 1, b.IfdOffset(1));
  const ExifBytes file = test::JpegWithExif({b.Build()}, test::SmallJpeg());
  Hooks().makerNotePreviews = true;
  gAsked = 0;
  TMemoryStream s(file.data(), file.size());
  // Reading the orientation from IFD0 must not ask any maker-note class, even with maker-note
  // previews on, and must leave that setting on.
  EXPECT_EQ(JpegExifOrientation(s), 6);
  EXPECT_EQ(gAsked, 0);
  EXPECT_TRUE(Hooks().makerNotePreviews);
  ASSERT_NE(LoadFile(file), nullptr);
  // A full load asks the class once, which shows it was reachable and the zero above is
  // meaningful.
  EXPECT_EQ(gAsked, 1);
}

TEST_F(MakerNotes, NoteOutsideADirectory) {
  const ExifBytes jpeg = test::SmallJpeg();
  // A Ricoh note whose image info counts from the block's start.
  const ExifBytes head = Str(std::string("RICOH\0\0\0", 8));
  // The info follows the 8-byte header and an 18-byte directory at note offset 26; offsets count
  // from the note's start.
  const uint32_t infoAt = 8 + 18;
  ExifBytes info(32, 0);
  // 26 + 32 = 58, the JPEG's note offset, small enough for byte 28 alone; byte 29 stays 0.
  info[28] = uint8_t(infoAt + 32);
  info[30] = uint8_t(jpeg.size() & 0xFF), info[31] = uint8_t(jpeg.size() >> 8);
  // Three leading bytes come first, so the note starts at block offset 3, as the stream position
  // and last argument say.
  const ExifBytes block = Cat({{1, 2, 3}, head, Dir(false, {{0x1001, 7, 32, infoAt}}), info, jpeg});
  TMemoryStream s(block.data(), block.size());
  s.SetPosition(3);
  TzanMetaObject root(nullptr);
  // A budget of the block's length limits what the note may copy.
  TzanBudget budget(int64_t(block.size()));
  root.SetBudget(&budget);
  TzanExif* holder = LoadMakerNoteBlock(&root, s, int64_t(block.size()) - 3, 3);
  ASSERT_NE(holder, nullptr);
  // Loading must leave the stream where the note starts.
  EXPECT_EQ(s.Position(), 3);
  auto* entry = dynamic_cast<TzanExifMakerNoteEntryEx*>(holder->GetIFD(0)->GetEntry(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->ClassName(), "TzanExifMakerNoteRicohEntry");
  // The preview is listed under root, which owns the holder.
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(root, false);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(test::OwnPreviewOf(*previews[0].owner), jpeg);
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// Seeds of the maker-note fuzz target: a placement byte (0: IFD0 of an Exif
// segment, 1: behind tag 34665, 2: IFD0 of a TIFF file, 3: no directory),
// then a note of each family, offsets as in IFD0 (note at kNoteAt).
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='MakerNoteFuzzSeeds.*'
TEST(MakerNoteFuzzSeeds, DISABLED_Write) {
  const ExifBytes jpeg = test::SmallJpeg();
  auto withDir = [](const std::string& head, const std::vector<E>& entries, const ExifBytes& tail, bool be = false) {
    return Cat({Str(head), Dir(be, entries), tail});
  };
  // An II TIFF: IFD0 (18 bytes, at 8) gives tag 17 offset 26, where the second directory starts;
  // its 30 bytes put the JPEG at 56.
  ExifBytes nikonInner = Str("II");
  Put16(nikonInner, 42, false);
  Put32(nikonInner, 8, false);
  nikonInner = Cat({nikonInner, Dir(false, {{17, 4, 1, 26}}),
                    Dir(false, {{513, 4, 1, 26 + 30}, {514, 4, 1, uint32_t(jpeg.size())}}), jpeg});
  // The directory points at data at 38 with length 48: a 12-byte PKM header for 16 x 8, 4 bytes of
  // padding and 32 bytes of blocks.
  ExifBytes semc = Str("II");
  Put16(semc, 42, false);
  Put32(semc, 8, false);
  semc = Cat({semc, Dir(false, {{513, 4, 1, 38}, {514, 4, 1, 16 + 32}}), Str(std::string("PKM 10\0\0\x10\0\x08\0", 12)),
              Pad({}, 4 + 32, 0x40)});
  // The 24-byte head with count 1, then one block of kind 0x70001, 40 bytes, offset 12, so its
  // data starts at 36.
  ExifBytes kyocera = Cat({Str("KYOCERA            "), {0, 0, 0, 1, 0}});
  Put32(kyocera, 0x70001, false);
  Put32(kyocera, 40, false);
  Put32(kyocera, 12, false);
  kyocera = Cat({kyocera, Str("BK"), Pad({}, 38, 0x33)});
  // Offsets such as kNoteAt + 8 + 18 point just past the directory when the note sits at kNoteAt,
  // as in IFD0.
  const std::pair<const char*, ExifBytes> notes[] = {
      {"jpeg", jpeg},
      {"generic", Cat({Pad(Str("VENDOR"), 40), jpeg})},
      {"nikon1", withDir(std::string("Nikon\0\x01\0", 8), {{3, 2, 6, kNoteAt + 8 + 18}}, Str("FINE\0\0"))},
      {"nikon2", Cat({Str(std::string("Nikon\0\x02\x10\0\0", 10)), nikonInner})},
      {"kyocera", kyocera},
      {"fc3300", Cat({Str("BK"), Pad({}, 64, 0x21)})},
      {"ge0", Pad(Cat({Str(std::string("GE\0", 3)), Pad({}, 7), Str("II"), {42, 0, 8, 0, 0, 0}, Dir(false, {})}), 1200, 9)},
      {"gec", Cat({Str(std::string("GE\x0C\0\0\0\0\0", 8)), Dir(false, {{1, 3, 1, 5}})})},
      {"610", At(Pad(Cat({Str("610"), Pad({}, 125, 'a')}), 384), 384, jpeg)},
      {"semc", Cat({Str(std::string("SEMC MS\0\0\0\0\0", 12)), semc})},
      {"qvc", At(Pad(withDir(std::string("QVC\0\0\0", 6), {{0x2000, 7, uint32_t(jpeg.size()), 99999}}, {}, true), 300),
                 300, jpeg)},
      {"aoc", Cat({Str(std::string("AOC\0II", 6)), Dir(false, {{3, 4, 1, uint32_t(jpeg.size())}, {4, 4, 1, kNoteAt + 36}}),
                   jpeg})},
      {"ricoh", At(Pad(withDir(std::string("Ricoh\0\0\0", 8), {{0x2001, 7, 8, 200}, {0x1001, 7, 32, 0}}, {}), 200),
                   200, Cat({Str("[Ric"), Pad({}, 40), jpeg}))},
      {"olymp", withDir(std::string("OLYMP\0\0\0", 8), {{0x0209, 7, 8, kNoteAt + 8 + 18}}, Str("OLYMPUS "))},
      {"olympus", withDir(std::string("OLYMPUS\0II\x03\0", 12), {{0x0F04, 4, 1, 0}, {0x0F05, 4, 1, 0}}, {})},
      {"crest", withDir(std::string("CREST\0", 6), {{0x1208, 7, 4, 0x41414141}}, {})},
      {"sigma", withDir(std::string("SIGMA\0\0\0\0\0", 10), {{26, 4, 1, kNoteAt + 40}, {27, 4, 1, 0}}, jpeg)},
  };
  // Each note is written under each of the four placements, its mode byte first, named by family
  // and mode.
  for (const auto& [name, note] : notes)
    for (uint8_t mode = 0; mode < 4; ++mode)
      test::WriteFuzzSeed("makernote", std::string(name) + "-" + std::to_string(mode), Cat({{mode}, note}));
}

}  // namespace
}  // namespace zan
