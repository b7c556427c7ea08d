#include "isobmff/movie_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "exif/exif_ex.h"
#include "exif/tiff_file.h"
#include "meta/hooks.h"
#include "meta/utils.h"

namespace zan {

namespace {

// The extended types of Canon's boxes: the one in 'moov' (metadata, the
// thumbnail) and the top-level one of CR3 files that holds the preview.
constexpr TzanBoxUuid kCanonUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                    0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr TzanBoxUuid kCanonPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                           0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};
// The most a CR3's CMT1 TIFF structure (the orientation) may hold to be read.
constexpr int64_t kMaxCmtBytes = int64_t(1) << 20;
// The most of a sample description read to look for its 'JPEG' box.
constexpr int64_t kMaxSampleEntryBytes = 4096;

class TzanBoxPreviewSegmentClass : public TSegmentClassOf<TzanBoxPreviewSegment> {
 public:
  const char* ClassName() const override { return "TzanBoxPreviewSegment"; }
};
const TzanBoxPreviewSegmentClass kBoxPreviewSegmentClass;

// The first box's type and, for 'ftyp', the major brand; false for a
// stream too short to hold them.
bool ReadFirstBox(TStream& AStream, TzanFourCC& AType, TzanFourCC& ABrand) {
  uint8_t b[12];
  if (AStream.Read(b, 12) < 8) return false;
  const uint32_t size = GetU32BE(b);
  if (size != 0 && size != 1 && size < 8) return false;
  AType = GetU32BE(b + 4);
  ABrand = GetU32BE(b + 8);
  return true;
}

enum class BoxFileKind { None, Movie, Audio, Raw };

BoxFileKind KindOf(TStream& AStream) {
  PositionGuard guard(AStream);
  TzanFourCC type = 0, brand = 0;
  if (!ReadFirstBox(AStream, type, brand)) return BoxFileKind::None;
  if (type == FourCC("ftyp")) {
    // A major brand and a minor version at the least.
    AStream.SetPosition(guard.Saved());
    uint8_t size[4];
    if (AStream.Read(size, 4) != 4 || GetU32BE(size) < 16) return BoxFileKind::None;
    if (brand == FourCC("crx ")) return BoxFileKind::Raw;
    if (brand == FourCC("M4A ") || brand == FourCC("M4B ") || brand == FourCC("M4P ")) return BoxFileKind::Audio;
    // Pictures are the HEIF classes'.
    AStream.SetPosition(guard.Saved());
    if (!GetGraphicFileType(AStream).empty()) return BoxFileKind::None;
    return BoxFileKind::Movie;
  }
  // QuickTime movies written without an 'ftyp' box.
  for (const TzanFourCC first : {FourCC("moov"), FourCC("mdat"), FourCC("wide"), FourCC("free"), FourCC("skip"),
                                 FourCC("pnot")})
    if (type == first) return BoxFileKind::Movie;
  return BoxFileKind::None;
}

// Does a preview start here: a JPEG, PNG or BMP file?
bool StartsPicture(const uint8_t* p, int64_t n) {
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return true;
  if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) return true;
  return n >= 14 && p[0] == 'B' && p[1] == 'M';
}

// A new preview node of AOwner holding the ALength bytes at AOffset of the
// stream (ALength already checked against what the file holds), when they
// start a picture; null otherwise.
TzanBoxPreviewSegment* AddRangePreview(TzanMetaObject& AOwner, TStream& AStream, TzanBudget& ABudget,
                                       const std::string& AName, int64_t AOffset, int64_t ALength) {
  if (AOffset < 0 || ALength < 4) return nullptr;
  uint8_t head[14] = {};
  AStream.SetPosition(AOffset);
  const int64_t got = AStream.Read(head, std::min<int64_t>(ALength, sizeof head));
  if (!StartsPicture(head, got)) return nullptr;
  auto* segment = static_cast<TzanBoxPreviewSegment*>(kBoxPreviewSegmentClass.Create(&AOwner));
  segment->FName = AName;
  segment->FStreamOffset = AOffset;
  try {
    ABudget.ChargeWork(ALength);
    TzanMemoryStream& thumb = segment->ReserveThumbnail(ALength);
    AStream.SetPosition(AOffset);
    thumb.CopyFrom(AStream, ALength);
  } catch (const Exception&) {
    // The budget or the allowance refused the bytes, or the copy failed.
    TzanMetaObject::Free(segment);
    return nullptr;
  }
  return segment;
}

// Every preview of the subtree that records no orientation takes ACode.
void InheritOrientation(TzanMetaObject& ANode, int32_t ACode) {
  if (ACode < 1 || ACode > 8) return;
  if (ANode.HasOwnThumbnail() && ANode.FThumbnailRotateMirror == 0) ANode.FThumbnailRotateMirror = ACode;
  for (int32_t i = 0; i < ANode.ItemCount(); ++i) InheritOrientation(*ANode.Items(i), ACode);
}

// The 32-bit big-endian length at the start of a box's body; -1 when the
// body is shorter.
int64_t LeadingLength(TzanBoxReader& AReader, const TzanBox& ABox) {
  if (ABox.BodySize() < 4) return -1;
  uint8_t b[4];
  AReader.Stream().SetPosition(ABox.BodyOffset());
  AReader.Stream().ReadBuffer(b, 4);
  return GetU32BE(b);
}

// The first bytes of a box's body (as many as it holds, up to ACount).
int64_t Peek(TzanBoxReader& AReader, const TzanBox& ABox, uint8_t* ABuffer, int64_t ACount) {
  const int64_t n = std::min(ACount, ABox.BodySize());
  AReader.Stream().SetPosition(ABox.BodyOffset());
  return AReader.Stream().Read(ABuffer, n);
}

// Walks the boxes of one file for previews, appending them to the file in
// the order they are met.
class TzanBoxPreviewWalk {
 public:
  TzanBoxPreviewWalk(TzanMetaFile& AFile, TStream& AStream) : FFile(AFile), FStream(AStream), FBudget(*AFile.Budget()) {}

  // ---- movies -----------------------------------------------------------------

  void Movie() {
    TzanBoxReader top(FStream, FBudget);
    TzanBox box;
    while (top.Next(box)) {
      if (box.Is(FourCC("moov"))) {
        Moov(top.Children(box));
      } else if (box.Is(FourCC("thum")) || box.Is(FourCC("thm "))) {
        AddBoxPreview(FFile, top, box, FourCCToString(box.type), 0, box.BodySize());
      } else if (box.Is(FourCC("skip"))) {
        // Canon's MOV files keep 'CNTH' among the boxes of a 'skip' box.
        Canon(top.Children(box));
      }
    }
  }

  // ---- CR3 ----------------------------------------------------------------------

  void Cr3() {
    TzanBoxReader top(FStream, FBudget);
    TzanBox box;
    while (top.Next(box)) {
      if (box.Is(FourCC("moov"))) {
        TzanBoxReader moov = top.Children(box);
        TzanBox child;
        bool jpegTrack = false;
        while (moov.Next(child)) {
          if (child.IsUuid(kCanonUuid)) {
            Canon(moov.Children(child), true);
          } else if (child.Is(FourCC("trak")) && !jpegTrack) {
            jpegTrack = JpegTrack(moov.Children(child));
          }
        }
      } else if (box.IsUuid(kCanonPreviewUuid) && box.BodySize() > 8) {
        // A version and a count, then the 'PRVW' box: a full box of 12
        // bytes of fields (width, height, length) before the JPEG.
        TzanBoxReader uuid = top.Children(box, 8);
        TzanBox prvw;
        if (uuid.Find(FourCC("PRVW"), prvw)) AddBoxPreview(FFile, uuid, prvw, "PreviewImage", 16, prvw.BodySize());
      }
    }
  }

  int32_t Orientation() const { return FOrientation; }

 private:
  void Moov(TzanBoxReader AReader) {
    TzanBox box;
    while (AReader.Next(box)) {
      if (box.Is(FourCC("udta"))) {
        Udta(AReader.Children(box));
      } else if (box.IsUuid(kCanonUuid)) {
        Canon(AReader.Children(box));
      }
    }
  }

  // The user data: the thumbnails cameras leave there, then the covers.
  void Udta(TzanBoxReader AReader) {
    TzanBox box;
    while (AReader.Next(box)) {
      const std::string name = FourCCToString(box.type);
      if (box.Is(FourCC("thmb"))) {
        Thmb(AReader, box);
      } else if (box.Is(FourCC("scrn")) || box.Is(FourCC("PXTH"))) {
        // A 32-bit length, then the JPEG.
        const int64_t length = LeadingLength(AReader, box);
        if (length > 0) AddBoxPreview(FFile, AReader, box, name, 4, length);
      } else if (box.Is(FourCC("RTHU")) || box.Is(FourCC("mcvr"))) {
        AddBoxPreview(FFile, AReader, box, name, 0, box.BodySize());
      } else if (box.Is(FourCC("CNTH"))) {
        Cnth(AReader.Children(box));
      } else if (box.Is(FourCC("NCDT"))) {
        TzanBoxReader ncdt = AReader.Children(box);
        TzanBox item;
        while (ncdt.Next(item)) {
          if (item.Is(FourCC("NCTH")) || item.Is(FourCC("NCVW")) || item.Is(FourCC("NCM1")) || item.Is(FourCC("NCM2")))
            AddBoxPreview(FFile, ncdt, item, FourCCToString(item.type), 0, item.BodySize());
        }
      } else if (box.Is(FourCC("meta"))) {
        Meta(AReader, box);
      }
    }
  }

  // The 'thmb' box in its several forms: a 32-bit length before the JPEG,
  // 8 bytes of fields before a JPEG or PNG; a maker note is none.
  void Thmb(TzanBoxReader& AReader, const TzanBox& ABox) {
    uint8_t b[16] = {};
    const int64_t n = Peek(AReader, ABox, b, sizeof b);
    if (n >= 8 && std::memcmp(b, "PENTAX \0", 8) == 0) return;
    if (n >= 8 && b[4] == 0xFF && b[5] == 0xD8 && b[6] == 0xFF) {
      AddBoxPreview(FFile, AReader, ABox, "thmb", 4, GetU32BE(b));
    } else {
      AddBoxPreview(FFile, AReader, ABox, "thmb", 8, ABox.BodySize());
    }
  }

  void Cnth(TzanBoxReader AReader) {
    TzanBox box;
    while (AReader.Next(box))
      if (box.Is(FourCC("CNDA"))) AddBoxPreview(FFile, AReader, box, "CNDA", 0, box.BodySize());
  }

  // Canon's box: 'CNTH' (videos), 'THMB' (CR3 and its videos), 'CMT1' (the
  // CR3's TIFF structure, read for its orientation).
  void Canon(TzanBoxReader AReader, bool ATiff = false) {
    TzanBox box;
    while (AReader.Next(box)) {
      if (box.Is(FourCC("CNTH"))) {
        Cnth(AReader.Children(box));
      } else if (box.Is(FourCC("THMB"))) {
        // Version and flags, width, height, length and two more fields.
        AddBoxPreview(FFile, AReader, box, ATiff ? "ThumbnailImage" : "THMB", 16, box.BodySize());
      } else if (box.Is(FourCC("CMT1")) && ATiff && FOrientation == 0) {
        Cmt1(AReader, box);
      }
    }
  }

  void Cmt1(TzanBoxReader& AReader, const TzanBox& ABox) {
    TzanTiffFileSegment* tiff = nullptr;
    try {
      const TzanBoxBytes bytes = AReader.ReadBody(ABox, 0, kMaxCmtBytes);
      TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
      if (!TzanExif::IsExif(stream)) return;
      tiff = static_cast<TzanTiffFileSegment*>(TiffFileSegmentClass().Create(&FFile));
      tiff->FStreamOffset = ABox.BodyOffset();
      tiff->LoadFromStream(stream);
      TzanExifEx* exif = tiff->Exif();
      if (exif != nullptr && exif->IFDCount() > 0) {
        const int32_t code = exif->GetIFD(0)->FThumbnailRotateMirror;
        if (code >= 1 && code <= 8) FOrientation = code;
      }
    } catch (const EzanNestingTooDeep&) {
      throw;
    } catch (const Exception&) {
      // A structure that cannot be read gives no orientation.
    }
  }

  // A track of a CR3 whose sample description holds a 'JPEG' box: its
  // first sample is the camera's full-size JPEG. True when the track was
  // such a track.
  bool JpegTrack(TzanBoxReader ATrak) {
    TzanBox box;
    if (!ATrak.Find(FourCC("mdia"), box)) return false;
    TzanBoxReader mdia = ATrak.Children(box);
    if (!mdia.Find(FourCC("minf"), box)) return false;
    TzanBoxReader minf = mdia.Children(box);
    if (!minf.Find(FourCC("stbl"), box)) return false;
    TzanBoxReader stbl = minf.Children(box);
    bool jpeg = false;
    int64_t sampleSize = -1, chunkOffset = -1;
    while (stbl.Next(box)) {
      if (box.Is(FourCC("stsd"))) {
        jpeg = DescribesJpeg(stbl, box);
        if (!jpeg) return false;
      } else if (box.Is(FourCC("stsz")) && box.BodySize() >= 12) {
        const TzanBoxBytes b = stbl.ReadBody(box, 0, std::min<int64_t>(box.BodySize(), 16), 16);
        TzanBoxCursor c(b);
        c.FullBox();
        const uint32_t fixed = c.U32();
        const uint32_t count = c.U32();
        if (count > 0) sampleSize = fixed != 0 ? fixed : (c.Remaining() >= 4 ? c.U32() : -1);
      } else if ((box.Is(FourCC("stco")) || box.Is(FourCC("co64"))) && box.BodySize() >= 8) {
        const bool wide = box.Is(FourCC("co64"));
        const TzanBoxBytes b = stbl.ReadBody(box, 0, std::min<int64_t>(box.BodySize(), 16), 16);
        TzanBoxCursor c(b);
        c.FullBox();
        if (c.U32() > 0 && c.Remaining() >= (wide ? 8u : 4u)) {
          const uint64_t at = wide ? c.U64() : c.U32();
          chunkOffset = at > uint64_t(INT64_MAX) ? -1 : static_cast<int64_t>(at);
        }
      }
    }
    if (!jpeg) return false;
    const int64_t size = FStream.Size();
    if (sampleSize > 0 && chunkOffset >= 0 && chunkOffset < size)
      AddRangePreview(FFile, FStream, FBudget, "JpgFromRaw", chunkOffset, std::min(sampleSize, size - chunkOffset));
    return true;
  }

  // Whether the first sample entry of an 'stsd' box holds a 'JPEG' box
  // among the boxes that end its body (after the entry's own fields, whose
  // length depends on the entry's kind: the boxes are found where a run of
  // them ends exactly at the entry's end).
  bool DescribesJpeg(TzanBoxReader& AReader, const TzanBox& AStsd) {
    TzanBoxReader entries = AReader.Children(AStsd, 8);  // version, flags, entry count
    TzanBox entry;
    if (!entries.Next(entry) || entry.BodySize() < 16) return false;
    const TzanBoxBytes bytes =
        entries.ReadBody(entry, 0, std::min(entry.BodySize(), kMaxSampleEntryBytes), kMaxSampleEntryBytes);
    const uint8_t* p = bytes.data();
    const int64_t end = static_cast<int64_t>(bytes.size());
    for (int64_t start = 8; start + 8 <= end; ++start) {
      FBudget.ChargeWork(8);
      bool found = false;
      int64_t at = start;
      while (at + 8 <= end) {
        FBudget.ChargeWork(1);
        const int64_t boxSize = GetU32BE(p + at);
        if (boxSize < 8 || boxSize > end - at) break;
        bool named = true;
        for (int i = 4; i < 8; ++i)
          named = named && (std::isalnum(static_cast<unsigned char>(p[at + i])) != 0 || p[at + i] == ' ' || p[at + i] == '_');
        if (!named) break;
        found = found || std::memcmp(p + at + 4, "JPEG", 4) == 0;
        at += boxSize;
      }
      if (at == end) return found;
    }
    return false;
  }

  // The user data's metadata: the covers of its item list.
  void Meta(TzanBoxReader& AReader, const TzanBox& AMeta) {
    TzanBoxReader meta = AReader.Children(AMeta, AReader.MetaChildrenSkip(AMeta));
    TzanBox ilst;
    if (!meta.Find(FourCC("ilst"), ilst)) return;
    TzanBoxReader items = meta.Children(ilst);
    TzanBox item;
    while (items.Next(item)) {
      if (!item.Is(FourCC("covr"))) continue;
      TzanBoxReader values = items.Children(item);
      TzanBox data;
      while (values.Next(data)) {
        // Type and locale, then the picture (JPEG 13, PNG 14, BMP 27; the
        // bytes themselves decide).
        if (data.Is(FourCC("data"))) AddBoxPreview(FFile, values, data, "covr", 8, data.BodySize());
      }
    }
  }

  TzanMetaFile& FFile;
  TStream& FStream;
  TzanBudget& FBudget;
  int32_t FOrientation = 0;
};

template <class T>
class TzanBoxFileClassOf : public TFileClassOf<T> {
 public:
  TzanBoxFileClassOf(const char* AName, BoxFileKind AKind) : FName(AName), FKind(AKind) {}
  const char* ClassName() const override { return FName; }
  bool IsFile(TStream& AStream) const override { return KindOf(AStream) == FKind; }
  std::string GetDetectString() const override {
    switch (FKind) {
      case BoxFileKind::Raw:
        return SignatureToDetectString(4, "ftypcrx");
      case BoxFileKind::Audio:
        return SignatureToDetectString(4, "ftypM4");
      default: {
        // Any 'ftyp' box, or the first box of a QuickTime file without one:
        // alternatives of one term ("&" binds before "|").
        std::string text = SignatureToDetectString(4, "ftyp");
        for (const char* first : {"moov", "mdat", "wide", "free", "skip", "pnot"}) {
          text += '|';
          text += SignatureToDetectString(4, first);
        }
        return text;
      }
    }
  }

 private:
  const char* FName;
  BoxFileKind FKind;
};

const TzanBoxFileClassOf<TzanMovieFile> kMovieFileClass("TzanMovieFile", BoxFileKind::Movie);
const TzanBoxFileClassOf<TzanM4aFile> kM4aFileClass("TzanM4aFile", BoxFileKind::Audio);
const TzanBoxFileClassOf<TzanCr3File> kCr3FileClass("TzanCr3File", BoxFileKind::Raw);

}  // namespace

const TzanMetaFileSegmentClass& TzanBoxPreviewSegment::GetClass() const { return kBoxPreviewSegmentClass; }
const TzanMetaFileSegmentClass& BoxPreviewSegmentClass() { return kBoxPreviewSegmentClass; }
const TzanMetaFileClass& MovieFileClass() { return kMovieFileClass; }
const TzanMetaFileClass& M4aFileClass() { return kM4aFileClass; }
const TzanMetaFileClass& Cr3FileClass() { return kCr3FileClass; }
const TzanMetaFileClass& TzanMovieFile::GetClass() const { return kMovieFileClass; }
const TzanMetaFileClass& TzanM4aFile::GetClass() const { return kM4aFileClass; }
const TzanMetaFileClass& TzanCr3File::GetClass() const { return kCr3FileClass; }

TzanBoxPreviewSegment* AddBoxPreview(TzanMetaObject& AOwner, TzanBoxReader& AReader, const TzanBox& ABox,
                                     const std::string& AName, int64_t ASkip, int64_t ACount) {
  if (ASkip < 0 || ASkip > ABox.BodySize() || ACount <= 0) return nullptr;
  const int64_t count = std::min(ACount, ABox.BodySize() - ASkip);
  return AddRangePreview(AOwner, AReader.Stream(), AReader.Budget(), AName, ABox.BodyOffset() + ASkip, count);
}

void TzanMovieFile::DoLoadFromStream(TStream& AStream) {
  if (AStream.Position() != 0) return;  // box offsets count from the file's first byte
  TzanBoxPreviewWalk walk(*this, AStream);
  try {
    walk.Movie();
  } catch (const Exception&) {
    // A box that breaks the structure, or the budget or allowance spent:
    // the previews found before stay.
  }
}

void TzanCr3File::DoLoadFromStream(TStream& AStream) {
  if (AStream.Position() != 0) return;
  TzanBoxPreviewWalk walk(*this, AStream);
  try {
    walk.Cr3();
  } catch (const Exception&) {
  }
  // The JPEGs carry no orientation of their own: CMT1's IFD0 tells it.
  InheritOrientation(*this, walk.Orientation());
}

void RegisterMovieUnit() {
  RegisterMetaFileClass(kMovieFileClass);
  RegisterMetaFileClass(kM4aFileClass);
  RegisterMetaFileClass(kCr3FileClass);
  // Audio covers keep their size, as ID3 pictures do.
  auto& noEnlarge = Hooks().noEnlargeClasses;
  if (std::find(noEnlarge.begin(), noEnlarge.end(), &kM4aFileClass) == noEnlarge.end())
    noEnlarge.push_back(&kM4aFileClass);
}

}  // namespace zan
