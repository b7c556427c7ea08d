// Raw files that are TIFF structures under another version number, which
// TIFF readers refuse: Panasonic's RW2 and Leica's RWL (0x55) keep a
// complete JPEG in tag 0x2E of IFD0; Olympus's ORF ("RO", "RS") keeps its
// previews in the maker note of the Exif sub-directory. Both are read by the
// TIFF reader of exif/, which does not test the version.
#include <algorithm>
#include <cstring>
#include <vector>

#include "exif/exif_ex.h"
#include "exif/tiff_file.h"
#include "raw/raw_files.h"
#include "raw/raw_preview.h"

namespace zan {

namespace {

constexpr TzanExifTag kTagJpgFromRaw = 0x002E;

// Tag 0x2E of an RW2 directory: an UNDEFINED value that is a whole JPEG
// file. Its bytes become the entry's own preview (read once, straight from
// the file) and the JPEG's segments its children; the value itself is not
// kept twice.
class TzanRw2JpgFromRawEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  std::string GetName() const override { return "JpgFromRaw"; }
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray&, TStream& AStream, uint32_t ACount) override {
    Clear();
    const uint32_t offset = SwapBytes() ? AStream.ReadU32BE() : AStream.ReadU32LE();
    FOffset = offset;
    if (ReadJpegPreview(*this, AStream, AStart + int64_t(offset), int64_t(ACount))) LoadEmbeddedJpegSegments(*this);
  }
};

class TzanRw2JpgFromRawEntryClass : public TExifEntryClassOf<TzanRw2JpgFromRawEntry> {
 public:
  const char* ClassName() const override { return "TzanRw2JpgFromRawEntry"; }
  TzanExifTag GetTag() const override { return kTagJpgFromRaw; }
  // Byte-sized items that do not fit the value field: an offset.
  bool IsValid(TzanExifTag ATag, TzanExifType AType, TzanExifValueCount ACount, int64_t, TStream&,
               bool) const override {
    return ATag == kTagJpgFromRaw && (AType == kExifUndefined || AType == kExifByte) && ACount > 4;
  }
};
const TzanRw2JpgFromRawEntryClass kRw2JpgFromRawEntryClass;
const TzanExifEntryClass& TzanRw2JpgFromRawEntry::GetClass() const { return kRw2JpgFromRawEntryClass; }

// The directories of an RW2 file: ordinary EXIF and TIFF directories that
// also know tag 0x2E.
class TzanRw2IFD : public TzanExifIFD {
 public:
  explicit TzanRw2IFD(TzanExifObject* AOwner) : TzanExifIFD(AOwner), FClasses(ExifEntryClassList()) {
    FClasses.push_back(&kRw2JpgFromRawEntryClass);
  }
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override { return &FClasses; }

 private:
  std::vector<const TzanExifEntryClass*> FClasses;
};
class TzanRw2IFDClass : public TExifIFDClassOf<TzanRw2IFD> {
 public:
  const char* ClassName() const override { return "TzanRw2IFD"; }
};
const TzanRw2IFDClass kRw2IFDClass;
const TzanExifIFDClass& TzanRw2IFD::GetClass() const { return kRw2IFDClass; }

// The segment of an RW2 file: its TIFF structure.
class TzanRw2Segment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Tiff"; }
  void DoLoadFromStream(TStream& AStream) override {
    FExif = new TzanExif(kRw2IFDClass, this);
    try {
      FExif->LoadFromStream(AStream, 0);
    } catch (...) {
      // The directories read before the chain broke off stay.
    }
  }
  TzanExif* Exif() const { return FExif; }

 private:
  TzanExif* FExif = nullptr;  // a child
};
class TzanRw2SegmentClass : public TSegmentClassOf<TzanRw2Segment> {
 public:
  const char* ClassName() const override { return "TzanRw2Segment"; }
};
const TzanRw2SegmentClass kRw2SegmentClass;
const TzanMetaFileSegmentClass& TzanRw2Segment::GetClass() const { return kRw2SegmentClass; }

// The IFD0 orientation of a structure; 0 when it has none.
int32_t Ifd0Orientation(const TzanExif* AExif) {
  if (AExif == nullptr || AExif->IFDCount() == 0) return 0;
  const int32_t code = AExif->GetIFD(0)->FThumbnailRotateMirror;
  return code >= 1 && code <= 8 ? code : 0;
}

bool HasHeader(TStream& AStream, std::initializer_list<const char*> AHeaders) {
  uint8_t b[4];
  if (AStream.Read(b, 4) != 4) return false;
  for (const char* h : AHeaders)
    if (std::memcmp(b, h, 4) == 0) return true;
  return false;
}

class TzanRw2FileClass : public TFileClassOf<TzanRw2File> {
 public:
  const char* ClassName() const override { return "TzanRw2File"; }
  std::string GetSignature() const override { return std::string("IIU\0", 4); }
};
const TzanRw2FileClass kRw2FileClass;

class TzanOrfFileClass : public TFileClassOf<TzanOrfFile> {
 public:
  const char* ClassName() const override { return "TzanOrfFile"; }
  std::string GetSignature() const override { return "IIRO"; }
  // "IIRO" and "IIRS"; big-endian files are rare, and the TIFF classes'
  // "MM" names them anyway.
  std::string GetDetectString() const override { return SignatureToDetectString(0, "IIR"); }
  bool IsFile(TStream& AStream) const override { return HasHeader(AStream, {"IIRO", "IIRS", "MMOR"}); }
};
const TzanOrfFileClass kOrfFileClass;

}  // namespace

const TzanMetaFileClass& Rw2FileClass() { return kRw2FileClass; }
const TzanMetaFileClass& OrfFileClass() { return kOrfFileClass; }
const TzanMetaFileClass& TzanRw2File::GetClass() const { return kRw2FileClass; }
const TzanMetaFileClass& TzanOrfFile::GetClass() const { return kOrfFileClass; }

void TzanRw2File::DoLoadFromStream(TStream& AStream) {
  auto* segment = static_cast<TzanRw2Segment*>(kRw2SegmentClass.Create(this));
  segment->FStreamOffset = AStream.Position();
  segment->LoadFromStream(AStream);
  // The embedded JPEG's own Exif tells its orientation first; the rest
  // takes IFD0's.
  const TzanExif* exif = segment->Exif();
  const int32_t main = Ifd0Orientation(exif);
  if (exif != nullptr && exif->IFDCount() > 0) {
    TzanExifCustomIFD* ifd0 = exif->GetIFD(0);
    for (int32_t i = 0; i < ifd0->EntryCount(); ++i) {
      TzanExifEntry* entry = ifd0->GetEntry(i);
      if (&entry->GetClass() != &kRw2JpgFromRawEntryClass) continue;
      const int32_t own = EmbeddedExifOrientation(*entry);
      InheritOrientation(*entry, own != 0 ? own : main);
    }
  }
  InheritOrientation(*this, main);
}

void TzanOrfFile::DoLoadFromStream(TStream& AStream) {
  // ORF files were never read before: their previews in the maker note are
  // offered whatever the settings say.
  TzanRawPreviewScope scope;
  auto* segment = static_cast<TzanTiffFileSegment*>(TiffFileSegmentClass().Create(this));
  segment->FStreamOffset = AStream.Position();
  segment->LoadFromStream(AStream);
  InheritOrientation(*this, Ifd0Orientation(segment->Exif()));
}

}  // namespace zan
