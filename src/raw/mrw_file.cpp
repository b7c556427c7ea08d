// MRW: Minolta's raw files. "\0MRM" and the big-endian length of the blocks
// that follow, each a four-byte name and a big-endian length: "\0PRD"
// (picture dimensions), "\0WBG" (white balance), "\0RIF" (requested image
// format), "\0TTW" (a TIFF structure), "\0PAD"; the sensor data comes after
// them. The TIFF block's offsets count from its own first byte; its maker
// note (an IFD in the TIFF's byte order, without a header) names a preview
// by offset (0x0088) and length (0x0089), or holds one (0x0081).
#include <cstring>

#include "exif/exif_ex.h"
#include "exif/tiff_file.h"
#include "meta/hooks.h"
#include "meta/utils.h"
#include "raw/raw_files.h"
#include "raw/raw_preview.h"

namespace zan {

namespace {

constexpr TzanExifTag kTagExifIFD = 34665;
constexpr TzanExifTag kTagMinoltaPreviewData = 0x0081;
constexpr TzanExifTag kTagMinoltaPreviewStart = 0x0088;
constexpr TzanExifTag kTagMinoltaPreviewLength = 0x0089;
constexpr int64_t kBlockWork = 64;

class TzanMrwFileClass : public TFileClassOf<TzanMrwFile> {
 public:
  const char* ClassName() const override { return "TzanMrwFile"; }
  std::string GetSignature() const override { return std::string("\0MRM", 4); }
};
const TzanMrwFileClass kMrwFileClass;

// An entry whose value is a JPEG: the value becomes the entry's preview.
class TzanMinoltaPreviewDataEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  std::string GetName() const override { return "PreviewImage"; }
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    TzanExifEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
    const std::vector<uint8_t>& value = Data().OriginalRawData();
    if (value.size() < 4 || value[0] != 0xFF || value[1] != 0xD8 || value[2] != 0xFF) return;
    try {
      ReserveThumbnail(int64_t(value.size())).WriteBuffer(value.data(), int64_t(value.size()));
    } catch (...) {
      ClearThumbnail();
    }
  }
};
class TzanMinoltaPreviewDataEntryClass : public TExifEntryClassOf<TzanMinoltaPreviewDataEntry> {
 public:
  const char* ClassName() const override { return "TzanMinoltaPreviewDataEntry"; }
  TzanExifTag GetTag() const override { return kTagMinoltaPreviewData; }
};
const TzanMinoltaPreviewDataEntryClass kMinoltaPreviewDataEntryClass;
const TzanExifEntryClass& TzanMinoltaPreviewDataEntry::GetClass() const { return kMinoltaPreviewDataEntryClass; }

// The maker note's directory: its preview by offset and length, counted
// from the TIFF block's start.
class TzanMinoltaNoteIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> classes{&kMinoltaPreviewDataEntryClass};
    return &classes;
  }
  std::string GetName() const override { return "MakerNoteMinolta"; }
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) override {
    TzanExifCustomIFD::LoadFromStream(AStart, AOffsetArray, AStream);
    LoadTagPairThumbnail(AStream, kTagMinoltaPreviewStart, kTagMinoltaPreviewLength, AStart);
  }
};
class TzanMinoltaNoteIFDClass : public TExifIFDClassOf<TzanMinoltaNoteIFD> {
 public:
  const char* ClassName() const override { return "TzanMinoltaNoteIFD"; }
};
const TzanMinoltaNoteIFDClass kMinoltaNoteIFDClass;
const TzanExifIFDClass& TzanMinoltaNoteIFD::GetClass() const { return kMinoltaNoteIFDClass; }

// Maker notes are not looked for by the TIFF reader while it lives.
struct MakerNotesOff {
  MakerNotesOff() : scope(Without()) {}
  static ParseOptions Without() {
    ParseOptions options = CurrentParseOptions();
    options.makerNotePreviews = false;
    return options;
  }
  ScopedParseOptions scope;
};

// One directory at a known place, in a byte order known beforehand: no
// header, no chain.
class TzanPlainIFDExif : public TzanExif {
 public:
  TzanPlainIFDExif(const TzanExifIFDClass& AIFDClass, TzanMetaObject* AOwner, bool ABigEndian)
      : TzanExif(AIFDClass, AOwner) {
    SetSwapBytes(ABigEndian);
  }
  const char* ClassName() const override { return "TzanPlainIFDExif"; }
  void ReadHeader(TStream&) override {}
  void LoadIFDs(TzanExifOffsetArray& AOffsetArray, TStream& AStream, const TzanExifIFDClass& AIFDClass,
                int64_t AStart) override {
    Clear();
    AOffsetArray.Add(static_cast<uint32_t>(AStream.Position() - AStart));
    AIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
  }
};

// Reads one directory at AStart + AOffset into a new structure owned by
// AOwner; null when the offset lies outside the stream.
TzanExif* LoadDirectory(TzanMetaObject& AOwner, TStream& AStream, int64_t AStart, int64_t AOffset, bool ABigEndian,
                        const TzanExifIFDClass& AClass) {
  const int64_t at = AStart + AOffset;
  if (AOffset < 8 || at + 2 > AStream.Size()) return nullptr;
  auto* exif = new TzanPlainIFDExif(AClass, &AOwner, ABigEndian);
  AStream.SetPosition(at);
  try {
    exif->LoadFromStream(AStream, AStart - at);
  } catch (const EzanNestingTooDeep&) {
    throw;
  } catch (const Exception&) {
    // The entries read before the directory broke off stay.
  }
  return exif;
}

// The Minolta maker note of the TIFF block at AStart: IFD0's Exif
// sub-directory (34665) and the maker note (37500) in it, read with plain
// entries; the note's directory then gives the previews.
void LoadMinoltaNote(TzanTiffFileSegment& ATiff, TStream& AStream, int64_t AStart) {
  TzanExifEx* tiff = ATiff.Exif();
  if (tiff == nullptr || tiff->IFDCount() == 0) return;
  TzanExifEntry* link = tiff->GetIFD(0)->GetEntryByTag(kTagExifIFD, false);
  if (link == nullptr) return;
  const bool bigEndian = tiff->SwapBytes();
  const int64_t exifOffset = static_cast<uint32_t>(link->Data().AsInteger());
  TzanExif* exif = LoadDirectory(ATiff, AStream, AStart, exifOffset, bigEndian, ExifCustomIFDClass());
  if (exif == nullptr || exif->IFDCount() == 0) return;
  TzanExifEntry* note = exif->GetIFD(0)->GetEntryByTag(kTagMakerNote, false);
  if (note == nullptr || note->Data().OriginalRawData().size() < 2) return;
  LoadDirectory(*exif, AStream, AStart, note->FOffset, bigEndian, kMinoltaNoteIFDClass);
}

}  // namespace

const TzanMetaFileClass& MrwFileClass() { return kMrwFileClass; }
const TzanMetaFileClass& TzanMrwFile::GetClass() const { return kMrwFileClass; }

void TzanMrwFile::DoLoadFromStream(TStream& AStream) {
  const int64_t start = AStream.Position();
  uint8_t header[8];
  if (AStream.Read(header, 8) != 8 || std::memcmp(header, "\0MRM", 4) != 0) return;
  const int64_t size = AStream.Size();
  const int64_t blocksEnd = std::min<int64_t>(start + 8 + GetU32BE(header + 4), size);
  TzanBudget& budget = *Budget();
  int32_t orientation = 0;
  bool tiffRead = false;
  try {
    for (int64_t pos = start + 8; pos + 8 <= blocksEnd;) {
      budget.ChargeWork(kBlockWork);
      uint8_t block[8];
      AStream.SetPosition(pos);
      AStream.ReadBuffer(block, 8);
      const int64_t length = GetU32BE(block + 4);
      const int64_t body = pos + 8;
      if (std::memcmp(block, "\0TTW", 4) == 0 && !tiffRead) {
        // The maker note is read below, once, from its own directory: the
        // maker-note classes would only search its bytes for a JPEG.
        auto* tiff = static_cast<TzanTiffFileSegment*>(TiffFileSegmentClass().Create(this));
        tiff->FStreamOffset = body;
        AStream.SetPosition(body);
        {
          const MakerNotesOff off;
          tiff->LoadFromStream(AStream);
        }
        LoadMinoltaNote(*tiff, AStream, body);
        orientation = EmbeddedExifOrientation(*this);
        tiffRead = true;
      }
      if (length > blocksEnd - body) break;  // a block cut short ends the walk
      pos = body + length;
    }
  } catch (const EzanNestingTooDeep&) {
  } catch (const Exception&) {
    // What was read before the blocks broke off stays.
  }
  InheritOrientation(*this, orientation);
}

}  // namespace zan
