/*
 * Reads the maker notes of several camera families into child Exif structures, text fields and
 * preview thumbnails. Each family pairs an entry class with a directory class that picks entry
 * classes by tag and falls back to a default, and often with a TzanExif subclass that fixes how
 * the header and byte order are read. The TMakerNoteClassOf constants bind each maker-note entry
 * class to the signatures that select it, and RegisterMakerNoteFamilies publishes them. Each
 * LoadBody reads its note either from the file stream AFile or from the note copy ACopy; most
 * swallow every exception, so a damaged note keeps what was read. KYOCERA and FC3300 previews are
 * raw JPEG data given a synthesized 589-byte header.
 */
#include "exif/makernotes/families.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "exif/makernotes/recovery.h"
#include "meta/utils.h"

namespace zan {

using namespace std::string_literals;

namespace {

// ---- Nikon ----------------------------------------------------------------------------

class TzanNikon1Entry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  // Names the Nikon1 tags 3 to 8, 10 and 11; tag 9 and every other tag get the base class's name.
  std::string GetName() const override {
    switch (FTag) {
      case 0x0003: return "Quality";
      case 0x0004: return "ColorMode";
      case 0x0005: return "ImageAdjustment";
      case 0x0006: return "CCDSensitivity";
      case 0x0007: return "WhiteBalance";
      case 0x0008: return "Focus";
      case 0x000A: return "DigitalZoom";
      case 0x000B: return "Converter";
      default: return TzanExifEntry::GetName();
    }
  }
};
// Tag 0 here is not matched against entries: the class reaches entries as the Nikon1 directory's
// default entry class.
const TTagClass<TzanNikon1Entry> kNikon1EntryClass("TzanNikon1Entry", 0);
const TzanExifEntryClass& TzanNikon1Entry::GetClass() const { return kNikon1EntryClass; }

class TzanNikon1IFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  // With no GetEntryClasses list, every entry of this directory is a TzanNikon1Entry.
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kNikon1EntryClass; }
};
const TIFDClass<TzanNikon1IFD> kNikon1IFDClass("TzanNikon1IFD");
const TzanExifIFDClass& TzanNikon1IFD::GetClass() const { return kNikon1IFDClass; }

// No header, little-endian, one directory.
class TzanNikon1Exif : public TzanSingleIFDExif {
 public:
  explicit TzanNikon1Exif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kNikon1IFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanNikon1Exif"; }
  // Reads no bytes, so the directory count is taken from the stream's current position, and the
  // byte order is little-endian whatever the data holds.
  void ReadHeader(TStream&) override { FByteOrder = kExifLittleEndian; }
};

class TzanNikon2Entry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
const TTagClass<TzanNikon2Entry> kNikon2EntryClass("TzanNikon2Entry", 0);
const TzanExifEntryClass& TzanNikon2Entry::GetClass() const { return kNikon2EntryClass; }

// Tag 17: a chain of ordinary directories holding the preview.
class TzanNikon2ThumbnailIFDOffset : public TzanExifOffsetEntry {
 public:
  using TzanExifOffsetEntry::TzanExifOffsetEntry;
  const TzanExifEntryClass& GetClass() const override;
};
class TzanNikon2ThumbnailIFDOffsetClass
    : public TExifEntryClassOf<TzanNikon2ThumbnailIFDOffset, TzanExifOffsetEntryClass> {
 public:
  const char* ClassName() const override { return "TzanNikon2ThumbnailIFDOffset"; }
  TzanExifTag GetTag() const override { return 17; }
  // The directories at the tag 17 offset use the ordinary Exif directory class, not the Nikon2
  // one, so their entries are plain Exif entries.
  const TzanExifIFDClass& GetIFDClass() const override { return ExifIFDClass(); }
};
const TzanNikon2ThumbnailIFDOffsetClass kNikon2ThumbnailIFDOffsetClass;
const TzanExifEntryClass& TzanNikon2ThumbnailIFDOffset::GetClass() const { return kNikon2ThumbnailIFDOffsetClass; }

class TzanNikon2IFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  // Only tag 17 gets a class of its own; every other tag falls to TzanNikon2Entry.
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kNikon2ThumbnailIFDOffsetClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kNikon2EntryClass; }
};
const TIFDClass<TzanNikon2IFD> kNikon2IFDClass("TzanNikon2IFD");
const TzanExifIFDClass& TzanNikon2IFD::GetClass() const { return kNikon2IFDClass; }

class TzanNikon2Exif : public TzanExif {
 public:
  // No ReadHeader override: the header is read as TzanExif reads it, once LoadBody has skipped
  // three bytes.
  explicit TzanNikon2Exif(TzanMetaObject* AOwner) : TzanExif(kNikon2IFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanNikon2Exif"; }
};

// ---- GE -------------------------------------------------------------------------------

class TzanExifGE_0Entry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
class TzanExifGE_0Entry0300 : public TzanExifGE_0Entry {
 public:
  using TzanExifGE_0Entry::TzanExifGE_0Entry;
  const TzanExifEntryClass& GetClass() const override;
  // The items as characters, trailing zero bytes removed.
  std::string GetValue() const override {
    const std::vector<uint8_t>& raw = Data().OriginalRawData();
    // Only trailing zero bytes are dropped: raw 'A', 0, 'B', 0, 0 gives a three-character string
    // with the zero kept in the middle.
    std::string s(raw.begin(), raw.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
  }
};
// The default class for every GE_0 tag except 0x0300.
const TTagClass<TzanExifGE_0Entry> kGE0EntryClass("TzanExifGE_0Entry", 0);
const TTagClass<TzanExifGE_0Entry0300> kGE0Entry0300Class("TzanExifGE_0Entry0300", 0x0300);
const TzanExifEntryClass& TzanExifGE_0Entry::GetClass() const { return kGE0EntryClass; }
const TzanExifEntryClass& TzanExifGE_0Entry0300::GetClass() const { return kGE0Entry0300Class; }

class TzanExifGE_0IFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kGE0Entry0300Class};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kGE0EntryClass; }
};
const TIFDClass<TzanExifGE_0IFD> kGE0IFDClass("TzanExifGE_0IFD");
const TzanExifIFDClass& TzanExifGE_0IFD::GetClass() const { return kGE0IFDClass; }

class TzanExifGE_0 : public TzanExif {
 public:
  explicit TzanExifGE_0(TzanMetaObject* AOwner) : TzanExif(kGE0IFDClass, AOwner) { FOnlyIFD0 = true; }
  const char* ClassName() const override { return "TzanExifGE_0"; }
};

class TzanExifGE_CEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
const TTagClass<TzanExifGE_CEntry> kGECEntryClass("TzanExifGE_CEntry", 0);
const TzanExifEntryClass& TzanExifGE_CEntry::GetClass() const { return kGECEntryClass; }

// Entries always at note offset 14; a count of 22 means 25.
class TzanExifGE_CIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kGECEntryClass; }
  // The seek uses an absolute position, so where the count itself was read has no effect on where
  // entries start; any count other than 22 is kept as read.
  void AdjustEntryCount(int32_t& ACount, TStream& AStream, int64_t) override {
    if (ACount == 22) ACount = 25;
    AStream.SetPosition(14);
  }
};
const TIFDClass<TzanExifGE_CIFD> kGECIFDClass("TzanExifGE_CIFD");
const TzanExifIFDClass& TzanExifGE_CIFD::GetClass() const { return kGECIFDClass; }

// No header, little-endian, one directory at the position (not recorded
// in the offset array).
class TzanExifGE_C : public TzanExif {
 public:
  explicit TzanExifGE_C(TzanMetaObject* AOwner) : TzanExif(kGECIFDClass, AOwner) { FOnlyIFD0 = true; }
  const char* ClassName() const override { return "TzanExifGE_C"; }
  void ReadHeader(TStream&) override { FByteOrder = kExifLittleEndian; }
  void LoadIFDs(TzanExifOffsetArray& AOffsetArray, TStream& AStream, const TzanExifIFDClass& AIFDClass,
                int64_t AStart) override {
    // Clearing first drops directories from an earlier load; exactly one directory is created, at
    // AStart, through AIFDClass.
    Clear();
    AIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
  }
};

// ---- SEMC MS --------------------------------------------------------------------------

class TzanSEMCMSEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
class TzanSEMCMS2000Entry : public TzanSEMCMSEntry {
 public:
  using TzanSEMCMSEntry::TzanSEMCMSEntry;
  const TzanExifEntryClass& GetClass() const override;
  std::string GetName() const override { return "Version"; }
  // Reads the raw bytes as text only for 1-byte items, and unlike the GE text entry keeps trailing
  // zeros; other item sizes use the base formatting.
  std::string GetValue() const override {
    if (Data().ItemSize() != 1) return TzanSEMCMSEntry::GetValue();
    const std::vector<uint8_t>& raw = Data().OriginalRawData();
    return std::string(raw.begin(), raw.end());
  }
};
class TzanSEMCMS0200Entry : public TzanSEMCMSEntry {
 public:
  using TzanSEMCMSEntry::TzanSEMCMSEntry;
  const TzanExifEntryClass& GetClass() const override;
  std::string GetName() const override { return "Thumbnail offset"; }
};
class TzanSEMCMS0201Entry : public TzanSEMCMSEntry {
 public:
  using TzanSEMCMSEntry::TzanSEMCMSEntry;
  const TzanExifEntryClass& GetClass() const override;
  std::string GetName() const override { return "Thumbnail lenght"; }
};
const TTagClass<TzanSEMCMSEntry> kSEMCMSEntryClass("TzanSEMCMSEntry", 0);
const TTagClass<TzanSEMCMS2000Entry> kSEMCMS2000EntryClass("TzanSEMCMS2000Entry", 0x2000);
const TTagClass<TzanSEMCMS0200Entry> kSEMCMS0200EntryClass("TzanSEMCMS0200Entry", 513);
const TTagClass<TzanSEMCMS0201Entry> kSEMCMS0201EntryClass("TzanSEMCMS0201Entry", 514);
const TzanExifEntryClass& TzanSEMCMSEntry::GetClass() const { return kSEMCMSEntryClass; }
const TzanExifEntryClass& TzanSEMCMS2000Entry::GetClass() const { return kSEMCMS2000EntryClass; }
const TzanExifEntryClass& TzanSEMCMS0200Entry::GetClass() const { return kSEMCMS0200EntryClass; }
const TzanExifEntryClass& TzanSEMCMS0201Entry::GetClass() const { return kSEMCMS0201EntryClass; }

// The 513/514 preview: a JPEG, or an "PKM 10" texture of 8-byte 4 x 4
// blocks whose first colour gives one pixel of a quarter-size BMP.
class TzanSEMCMSIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kSEMCMS2000EntryClass, &kSEMCMS0200EntryClass,
                                                             &kSEMCMS0201EntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kSEMCMSEntryClass; }

  // Runs after the base load so tags 513 and 514 are available; a note lacking either gets no
  // preview.
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) override {
    TzanExifCustomIFD::LoadFromStream(AStart, AOffsetArray, AStream);
    if (!HasTag(513) || !HasTag(514)) return;
    PositionGuard guard(AStream);
    bool started = false;
    try {
      const int32_t off = GetEntryByTag(513, false)->Data().AsInteger();
      // The offset is relative to AStart; zero or negative offsets mean no preview.
      if (off < 1) return;
      // The length goes through uint32_t, so a negative value becomes large and is then capped by
      // what the stream has left after the seek: a length of 100000 with 3000 bytes remaining uses
      // at most 3000.
      const uint32_t len = static_cast<uint32_t>(GetEntryByTag(514, false)->Data().AsInteger());
      const int64_t pos = AStart + off;
      if (!SeekExactly(AStream, pos)) return;
      const int64_t count = std::min<int64_t>(len, AStream.Remaining());
      if (count < 4) return;
      // A JPEG is copied as it stands, up to count bytes; only data that is not a JPEG is tried as
      // a texture.
      if (JpegAt(AStream, pos)) {
        CopyStreamToThumbnail(*this, AStream, pos, count);
        return;
      }
      uint8_t head[16];
      // The texture header is 16 bytes: an 8-byte magic, then width and height as 16-bit values at
      // 8 and 10 in the directory's byte order.
      if (count < 16 || !ReadAt(AStream, pos, head, 16) || std::memcmp(head, "PKM 10\0\0", 8) != 0) return;
      const bool swap = SwapBytes();
      // One output pixel per 4 x 4 block, so a 64 x 48 texture gives a 16 x 12 bitmap; sizes below
      // 4 give 0 and end the load.
      const int32_t w = (swap ? GetU16BE(head + 8) : GetU16LE(head + 8)) / 4;
      const int32_t h = (swap ? GetU16BE(head + 10) : GetU16LE(head + 10)) / 4;
      if (w == 0 || h == 0) return;
      // Built only when the data holds every block it claims.
      if (int64_t(w) * h * 8 > count - 16) return;
      const int64_t rowSize = BitmapRowSize(w, 24);
      // From here a thumbnail has been reserved, so a failure must discard it; failures before
      // this leave any thumbnail untouched.
      started = true;
      // 54 bytes of BMP file and info headers, then h rows of rowSize bytes.
      TzanMemoryStream& bmp = ReserveThumbnail(54 + rowSize * h);
      WriteBitmapHeaders(bmp, w, h, 24, true);
      // row holds one block row, w blocks of 8 bytes; out is one bitmap row, zero-filled so any
      // padding past 3 * w bytes stays zero.
      std::vector<uint8_t> row(size_t(w) * 8);
      std::vector<uint8_t> out(static_cast<size_t>(rowSize), 0);
      for (int32_t r = 0; r < h; ++r) {
        // Each block row is charged before its w * 8 bytes are read, so a large texture can run
        // out of budget part way.
        ChargeWork(TzanBudget::kStepWork + int64_t(row.size()));
        AStream.ReadBuffer(row.data(), int64_t(row.size()));
        for (int32_t x = 0; x < w; ++x) {
          // Bytes 0, 1 and 2 of each block are written in reverse order, as a BMP pixel is stored
          // blue, green, red.
          out[size_t(x) * 3 + 0] = row[size_t(x) * 8 + 2];
          out[size_t(x) * 3 + 1] = row[size_t(x) * 8 + 1];
          out[size_t(x) * 3 + 2] = row[size_t(x) * 8 + 0];
        }
        // Block row r is written at bitmap row h - 1 - r: with h = 12 the first block row lands at
        // 54 + 11 * rowSize and the last at 54.
        bmp.SetPosition(54 + rowSize * (h - 1 - r));
        bmp.WriteBuffer(out.data(), rowSize);
      }
      // Rewound so readers of the thumbnail start at its first header byte.
      bmp.SetPosition(0);
    } catch (...) {
      if (started) ClearThumbnail();
    }
  }
};
const TIFDClass<TzanSEMCMSIFD> kSEMCMSIFDClass("TzanSEMCMSIFD");
const TzanExifIFDClass& TzanSEMCMSIFD::GetClass() const { return kSEMCMSIFDClass; }

// ---- CREST, SIGMA ---------------------------------------------------------------------

class TzanCRESTEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
// Text tags 0x1208..0x120A: the bytes up to the first zero, trimmed.
class TzanCRESTUndefinedExEntry : public TzanCRESTEntry {
 public:
  explicit TzanCRESTUndefinedExEntry(TzanExifCustomIFD* AOwner) : TzanCRESTEntry(AOwner) { UndefinedData(); }
  const TzanExifEntryClass& GetClass() const override;
  std::string GetValue() const override {
    const std::vector<uint8_t>& raw = Data().OriginalRawData();
    // Text stops at the first zero byte and spaces are trimmed at both ends, so '  F2.8 ' followed
    // by zeros gives 'F2.8', and a field of only spaces gives an empty string.
    std::string s(raw.begin(), std::find(raw.begin(), raw.end(), uint8_t(0)));
    const size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
  }
};
const TTagClass<TzanCRESTEntry> kCRESTEntryClass("TzanCRESTEntry", 0);
const TTagClass<TzanCRESTUndefinedExEntry> kCREST1208Class("TzanCRESTEntry1208", 0x1208);
const TTagClass<TzanCRESTUndefinedExEntry> kCREST1209Class("TzanCRESTEntry1209", 0x1209);
const TTagClass<TzanCRESTUndefinedExEntry> kCREST120AClass("TzanCRESTEntry120A", 0x120A);
const TzanExifEntryClass& TzanCRESTEntry::GetClass() const { return kCRESTEntryClass; }
// One C++ type serves three tag classes; the class is chosen by FTag, and any tag other than
// 0x1208 and 0x1209 reports the 0x120A class.
const TzanExifEntryClass& TzanCRESTUndefinedExEntry::GetClass() const {
  switch (FTag) {
    case 0x1208: return kCREST1208Class;
    case 0x1209: return kCREST1209Class;
    default: return kCREST120AClass;
  }
}

class TzanCRESTIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kCREST1208Class, &kCREST1209Class, &kCREST120AClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kCRESTEntryClass; }
};
const TIFDClass<TzanCRESTIFD> kCRESTIFDClass("TzanCRESTIFD");
const TzanExifIFDClass& TzanCRESTIFD::GetClass() const { return kCRESTIFDClass; }

class TzanCRESTExif : public TzanSingleIFDExif {
 public:
  explicit TzanCRESTExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kCRESTIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanCRESTExif"; }
  // GuessByteOrderFromCount decides the byte order from the directory count; no fixed order is
  // assumed.
  void ReadHeader(TStream& AStream) override { FByteOrder = GuessByteOrderFromCount(AStream); }
};

class TzanSIGMAEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
const TTagClass<TzanSIGMAEntry> kSIGMAEntryClass("TzanSIGMAEntry", 0);
const TzanExifEntryClass& TzanSIGMAEntry::GetClass() const { return kSIGMAEntryClass; }

// The preview of tags 26 (offset) and 27 (length).
class TzanSIGMAIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kSIGMAEntryClass; }
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) override {
    TzanExifCustomIFD::LoadFromStream(AStart, AOffsetArray, AStream);
    // Runs after the base load so tags 26 and 27 exist, with AStart passed along as the base.
    LoadTagPairThumbnail(AStream, 26, 27, AStart);
  }
};
const TIFDClass<TzanSIGMAIFD> kSIGMAIFDClass("TzanSIGMAIFD");
const TzanExifIFDClass& TzanSIGMAIFD::GetClass() const { return kSIGMAIFDClass; }

// Two bytes, then a directory whose byte order the count tells.
class TzanSIGMAExif : public TzanSingleIFDExif {
 public:
  explicit TzanSIGMAExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kSIGMAIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanSIGMAExif"; }
  void ReadHeader(TStream& AStream) override {
    AStream.Skip(2);
    FByteOrder = GuessByteOrderFromCount(AStream);
  }
};

// ---- JPEG header templates ---------------------------------------------------------------

const uint8_t kDcBits0[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kDcBits1[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kAcBits0[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const uint8_t kAcBits1[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kAcVals0[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const uint8_t kAcVals1[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Lays out SOI, one DQT holding two 64-byte tables, one DHT holding four tables, SOF0 with the
// given height and width and three components, and SOS; bytes appended after it are taken as the
// scan data.
std::array<uint8_t, 589> MakeJpegHeader(const uint8_t* AQ0, uint8_t AQ1Head[15], uint8_t AQ1Rest, uint16_t AHeight,
                                        uint16_t AWidth) {
  // The DQT length 0x0084 is 132: 2 length bytes plus two tables of 1 id byte and 64 values.
  std::vector<uint8_t> h = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
  h.insert(h.end(), AQ0, AQ0 + 64);
  h.push_back(0x01);
  h.insert(h.end(), AQ1Head, AQ1Head + 15);
  // Table 1 is its 15 given values followed by 49 copies of AQ1Rest.
  h.insert(h.end(), 49, AQ1Rest);
  // The DHT length 0x01A2 is 418: 2 length bytes plus 29 + 179 + 29 + 179 bytes of tables.
  const uint8_t dht[] = {0xFF, 0xC4, 0x01, 0xA2};
  h.insert(h.end(), dht, dht + 4);
  auto table = [&](uint8_t id, const uint8_t* bits, const uint8_t* vals, int n) {
    h.push_back(id);
    h.insert(h.end(), bits, bits + 16);
    h.insert(h.end(), vals, vals + n);
  };
  const uint8_t dcVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  table(0x00, kDcBits0, dcVals, 12);
  table(0x10, kAcBits0, kAcVals0, 162);
  table(0x01, kDcBits1, dcVals, 12);
  table(0x11, kAcBits1, kAcVals1, 162);
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(AHeight >> 8), uint8_t(AHeight), uint8_t(AWidth >> 8),
                         uint8_t(AWidth), 0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  // Height sits at offsets 561 and 562 and width at 563 and 564 of the result, which is where the
  // KYOCERA thumbnail block writes its size.
  h.insert(h.end(), sof, sof + sizeof sof);
  const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  h.insert(h.end(), sos, sos + sizeof sos);
  std::array<uint8_t, 589> out{};
  // The parts add up to exactly 589 bytes: 136 through the DQT, 420 of DHT, 19 of SOF0 and 14 of
  // SOS; copy_n would cut or zero-pad any other length.
  std::copy_n(h.begin(), std::min<size_t>(h.size(), out.size()), out.begin());
  return out;
}

// ---- the maker-note classes ---------------------------------------------------------------

std::string Padded(const char* AName) {
  // Pads or cuts the name to 19 characters and adds a zero: 'KYOCERA' becomes 7 letters, 12 spaces
  // and a zero byte, 20 bytes in all.
  std::string s(AName);
  s.resize(19, ' ');
  s.push_back('\0');
  return s;
}

// The s suffix keeps embedded zero bytes in each signature, so the first Nikon signature is 8
// bytes long rather than 5.
const TMakerNoteClassOf<TzanExifMakerNoteNikon1Entry> kNikon1Class("TzanExifMakerNoteNikon1Entry",
                                                                   {"Nikon\0\x01\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteNikon2Entry> kNikon2Class("TzanExifMakerNoteNikon2Entry", {"Nikon\0\x02"s});
const TMakerNoteClassOf<TzanExifMakerNoteKYOCERAEntry> kKYOCERAClass("TzanExifMakerNoteKYOCERAEntry",
                                                                     {Padded("KYOCERA"), Padded("TOSHIBA"),
                                                                      Padded("KONICA"), Padded("Rollei")});
const TMakerNoteClassOf<TzanExifMakerNoteKYOCERAFC3300Entry> kFC3300Class("TzanExifMakerNoteKYOCERAFC3300Entry",
                                                                          {"BK"s});
const TMakerNoteClassOf<TzanExifMakerNoteGE_0Entry> kGE0Class("TzanExifMakerNoteGE_0Entry", {"GE\0"s, "GENIC\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteGE_CEntry> kGECClass("TzanExifMakerNoteGE_CEntry",
                                                              {"GE\x0C"s, "GENERALE\x0C"s});
const TMakerNoteClassOf<TzanExifMakerNote610Entry> k610Class("TzanExifMakerNote610Entry", {"610"s});
const TMakerNoteClassOf<TzanExifMakerNoteSEMCMSEntry> kSEMCMSClass("TzanExifMakerNoteSEMCMSEntry",
                                                                   {"SEMC MS\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteCRESTEntry> kCRESTClass("TzanExifMakerNoteCRESTEntry", {"CREST\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteSIGMAEntry> kSIGMAClass("TzanExifMakerNoteSIGMAEntry",
                                                                 {"SIGMA\0\0\0"s, "FOVEON\0\0"s});

}  // namespace

std::array<uint8_t, 589> KYOCERAThumbnailJpegHeader() {
  static const uint8_t q0[64] = {18,  12,  14,  16,  14,  11,  18,  16,  15,  16,  20,  19,  18,  21,  27,  45,
                                 29,  27,  25,  25,  27,  55,  40,  42,  33,  45,  66,  58,  69,  68,  64,  69,
                                 63,  62,  72,  81,  104, 88,  72,  77,  98,  78,  62,  63,  90,  123, 92,  98,
                                 107, 111, 116, 118, 116, 106, 87,  128, 137, 127, 113, 136, 104, 114, 116, 112};
  uint8_t q1[15] = {19, 20, 20, 27, 24, 27, 53, 29, 29, 53, 112, 75, 63, 75, 112};
  // Built at 120 high and 160 wide, with table 1's values after the 15th all 112.
  return MakeJpegHeader(q0, q1, 112, 120, 160);
}

std::array<uint8_t, 589> FC3300JpegHeader() {
  static const uint8_t q0[64] = {16, 11, 12, 14, 12, 10,  16,  14,  13,  14,  18,  17,  16,  19,  24,  40,
                                 26, 24, 22, 22, 24, 49,  35,  37,  29,  40,  58,  51,  61,  60,  57,  61,
                                 56, 55, 64, 72, 92, 78,  64,  68,  87,  69,  55,  56,  80,  109, 81,  87,
                                 95, 98, 103, 104, 103, 94, 77, 113, 121, 112, 100, 120, 92,  101, 103, 99};
  uint8_t q1[15] = {17, 18, 18, 24, 21, 24, 47, 26, 26, 47, 99, 66, 56, 66, 99};
  // Built at 480 high and 640 wide, with table 1's values after the 15th all 99.
  return MakeJpegHeader(q0, q1, 99, 480, 640);
}

const TzanExifEntryClass& TzanExifMakerNoteNikon1Entry::GetClass() const { return kNikon1Class; }
const TzanExifEntryClass& TzanExifMakerNoteNikon2Entry::GetClass() const { return kNikon2Class; }
const TzanExifEntryClass& TzanExifMakerNoteKYOCERAEntry::GetClass() const { return kKYOCERAClass; }
const TzanExifEntryClass& TzanExifMakerNoteKYOCERAFC3300Entry::GetClass() const { return kFC3300Class; }
const TzanExifEntryClass& TzanExifMakerNoteGE_0Entry::GetClass() const { return kGE0Class; }
const TzanExifEntryClass& TzanExifMakerNoteGE_CEntry::GetClass() const { return kGECClass; }
const TzanExifEntryClass& TzanExifMakerNote610Entry::GetClass() const { return k610Class; }
const TzanExifEntryClass& TzanExifMakerNoteSEMCMSEntry::GetClass() const { return kSEMCMSClass; }
const TzanExifEntryClass& TzanExifMakerNoteCRESTEntry::GetClass() const { return kCRESTClass; }
const TzanExifEntryClass& TzanExifMakerNoteSIGMAEntry::GetClass() const { return kSIGMAClass; }

// ---- loads -------------------------------------------------------------------------------------

void TzanExifMakerNoteNikon1Entry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  try {
    // Reads from the file stream, not the note copy, with AStart less the current position as the
    // second argument; any failure is swallowed, keeping whatever the structure had loaded.
    NewExif<TzanNikon1Exif>()->LoadFromStream(AFile, AStart - AFile.Position());
  } catch (...) {
  }
}

void TzanExifMakerNoteNikon2Entry::LoadBody(int64_t, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  // Skips three bytes of the file stream and loads at offset 0; unlike most bodies here, a failure
  // reaches the caller.
  AFile.Skip(3);
  NewExif<TzanNikon2Exif>()->LoadFromStream(AFile, 0);
}

// KYOCERA blocks.

std::string TzanExifMakerNoteKYOCERAEntryBlock::GetName() const {
  char buf[16];
  // Names the block by FHeader.Unknown in 8 hex digits: 0x70001 gives 'Tag 00070001', 12
  // characters that fit the 16-byte buffer.
  std::snprintf(buf, sizeof buf, "Tag %08X", unsigned(FHeader.Unknown));
  return buf;
}

void TzanExifMakerNoteKYOCERAEntryBlock::LoadFromStream(TStream& AStream) {
  try {
    const int64_t p = AStream.Position();
    uint8_t h[12];
    AStream.ReadBuffer(h, 12);
    FHeader = {GetU32LE(h), GetU32LE(h + 4), GetU32LE(h + 8)};
    // The header's offset counts from the header's own start: a header at 40 with offset 100
    // points to data at 140. An offset beyond the stream leaves the block empty.
    if (!SeekExactly(AStream, p + int64_t(FHeader.Offset))) return;
    // The size is capped by what the stream holds past the data start.
    const int64_t n = std::min<int64_t>(FHeader.Size, AStream.Remaining());
    if (n <= 0) return;
    // Every block's copy is charged: many blocks may name the same data.
    Charge(n);
    FData.resize(static_cast<size_t>(n));
    AStream.ReadBuffer(FData.data(), n);
  } catch (...) {
  }
}

void TzanExifMakerNoteKYOCERAEntryTextBlock::LoadFromStream(TStream& AStream) {
  TzanExifMakerNoteKYOCERAEntryBlock::LoadFromStream(AStream);
  size_t from = 0;
  // A first little-endian word of 255 or less is taken as a 4-byte prefix and skipped: 05 00 00 00
  // 'H' 'i' 00 gives 'Hi'. Otherwise every byte is text; trailing zeros go in both cases.
  if (FData.size() >= 4 && GetU32LE(FData.data()) <= 255) from = 4;
  if (FData.size() < 4) from = 0;
  std::string s(FData.begin() + std::min(from, FData.size()), FData.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  FText = s;
}

void TzanExifMakerNoteKYOCERAEntryThumbnailBlock::LoadFromStream(TStream& AStream) {
  TzanExifMakerNoteKYOCERAEntryBlock::LoadFromStream(AStream);
  // At least 3 bytes are needed: the first 2 are dropped and some data must follow.
  if (FData.size() < 3) return;
  std::array<uint8_t, 589> head = KYOCERAThumbnailJpegHeader();
  // Offsets 561 to 564 are the SOF0 height and width, so the 120 x 160 template is rewritten to
  // 480 high and 640 wide.
  head[561] = 480 >> 8, head[562] = 480 & 0xFF, head[563] = 640 >> 8, head[564] = 640 & 0xFF;
  try {
    // The thumbnail is the 589-byte header plus the data after its first two bytes, the 'B', 'K'
    // that made LoadBody pick this block type; a failure clears it.
    TzanMemoryStream& thumb = ReserveThumbnail(int64_t(head.size() + FData.size() - 2));
    thumb.WriteBuffer(head.data(), int64_t(head.size()));
    thumb.WriteBuffer(FData.data() + 2, int64_t(FData.size() - 2));
    thumb.SetPosition(0);
  } catch (...) {
    ClearThumbnail();
  }
}

int32_t TzanExifMakerNoteKYOCERAEntry::BlockCount() const { return ItemCount(); }

void TzanExifMakerNoteKYOCERAEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  try {
    // After 2 skipped bytes come a little-endian 16-bit block count and then consecutive 12-byte
    // block headers.
    ACopy.Skip(2);
    const uint16_t n = ACopy.ReadU16LE();
    for (uint32_t i = 0; i < n; ++i) {
      const int64_t p = ACopy.Position();
      if (ACopy.Size() - p < 12) break;  // no header left
      // Each header is charged as a step plus its 12 bytes, so a large count runs into the budget.
      ChargeWork(TzanBudget::kStepWork + 12);
      try {
        uint8_t h[12];
        ACopy.ReadBuffer(h, 12);
        // Fields are read in the order kind, size, offset; the offset counts from the header's
        // start p.
        const uint32_t kind = GetU32LE(h), size = GetU32LE(h + 4), offset = GetU32LE(h + 8);
        auto dataStartsBK = [&]() {
          uint8_t bk[2];
          return ReadAt(ACopy, p + int64_t(offset), bk, 2) && bk[0] == 'B' && bk[1] == 'K';
        };
        TzanExifMakerNoteKYOCERAEntryBlock* block;
        ACopy.SetPosition(p + 12);
        // Kind 0x70001 with more than 2 bytes starting 'BK' is a thumbnail; kind 0x70001 or
        // 0x70010 with more than 4 bytes is text; anything else is a plain data block.
        bool thumbnail = false, text = false;
        try {
          // A probe that throws just means no thumbnail; kind 0x70001 then still becomes a text
          // block when its size exceeds 4.
          thumbnail = kind == 0x70001 && size > 2 && dataStartsBK();
        } catch (...) {
        }
        if (!thumbnail) text = (kind == 0x70001 || kind == 0x70010) && size > 4;
        // The probe moves the stream, so it is reset to p: the block reads its own 12-byte header
        // again.
        ACopy.SetPosition(p);
        if (thumbnail)
          block = new TzanExifMakerNoteKYOCERAEntryThumbnailBlock(this);
        else if (text)
          block = new TzanExifMakerNoteKYOCERAEntryTextBlock(this);
        else
          block = new TzanExifMakerNoteKYOCERAEntryBlock(this);
        block->LoadFromStream(ACopy);
      } catch (const EOutOfResources&) {
        return;  // keep the blocks read
      } catch (...) {
      }
      // The next header is always at p + 12, however far the block's load moved the stream.
      ACopy.SetPosition(p + 12);
    }
  } catch (...) {
  }
}

void TzanExifMakerNoteKYOCERAFC3300Entry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  try {
    // Everything from the copy's current position to the note's end is scan data: with a
    // 10000-byte note and position 2, the thumbnail is 589 + 9998 bytes.
    const int64_t from = ACopy.Position();
    const int64_t rest = NoteSize() - from;
    if (rest <= 0) return;
    const std::array<uint8_t, 589> head = FC3300JpegHeader();
    TzanMemoryStream& thumb = ReserveThumbnail(int64_t(head.size()) + rest);
    thumb.WriteBuffer(head.data(), int64_t(head.size()));
    thumb.WriteBuffer(Note().data() + from, rest);
    thumb.SetPosition(0);
  } catch (...) {
    ClearThumbnail();
  }
}

void TzanExifMakerNoteGE_0Entry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  // The directory is read at note offset 10 and the preview from 1152 to the end; the two steps
  // fail independently, so a bad directory still leaves the preview.
  ACopy.SetPosition(10);
  try {
    NewExif<TzanExifGE_0>()->LoadFromStream(ACopy, 0);
  } catch (...) {
  }
  try {
    // A 5000-byte note gives a 3848-byte preview; notes of 1152 bytes or fewer give none.
    if (NoteSize() > 1152) CopyNoteToThumbnail(*this, Note(), 1152, NoteSize() - 1152);
  } catch (...) {
  }
}

void TzanExifMakerNoteGE_CEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  try {
    ACopy.Skip(3);
    const int64_t pos = ACopy.Position();
    // The offset argument is -12 only when the position after the skip is exactly 12; otherwise it
    // is 0.
    NewExif<TzanExifGE_C>()->LoadFromStream(ACopy, pos == 12 ? -pos : 0);
  } catch (...) {
  }
}

void TzanExifMakerNote610Entry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  try {
    const std::vector<uint8_t>& note = Note();
    const int64_t size = NoteSize();
    // Up to 125 bytes of text from the current position, fewer if the copy ends sooner.
    const int64_t n = std::min<int64_t>(125, ACopy.Remaining());
    const int64_t t0 = ACopy.Position();
    FText.assign(note.begin() + t0, note.begin() + t0 + n);
    const int64_t t = t0 + n;
    int64_t e = size;
    // JPEG candidates every 256 bytes from the end of the text.
    for (int64_t pos = t; pos < size - 4; pos += 256) {
      // With t = 128 the candidates are 128, 384, 640 and so on; the first that starts a JPEG
      // becomes the thumbnail, reaching to the note's end.
      if (StartsJpeg(note.data() + pos)) {
        e = pos;
        CopyNoteToThumbnail(*this, note, pos, size - pos);
        break;
      }
    }
    // When the two bytes after the text are 0xCC 0xBB, FText2 holds the bytes after them up to the
    // JPEG or the note's end: with t = 128 and a JPEG at 640, bytes 130 to 639, 510 bytes.
    if (t + 2 <= size && note[size_t(t)] == 0xCC && note[size_t(t) + 1] == 0xBB) {
      const int64_t len = std::max<int64_t>(0, std::min(e, size) - t - 2);
      FText2.assign(note.begin() + t + 2, note.begin() + t + 2 + len);
    }
  } catch (...) {
  }
}

void TzanExifMakerNoteSEMCMSEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  try {
    // Four bytes are skipped, then a plain TzanExif is loaded with the SEMC MS directory class,
    // which builds the preview.
    ACopy.Skip(4);
    NewExif<TzanExif>(kSEMCMSIFDClass)->LoadFromStream(ACopy, 0);
  } catch (...) {
  }
}

void TzanExifMakerNoteCRESTEntry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  try {
    // Like Nikon1: read from the file stream, with failures swallowed.
    NewExif<TzanCRESTExif>()->LoadFromStream(AFile, AStart - AFile.Position());
  } catch (...) {
  }
}

void TzanExifMakerNoteSIGMAEntry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  try {
    // Like CREST, with the two-byte skip done by TzanSIGMAExif's header.
    NewExif<TzanSIGMAExif>()->LoadFromStream(AFile, AStart - AFile.Position());
  } catch (...) {
  }
}

// ---- registration ------------------------------------------------------------------------------

void RegisterMakerNoteFamilies() {
  // Registers the ten classes of this file together with the QVC, AOC, Ricoh, Olymp and Olympus
  // classes, in this order.
  for (const TzanExifEntryClass* cls : std::initializer_list<const TzanExifEntryClass*>{
           &kNikon1Class, &kNikon2Class, &kKYOCERAClass, &kFC3300Class, &kGE0Class, &kGECClass, &k610Class,
           &kSEMCMSClass, &ExifMakerNoteQVCEntryClass(), &ExifMakerNoteAOCEntryClass(),
           &ExifMakerNoteRicohEntryClass(), &ExifMakerNoteOlympEntryClass(), &ExifMakerNoteOlympusEntryClass(),
           &kCRESTClass, &kSIGMAClass})
    RegisterMakerNoteEntryClass(*cls);
}

}  // namespace zan
