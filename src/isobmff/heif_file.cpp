#include "isobmff/heif_file.h"

#include <optional>
#include <utility>

#include "exif/exif_ex.h"
#include "exif/tiff_file.h"
#include "isobmff/heif.h"
#include "meta/hooks.h"
#include "meta/utils.h"

namespace zan {

namespace {

// The most an Exif item may hold to be read: far above any camera's.
constexpr int64_t kMaxExifBytes = int64_t(16) << 20;

class TzanHeifItemSegmentClass : public TSegmentClassOf<TzanHeifItemSegment> {
 public:
  const char* ClassName() const override { return "TzanHeifItemSegment"; }
};
const TzanHeifItemSegmentClass kHeifItemSegmentClass;

// Each class takes the files of its kind (GetGraphicFileType) and names the
// major brands of that kind to the host.
template <class T>
class TzanHeifFileClassOf : public TFileClassOf<T> {
 public:
  TzanHeifFileClassOf(const char* name, const char* kind, const char* brandPrefix)
      : name_(name), kind_(kind), brandPrefix_(brandPrefix) {}
  const char* ClassName() const override { return name_; }
  std::string GetDetectString() const override {
    // 'ftyp' at offset 4, then the bytes of the major brand that tell the
    // kind ('?' stands for any byte).
    std::string text = SignatureToDetectString(4, "ftyp");
    for (size_t i = 0; brandPrefix_[i] != 0; ++i) {
      if (brandPrefix_[i] == '?') continue;
      text += '&';
      text += SignatureToDetectString(int32_t(8 + i), std::string(1, brandPrefix_[i]));
    }
    return text;
  }
  bool IsFile(TStream& AStream) const override { return GetGraphicFileType(AStream) == kind_; }

 private:
  const char* name_;
  const char* kind_;
  const char* brandPrefix_;
};

const TzanHeifFileClassOf<TzanHeifFile> kHeifFileClass("TzanHeifFile", "heif", "m?f");  // mif1 msf1 mif2
const TzanHeifFileClassOf<TzanHeicFile> kHeicFileClass("TzanHeicFile", "heic", "he");   // heic heix hevc ...
const TzanHeifFileClassOf<TzanAvifFile> kAvifFileClass("TzanAvifFile", "avif", "avi");  // avif avis avio

// The IFD0 orientation of an Exif structure; 0 when it has none.
int32_t ExifOrientation(const TzanTiffFileSegment& tiff) {
  TzanExifEx* exif = tiff.Exif();
  if (exif == nullptr || exif->IFDCount() == 0) return 0;
  TzanExifCustomIFD* ifd0 = exif->GetIFD(0);
  if (!ifd0->HasTag(kTagOrientation)) return 0;
  const int32_t code = ifd0->GetEntryByTag(kTagOrientation, false)->Data().AsInteger();
  return code >= 1 && code <= 8 ? code : 0;
}

// Where the TIFF header of an Exif item's bytes starts: after the 4-byte
// offset field and the offset it gives; writers that get the offset wrong
// still put the header at one of the usual places. -1 when none holds one.
int64_t TiffStart(const TzanBoxBytes& bytes) {
  auto isTiff = [&](uint64_t at) {
    if (at + 8 > bytes.size()) return false;
    const uint8_t* p = bytes.data() + at;
    return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) || (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
  };
  if (bytes.size() < 4) return -1;
  const uint64_t given = 4 + uint64_t(GetU32BE(bytes.data()));
  for (const uint64_t at : {given, uint64_t(4), uint64_t(10), uint64_t(0), uint64_t(6)})
    if (isTiff(at)) return static_cast<int64_t>(at);
  return -1;
}

// Every node of the subtree that has its own preview.
template <class F>
void ForEachPreview(TzanMetaObject& node, F f) {
  if (node.HasOwnThumbnail()) f(node);
  for (int32_t i = 0; i < node.ItemCount(); ++i) ForEachPreview(*node.Items(i), f);
}

}  // namespace

const TzanMetaFileSegmentClass& TzanHeifItemSegment::GetClass() const { return kHeifItemSegmentClass; }

std::string TzanHeifItemSegment::GetName() const {
  return std::string(FPrimary ? "primary " : "thumbnail ") + std::to_string(FItemID) + " " + FourCCToString(FItemType);
}

const TzanMetaFileClass& TzanHeifFile::GetClass() const { return kHeifFileClass; }
const TzanMetaFileClass& TzanHeicFile::GetClass() const { return kHeicFileClass; }
const TzanMetaFileClass& TzanAvifFile::GetClass() const { return kAvifFileClass; }

void TzanHeifFile::DoLoadFromStream(TStream& AStream) {
  TzanBudget& budget = *Budget();
  const int64_t start = AStream.Position();
  if (start != 0) return;  // the structure's offsets count from the file's first byte
  TzanHeifMeta meta(budget);
  try {
    meta.Load(AStream);
  } catch (const EzanBoxError&) {
    return;
  } catch (const EReadError&) {
    return;
  }
  if (!meta.HasPrimary()) return;
  const TzanHeifItem* primary = meta.Item(meta.Primary());
  if (primary == nullptr) return;

  std::vector<uint32_t> thumbnails;
  for (uint32_t id : meta.Referring(FourCC("thmb"), primary->id))
    if (id != primary->id && meta.Item(id) != nullptr) thumbnails.push_back(id);
  // The file turns its pictures itself when the primary image or one of its
  // thumbnails has a rotation or mirroring.
  const TzanHeifTransform primaryTransform = meta.Transform(*primary);
  bool transformed = primaryTransform.present;
  for (uint32_t id : thumbnails) transformed = transformed || meta.Transform(*meta.Item(id)).present;

  std::vector<std::pair<TzanHeifItemSegment*, const TzanHeifItem*>> previews;
  auto offer = [&](const TzanHeifItem& item, bool isPrimary) {
    TzanHeifItemSegment* segment = nullptr;
    try {
      segment = static_cast<TzanHeifItemSegment*>(kHeifItemSegmentClass.Create(this));
      segment->FItemID = item.id;
      segment->FItemType = item.type;
      segment->FPrimary = isPrimary;
      if (item.located && !item.extents.empty()) segment->FStreamOffset = static_cast<int64_t>(item.baseOffset + item.extents[0].offset);
      TzanMemoryStream& out = segment->ThumbnailStream();
      if (item.type == FourCC("jpeg")) {
        // A JPEG-coded item is a JPEG file of its own.
        TzanBoxBytes bytes = meta.ReadItem(AStream, item, TMemoryStream::kMaxSize);
        out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      } else if (IsHeifPictureItem(item.type)) {
        WriteHeifItemFile(meta, AStream, item.id, out, TMemoryStream::kMaxSize);
      } else {
        throw EzanBoxError("HEIF: not a picture");
      }
      previews.emplace_back(segment, &item);
    } catch (const EzanNestingTooDeep&) {
      throw;
    } catch (const Exception&) {
      // An item that cannot be carried is no preview; the others still are.
      TzanMetaObject::Free(segment);
    }
  };
  for (uint32_t id : thumbnails) offer(*meta.Item(id), false);
  offer(*primary, true);

  // The Exif item that describes the primary image (or else the first one).
  const TzanHeifItem* exifItem = nullptr;
  for (uint32_t id : meta.Referring(FourCC("cdsc"), primary->id)) {
    const TzanHeifItem* item = meta.Item(id);
    if (item != nullptr && item->type == FourCC("Exif")) {
      exifItem = item;
      break;
    }
  }
  for (size_t i = 0; exifItem == nullptr && i < meta.Items().size(); ++i)
    if (meta.Items()[i].type == FourCC("Exif")) exifItem = &meta.Items()[i];
  int32_t exifOrientation = 0;
  TzanTiffFileSegment* tiff = nullptr;
  if (exifItem != nullptr) {
    try {
      const TzanBoxBytes bytes = meta.ReadItem(AStream, *exifItem, kMaxExifBytes);
      const int64_t at = TiffStart(bytes);
      if (at >= 0) {
        TReadOnlyMemoryStream stream(bytes.data() + at, bytes.size() - static_cast<size_t>(at));
        tiff = static_cast<TzanTiffFileSegment*>(TiffFileSegmentClass().Create(this));
        if (exifItem->located && !exifItem->extents.empty())
          tiff->FStreamOffset = static_cast<int64_t>(exifItem->baseOffset + exifItem->extents[0].offset) + at;
        tiff->LoadFromStream(stream);
        exifOrientation = ExifOrientation(*tiff);
      }
    } catch (const EzanNestingTooDeep&) {
      throw;
    } catch (const Exception&) {
      // Exif that cannot be read gives no previews and no orientation.
    }
  }

  // libheif turns HEIF-coded pictures by their transform properties; the
  // Exif orientation stands only where the file has none. A JPEG-coded
  // item is turned by its own properties. The Exif's own previews are
  // stored the way the primary image is: they take its transform.
  for (auto& [segment, item] : previews) {
    int32_t code = transformed ? 1 : exifOrientation;
    if (item->type == FourCC("jpeg")) {
      const TzanHeifTransform own = meta.Transform(*item);
      if (own.present) code = own.orientation;
    }
    segment->FThumbnailRotateMirror = code;
  }
  if (tiff != nullptr && transformed) {
    ForEachPreview(*tiff, [&](TzanMetaObject& node) {
      if (node.FThumbnailRotateMirror == 0) node.FThumbnailRotateMirror = primaryTransform.orientation;
    });
  }
}

const TzanMetaFileClass& HeifFileClass() { return kHeifFileClass; }
const TzanMetaFileClass& HeicFileClass() { return kHeicFileClass; }
const TzanMetaFileClass& AvifFileClass() { return kAvifFileClass; }
const TzanMetaFileSegmentClass& HeifItemSegmentClass() { return kHeifItemSegmentClass; }

TSize HeifPixelSize(TStream& AStream, int32_t* transform, int64_t* codedPixels) {
  if (transform != nullptr) *transform = 1;
  if (codedPixels != nullptr) *codedPixels = -1;
  try {
    PositionGuard guard(AStream);
    if (guard.Saved() != 0) return {};
    TzanBudget budget(AStream.Size());
    TzanHeifMeta meta(budget);
    meta.Load(AStream);
    const TzanHeifItem* primary = meta.HasPrimary() ? meta.Item(meta.Primary()) : nullptr;
    uint32_t width = 0, height = 0;
    if (primary == nullptr || !meta.ShownSize(*primary, width, height) || width > INT32_MAX || height > INT32_MAX)
      return {};
    if (transform != nullptr) *transform = meta.Transform(*primary).orientation;
    if (codedPixels != nullptr) *codedPixels = meta.CodedPixels(AStream, primary->id);
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
  } catch (...) {
    return {};
  }
}

void RegisterHeifUnit() {
  RegisterMetaFileClass(kHeifFileClass);
  RegisterMetaFileClass(kHeicFileClass);
  RegisterMetaFileClass(kAvifFileClass);
  Hooks().heifPixelSize = &HeifPixelSize;
}

}  // namespace zan
