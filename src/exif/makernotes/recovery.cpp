#include "exif/makernotes/recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meta/utils.h"

namespace zan {

using namespace std::string_literals;

namespace {

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// ---- QVC ------------------------------------------------------------------------------

class TzanQVCEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};

// Tag 0x2000 of QVC and AOC notes: a value that is a JPEG is the preview.
template <class Base>
class TzanJpegValueEntry : public Base {
 public:
  using Base::Base;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    Base::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
    const std::vector<uint8_t>& raw = this->Data().OriginalRawData();
    if (raw.size() > 4 && StartsJpeg(raw.data())) {
      TzanMemoryStream& thumb = this->ReserveThumbnail(int64_t(raw.size()));
      thumb.WriteBuffer(raw.data(), int64_t(raw.size()));
      thumb.SetPosition(0);
    }
  }
};

class TzanQVC2000Entry : public TzanJpegValueEntry<TzanQVCEntry> {
 public:
  using TzanJpegValueEntry::TzanJpegValueEntry;
  const TzanExifEntryClass& GetClass() const override;
};

const TTagClass<TzanQVCEntry> kQVCEntryClass("TzanQVCEntry", 0);
const TTagClass<TzanQVC2000Entry> kQVC2000EntryClass("TzanQVC2000Entry", 0x2000);
const TzanExifEntryClass& TzanQVCEntry::GetClass() const { return kQVCEntryClass; }
const TzanExifEntryClass& TzanQVC2000Entry::GetClass() const { return kQVC2000EntryClass; }

class TzanQVCIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kQVC2000EntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kQVCEntryClass; }
};
const TIFDClass<TzanQVCIFD> kQVCIFDClass("TzanQVCIFD");
const TzanExifIFDClass& TzanQVCIFD::GetClass() const { return kQVCIFDClass; }

// No header, big-endian, one directory, IFD0 only.
class TzanQVCExif : public TzanSingleIFDExif {
 public:
  explicit TzanQVCExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kQVCIFDClass, AOwner) {
    FOnlyIFD0 = true;
    FByteOrder = kExifBigEndian;
  }
  const char* ClassName() const override { return "TzanQVCExif"; }
  void ReadHeader(TStream&) override { FByteOrder = kExifBigEndian; }
};

// ---- AOC -------------------------------------------------------------------------------

class TzanAOCEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};
class TzanAOC2000Entry : public TzanJpegValueEntry<TzanAOCEntry> {
 public:
  using TzanJpegValueEntry::TzanJpegValueEntry;
  const TzanExifEntryClass& GetClass() const override;
};
const TTagClass<TzanAOCEntry> kAOCEntryClass("TzanAOCEntry", 0);
const TTagClass<TzanAOC2000Entry> kAOC2000EntryClass("TzanAOC2000Entry", 0x2000);
const TzanExifEntryClass& TzanAOCEntry::GetClass() const { return kAOCEntryClass; }
const TzanExifEntryClass& TzanAOC2000Entry::GetClass() const { return kAOC2000EntryClass; }

class TzanAOCIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kAOC2000EntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kAOCEntryClass; }

  // The entries, then the preview of tags 4 (offset) and 3 (length), taken
  // without a content test unless the 0x2000 entry already holds it.
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) override {
    TzanExifCustomIFD::LoadFromStream(AStart, AOffsetArray, AStream);
    TzanExifEntry* offEntry = GetEntryByTag(4, false);
    TzanExifEntry* lenEntry = GetEntryByTag(3, false);
    if (offEntry == nullptr || lenEntry == nullptr) return;
    try {
      const int32_t off = offEntry->Data().AsInteger();
      if (off == 0) return;
      for (int32_t i = 0; i < EntryCount(); ++i)
        if (&GetEntry(i)->GetClass() == &kAOC2000EntryClass && int64_t(GetEntry(i)->FOffset) == int64_t(off)) return;
      const int32_t len = lenEntry->Data().AsInteger();
      const int64_t pos = AStart + off;
      if (pos < 0) return;
      const int64_t remaining = std::max<int64_t>(AStream.Size() - pos, 0);
      const int64_t count = (len != 0 && len > 0 && len <= remaining) ? len : remaining;
      if (count > 3) CopyStreamToThumbnail(*this, AStream, pos, count);
    } catch (...) {
    }
  }
};
const TIFDClass<TzanAOCIFD> kAOCIFDClass("TzanAOCIFD");
const TzanExifIFDClass& TzanAOCIFD::GetClass() const { return kAOCIFDClass; }

// A byte-order mark, or two other bytes and the count guess; the directory
// follows either way.
class TzanAOCExif : public TzanSingleIFDExif {
 public:
  explicit TzanAOCExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kAOCIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanAOCExif"; }
  void ReadHeader(TStream& AStream) override {
    FByteOrder = AStream.ReadU16LE();
    if (FByteOrder != kExifLittleEndian && FByteOrder != kExifBigEndian) FByteOrder = GuessByteOrderFromCount(AStream);
  }
};

// ---- Ricoh -----------------------------------------------------------------------------

const TTagClass<TzanRicohEntry> kRicohEntryClass("TzanRicohEntry", 0);
const TTagClass<TzanRicohImageInfoEntry> kRicohImageInfoEntryClass("TzanRicohImageInfoEntry", 0x1001);
const TTagClass<TzanRicohPrintIMEntry> kRicohPrintIMEntryClass("TzanRicohPrintIMEntry", 0x0E00);

class TzanRicohIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kRicohPrintIMEntryClass, &kRicohImageInfoEntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kRicohEntryClass; }
};
const TIFDClass<TzanRicohIFD> kRicohIFDClass("TzanRicohIFD");
const TzanExifIFDClass& TzanRicohIFD::GetClass() const { return kRicohIFDClass; }

// ---- Olympus ---------------------------------------------------------------------------

class TzanOlympEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  virtual void LoadSubDirectory(TzanExifOffsetArray&, TStream&, int64_t) {}
};
class TzanOlympUndefinedEntry : public TzanOlympEntry {
 public:
  explicit TzanOlympUndefinedEntry(TzanExifCustomIFD* AOwner) : TzanOlympEntry(AOwner) { UndefinedData(); }
};
class TzanOlympCameraIDEntry : public TzanOlympUndefinedEntry {
 public:
  using TzanOlympUndefinedEntry::TzanOlympUndefinedEntry;
  const TzanExifEntryClass& GetClass() const override;
  // The bytes up to the first zero byte, without surrounding spaces.
  std::string GetValue() const override {
    const std::vector<uint8_t>& raw = Data().OriginalRawData();
    std::string s(raw.begin(), std::find(raw.begin(), raw.end(), uint8_t(0)));
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
  }
};
class TzanOlympFocusInfoEntry : public TzanOlympUndefinedEntry {
 public:
  using TzanOlympUndefinedEntry::TzanOlympUndefinedEntry;
  const TzanExifEntryClass& GetClass() const override;
};
class TzanOlympPrintIMEntry : public TzanOlympUndefinedEntry {
 public:
  using TzanOlympUndefinedEntry::TzanOlympUndefinedEntry;
  const TzanExifEntryClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    try {
      TzanOlympUndefinedEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
      const std::vector<uint8_t>& raw = Data().OriginalRawData();
      TReadOnlyMemoryStream s(raw.data(), raw.size());
      if (TzanPrintIM::IsPrintIM(s)) (new TzanPrintIM(this))->LoadFromStream(s);
    } catch (...) {
    }
  }
};

// The sub-directory of tag 0x2020; its post-load pass takes the 0x0101 /
// 0x0102 preview counted from where the pass is called (the TIFF header).
class TzanOlympCameraSettingsEntryIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  void PostLoadFromStream(int64_t AStart, TStream& AStream) override {
    const int64_t base = AStream.Position();
    TzanExifCustomIFD::PostLoadFromStream(AStart, AStream);
    LoadTagPairThumbnail(AStream, 0x0101, 0x0102, base);
  }
};
const TIFDClass<TzanOlympCameraSettingsEntryIFD> kOlympCameraSettingsIFDClass("TzanOlympCameraSettingsEntryIFD");
const TzanExifIFDClass& TzanOlympCameraSettingsEntryIFD::GetClass() const { return kOlympCameraSettingsIFDClass; }

class TzanOlympCameraSettingsEntry : public TzanOlympEntry {
 public:
  using TzanOlympEntry::TzanOlympEntry;
  const TzanExifEntryClass& GetClass() const override;
  void LoadSubDirectory(TzanExifOffsetArray& AOffsetArray, TStream& AStream, int64_t AStart) override {
    PositionGuard guard(AStream);
    if (!SeekExactly(AStream, AStart + int64_t(FOffset))) return;
    kOlympCameraSettingsIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
  }
};

const TTagClass<TzanOlympEntry> kOlympEntryClass("TzanOlympEntry", 0);
const TTagClass<TzanOlympCameraIDEntry> kOlympCameraIDEntryClass("TzanOlympCameraIDEntry", 0x0209);
const TTagClass<TzanOlympCameraSettingsEntry> kOlympCameraSettingsEntryClass("TzanOlympCameraSettingsEntry",
                                                                             0x2020);
const TTagClass<TzanOlympFocusInfoEntry> kOlympFocusInfoEntryClass("TzanOlympFocusInfoEntry", 0x2050);
const TTagClass<TzanOlympPrintIMEntry> kOlympPrintIMEntryClass("TzanOlympPrintIMEntry", 0x0E00);
const TzanExifEntryClass& TzanOlympEntry::GetClass() const { return kOlympEntryClass; }
const TzanExifEntryClass& TzanOlympCameraIDEntry::GetClass() const { return kOlympCameraIDEntryClass; }
const TzanExifEntryClass& TzanOlympCameraSettingsEntry::GetClass() const { return kOlympCameraSettingsEntryClass; }
const TzanExifEntryClass& TzanOlympFocusInfoEntry::GetClass() const { return kOlympFocusInfoEntryClass; }
const TzanExifEntryClass& TzanOlympPrintIMEntry::GetClass() const { return kOlympPrintIMEntryClass; }

// Both forms' directory: its post-load pass takes the 0x0F04 / 0x0F05
// preview counted from the AStart of the pass (the JPEG file's start).
class TzanOlympIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{
        &kOlympCameraIDEntryClass, &kOlympCameraSettingsEntryClass, &kOlympFocusInfoEntryClass,
        &kOlympPrintIMEntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kOlympEntryClass; }
  void PostLoadFromStream(int64_t AStart, TStream& AStream) override {
    TzanExifCustomIFD::PostLoadFromStream(AStart, AStream);
    LoadTagPairThumbnail(AStream, 0x0F04, 0x0F05, AStart);
  }
};
const TIFDClass<TzanOlympIFD> kOlympIFDClass("TzanOlympIFD");
const TzanExifIFDClass& TzanOlympIFD::GetClass() const { return kOlympIFDClass; }

class TzanOlympExif : public TzanSingleIFDExif {
 public:
  explicit TzanOlympExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kOlympIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanOlympExif"; }
  void ReadHeader(TStream& AStream) override {
    FUnknown = AStream.ReadU16LE();
    FByteOrder = GuessByteOrderFromCount(AStream);
  }
  uint16_t FUnknown = 0;
};

class TzanOlympusExif : public TzanSingleIFDExif {
 public:
  explicit TzanOlympusExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kOlympIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanOlympusExif"; }
  void ReadHeader(TStream& AStream) override {
    FByteOrder = AStream.ReadU16LE();
    FUnknown = AStream.ReadU16LE();
  }
  uint16_t FUnknown = 0;
};

// The camera-name prefixes the first Olympus form expects at its camera ID.
const std::string kCameraPrefixes[] = {"OLYMPUS "s,      "ACER\0\0\0\0"s, "PREMIER "s,
                                       "DIGITAL "s,      "PENTAX I"s,     "Ricoh Co"s,
                                       "PIONEER "s,      "Digital "s,     "EPSON DI"s};

bool IsCameraPrefix(const uint8_t* p) {
  for (const std::string& prefix : kCameraPrefixes)
    if (std::memcmp(p, prefix.data(), 8) == 0) return true;
  return false;
}

// ---- the maker-note classes ---------------------------------------------------------------

const TMakerNoteClassOf<TzanExifMakerNoteQVCEntry> kQVCClass("TzanExifMakerNoteQVCEntry", {"QVC\0"s, "DCI\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteAOCEntry> kAOCClass("TzanExifMakerNoteAOCEntry", {"AOC\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteRicohEntry> kRicohClass("TzanExifMakerNoteRicohEntry", {"Ricoh"s, "RICOH"s});
const TMakerNoteClassOf<TzanExifMakerNoteOlympEntry> kOlympClass("TzanExifMakerNoteOlympEntry",
                                                                 {"OLYMP\0"s, "CAMER\0"s, "EPSON\0"s});
const TMakerNoteClassOf<TzanExifMakerNoteOlympusEntry> kOlympusClass("TzanExifMakerNoteOlympusEntry",
                                                                     {"OLYMPUS\0"s});

}  // namespace

const TzanExifEntryClass& ExifMakerNoteQVCEntryClass() { return kQVCClass; }
const TzanExifEntryClass& ExifMakerNoteAOCEntryClass() { return kAOCClass; }
const TzanExifEntryClass& ExifMakerNoteRicohEntryClass() { return kRicohClass; }
const TzanExifEntryClass& ExifMakerNoteOlympEntryClass() { return kOlympClass; }
const TzanExifEntryClass& ExifMakerNoteOlympusEntryClass() { return kOlympusClass; }

const TzanExifEntryClass& TzanExifMakerNoteQVCEntry::GetClass() const { return kQVCClass; }
const TzanExifEntryClass& TzanExifMakerNoteAOCEntry::GetClass() const { return kAOCClass; }
const TzanExifEntryClass& TzanExifMakerNoteRicohEntry::GetClass() const { return kRicohClass; }
const TzanExifEntryClass& TzanExifMakerNoteOlympEntry::GetClass() const { return kOlympClass; }
const TzanExifEntryClass& TzanExifMakerNoteOlympusEntry::GetClass() const { return kOlympusClass; }

// ---- shared pieces ------------------------------------------------------------------------

void TzanSingleIFDExif::LoadIFDs(TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                 const TzanExifIFDClass& AIFDClass, int64_t AStart) {
  Clear();
  AOffsetArray.Add(static_cast<uint32_t>(AStream.Position() - AStart));
  AIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
}

TzanExifByteOrder GuessByteOrderFromCount(TStream& AStream) {
  PositionGuard guard(AStream);
  const uint16_t v = AStream.ReadU16LE();
  return Swap16(v) < v ? kExifBigEndian : kExifLittleEndian;
}

// ---- PrintIM ------------------------------------------------------------------------------

std::string TzanPrintIMItem::GetName() const {
  static const char* const kNames[] = {"PIM Contrast", "PIM Brightness", "PIM Color balance", "PIM Saturation",
                                       "PIM Sharpness"};
  if (FTag >= 9 && FTag <= 13) return kNames[FTag - 9];
  char buf[16];
  std::snprintf(buf, sizeof buf, "Tag %04X", unsigned(FTag));
  return buf;
}

std::string TzanPrintIMItem::GetValue() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", unsigned(FData));
  return buf;
}

bool TzanPrintIM::IsPrintIM(TStream& AStream) {
  PositionGuard guard(AStream);
  char b[8];
  try {
    if (AStream.Read(b, 8) != 8) return false;
  } catch (...) {
    return false;
  }
  return std::memcmp(b, "PrintIM\0", 8) == 0;
}

void TzanPrintIM::LoadFromStream(TStream& AStream) {
  Clear();
  FVersion.clear();
  FSwapBytes = false;
  AStream.Skip(8);
  for (;;) {
    const uint8_t c = AStream.ReadU8();
    if (c == 0) break;
    FVersion += char(c);
  }
  AStream.Skip(1);
  uint16_t n = AStream.ReadU16LE();
  if (Swap16(n) < n) {
    FSwapBytes = true;
    n = Swap16(n);
  }
  // Only as many items as the block holds.
  const int64_t fit = AStream.Remaining() / 6;
  for (int64_t i = 0; i < std::min<int64_t>(n, fit); ++i) {
    TzanPrintIMItem* item;
    try {
      item = new TzanPrintIMItem(this);
    } catch (const EOutOfResources&) {
      return;  // keep what was read
    }
    item->FTag = FSwapBytes ? AStream.ReadU16BE() : AStream.ReadU16LE();
    item->FData = FSwapBytes ? AStream.ReadU32BE() : AStream.ReadU32LE();
  }
}

// ---- Ricoh --------------------------------------------------------------------------------

TzanRicohExif::TzanRicohExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kRicohIFDClass, AOwner) {}

void TzanRicohExif::ReadHeader(TStream& AStream) { FByteOrder = GuessByteOrderFromCount(AStream); }

std::string TzanRicohExif::GetSignature(int32_t AIndex) {
  return AIndex == 0 ? "Ricoh" : AIndex == 1 ? "RICOH" : "";
}

const TzanExifEntryClass& TzanRicohEntry::GetClass() const { return kRicohEntryClass; }
const TzanExifEntryClass& TzanRicohImageInfoEntry::GetClass() const { return kRicohImageInfoEntryClass; }
const TzanExifEntryClass& TzanRicohPrintIMEntry::GetClass() const { return kRicohPrintIMEntryClass; }

void TzanRicohImageInfoEntry::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                             uint32_t ACount) {
  TzanRicohEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
  const std::vector<uint8_t>& raw = Data().OriginalRawData();
  const bool swap = SwapBytes();
  auto at16 = [&](size_t i) { return swap ? GetU16BE(raw.data() + i) : GetU16LE(raw.data() + i); };
  if (raw.size() < 30) return;
  FThumbnailOffset = at16(28);
  if (raw.size() < 32) return;
  FThumbnailSize = at16(30);
  try {
    PositionGuard guard(AStream);
    int64_t pos = AStart + FThumbnailOffset;
    // Some cameras point 12 bytes past the preview's start.
    if (pos > 2 && !JpegAt(AStream, pos) && JpegAt(AStream, pos - 12)) {
      FThumbnailOffset -= 12;
      pos -= 12;
    }
    if (!SeekExactly(AStream, pos)) return;
    FThumbnailSize = static_cast<int32_t>(std::min<int64_t>(FThumbnailSize, AStream.Remaining()));
    if (FThumbnailSize < 1) return;
    CopyStreamToThumbnail(*this, AStream, pos, FThumbnailSize);
  } catch (...) {
  }
}

void TzanRicohPrintIMEntry::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                           uint32_t ACount) {
  FPrintIM = nullptr;
  TzanRicohEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
  const std::vector<uint8_t>& raw = Data().OriginalRawData();
  TReadOnlyMemoryStream s(raw.data(), raw.size());
  if (!TzanPrintIM::IsPrintIM(s)) return;
  FPrintIM = new TzanPrintIM(this);
  FPrintIM->LoadFromStream(s);
}

void TzanExifMakerNoteRicohEntry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  AFile.Skip(3);
  int64_t b = AFile.Position();
  int64_t a = AStart - b;
  try {
    NewExif<TzanRicohExif>()->LoadFromStream(AFile, a);
  } catch (...) {
  }
  // A first entry with a type number above 20: the directory is taken to
  // start 2 bytes later. The first structure stays beside the new one.
  try {
    if (FExif != nullptr && FExif->IFDCount() > 0 && FExif->GetIFD(0)->EntryCount() > 0 &&
        FExif->GetIFD(0)->GetEntry(0)->Type_() > 20) {
      b += 2;
      a = AStart - b;
      FExif = nullptr;  // the first structure stays a child
      auto* second = new TzanRicohExif(this);
      FExif = second;
      if (SeekExactly(AFile, b)) second->LoadFromStream(AFile, a);
    }
  } catch (...) {
  }
  // The "[Ric" block named by tag 0x2001 must be where its offset points.
  try {
    TzanExifEntry* ric = FExif != nullptr && FExif->IFDCount() > 0 ? FExif->GetIFD(0)->GetEntryByTag(0x2001, false)
                                                                    : nullptr;
    if (ric != nullptr && &ric->GetClass() == &kRicohEntryClass) {
      const int64_t c = static_cast<int32_t>(ric->FOffset);
      if (c < 1) return;
      uint8_t got[4];
      if (!(ReadAt(AFile, AStart + c, got, 4) && std::memcmp(got, "[Ric", 4) == 0)) {
        const int64_t m = FindInNote(Note(), "[Ric", 4, 0, 4);
        if (m >= 0 && SeekExactly(AFile, b)) {
          FExif->Clear();
          FExif->LoadFromStream(AFile, m + int64_t(FOffset) + a - c);
        }
      }
    }
  } catch (...) {
  }
  // An image-info entry without an offset: the first JPEG in the note.
  try {
    TzanExifEntry* info = FExif != nullptr && FExif->IFDCount() > 0 ? FExif->GetIFD(0)->GetEntryByTag(0x1001, false)
                                                                     : nullptr;
    if (auto* ii = dynamic_cast<TzanRicohImageInfoEntry*>(info); ii != nullptr && ii->FThumbnailOffset == 0) {
      const int64_t m = FindJpegInNote(Note());
      if (m >= 0) CopyNoteToThumbnail(*ii, Note(), m, NoteSize() - m);
    }
  } catch (...) {
  }
}

// ---- QVC ----------------------------------------------------------------------------------

void TzanExifMakerNoteQVCEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  ACopy.Skip(2);
  const int64_t p = ACopy.Position();
  // Offsets count from the enclosing start; in the copy, a structure offset
  // X lies at X - FOffset.
  try {
    NewExif<TzanQVCExif>()->LoadFromStream(ACopy, -(p + int64_t(FOffset)));
  } catch (...) {
  }
  try {
    if (FExif != nullptr && FExif->IFDCount() > 0) {
      TzanExifEntry* e = FExif->GetIFD(0)->GetEntryByTag(0x2000, false);
      const std::vector<uint8_t>* raw = e != nullptr ? &e->Data().OriginalRawData() : nullptr;
      if (raw != nullptr && raw->size() >= 5 && StartsJpeg(raw->data())) return;
    }
  } catch (...) {
  }
  try {
    const int64_t m = FindJpegInNote(Note());
    if (m < 0) return;
    if (FExif == nullptr) NewExif<TzanQVCExif>();
    if (FExif->IFDCount() == 0) FExif->AddIFD();
    TzanExifCustomIFD* ifd0 = FExif->GetIFD(0);
    if (TzanExifEntry* e = ifd0->GetEntryByTag(0x2000, false)) {
      const int64_t q = e->FOffset;
      ACopy.SetPosition(p);
      FExif->Clear();
      FExif->LoadFromStream(ACopy, -(p + int64_t(FOffset)) + m + int64_t(FOffset) - q);
    } else {
      CopyNoteToThumbnail(*ifd0, Note(), m, NoteSize() - m);
    }
  } catch (...) {
  }
}

// ---- AOC ----------------------------------------------------------------------------------

void TzanExifMakerNoteAOCEntry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  const int64_t q = AFile.Position();
  const int64_t a = AStart - q;
  try {
    NewExif<TzanAOCExif>()->LoadFromStream(AFile, a);
  } catch (...) {
  }
  try {
    if (FExif != nullptr && FExif->IFDCount() > 0) {
      if (TzanExifEntry* e = FExif->GetIFD(0)->GetEntryByTag(4, false)) {
        const int32_t v = e->Data().AsInteger();
        if (v < 1) return;
        if (JpegAt(AFile, AStart + v)) return;
      }
    }
  } catch (...) {
  }
  try {
    const int64_t m = FindJpegInNote(Note());
    if (m < 0) return;
    if (FExif == nullptr) NewExif<TzanAOCExif>();
    if (FExif->IFDCount() == 0) FExif->AddIFD();
    TzanExifCustomIFD* ifd0 = FExif->GetIFD(0);
    if (TzanExifEntry* e = ifd0->GetEntryByTag(4, false)) {
      const int64_t v = e->Data().AsInteger();
      if (!SeekExactly(AFile, q)) return;
      FExif->Clear();
      FExif->LoadFromStream(AFile, m + int64_t(FOffset) + a - v);
    } else {
      CopyNoteToThumbnail(*ifd0, Note(), m, NoteSize() - m);
    }
  } catch (...) {
  }
}

// ---- Olympus ------------------------------------------------------------------------------

void TzanExifMakerNoteOlympEntry::LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile,
                                           TStream&) {
  const int64_t q = AFile.Position();
  try {
    NewExif<TzanOlympExif>()->LoadFromStream(AFile, -(q - AStart));
  } catch (...) {
  }
  try {
    TzanExifEntry* id = FExif != nullptr && FExif->IFDCount() > 0 ? FExif->GetIFD(0)->GetEntryByTag(0x0209, false)
                                                                   : nullptr;
    if (dynamic_cast<TzanOlympEntry*>(id) != nullptr) {
      const int64_t c = static_cast<int32_t>(id->FOffset);
      if (c < 1) return;
      uint8_t got[8];
      if (!(ReadAt(AFile, AStart + c, got, 8) && IsCameraPrefix(got))) {
        int64_t m = -1;
        const std::vector<uint8_t>& note = Note();
        for (size_t i = 0; i + 8 <= note.size(); ++i)
          if (IsCameraPrefix(note.data() + i)) {
            m = static_cast<int64_t>(i);
            break;
          }
        if (m < 0) {
          FreeExif();
        } else if (SeekExactly(AFile, q)) {
          FExif->Clear();
          FExif->LoadFromStream(AFile, m + int64_t(FOffset) - c - (q - AStart));
        }
      }
    }
  } catch (...) {
  }
  if (FExif == nullptr) return;
  for (int32_t d = FExif->IFDCount() - 1; d >= 0; --d) {
    TzanExifCustomIFD* ifd = FExif->GetIFD(d);
    for (int32_t i = ifd->EntryCount() - 1; i >= 0; --i) {
      if (auto* e = dynamic_cast<TzanOlympEntry*>(ifd->GetEntry(i))) {
        try {
          e->LoadSubDirectory(AOffsetArray, AFile, AStart);
        } catch (...) {
        }
      }
    }
  }
}

void TzanExifMakerNoteOlympusEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  // Offsets count from the note's own first byte, 8 bytes before the
  // position after the signature, wherever the note lies.
  try {
    NewExif<TzanOlympusExif>()->LoadFromStream(AFile, -8);
  } catch (...) {
  }
}

}  // namespace zan
