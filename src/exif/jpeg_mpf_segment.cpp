#include "exif/jpeg_mpf_segment.h"

#include <cstring>

#include "exif/exif_unit.h"
#include "meta/hooks.h"
#include "meta/utils.h"

namespace zan {

namespace {

const TzanJpegFileMPFSegmentClass kMPFSegmentClass;

constexpr TzanExifTag kTagMPEntry = 0xB002;
constexpr int64_t kEntrySize = 16;
// Work a look at one entry costs, besides the bytes it copies.
constexpr int64_t kEntryWork = 64;

uint32_t Get32(const uint8_t* p, bool bigEndian) { return bigEndian ? GetU32BE(p) : GetU32LE(p); }

}  // namespace

const TzanJpegFileMPFSegmentClass& JpegFileMPFSegmentClass() { return kMPFSegmentClass; }

bool TzanJpegFileMPFSegmentClass::IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const {
  if (!CurrentParseOptions().mpfPreviews) return false;
  // Marker, length and signature as the base checks them, then the header.
  return TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex) && TzanExif::IsExif(AStream);
}

const TzanMetaFileSegmentClass& TzanJpegFileMPFSegment::GetClass() const { return kMPFSegmentClass; }

void TzanJpegFileMPFSegment::Clear() {
  FIndex = nullptr;
  TzanJpegFileSegment::Clear();
}

void TzanJpegFileMPFSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  TzanJpegFileSegment::LoadSegmentData(AStream, AIndex);  // the signature
  // The index directory holds only plain entries: no directory of ours
  // reads previews of its own from it.
  FIndex = new TzanExif(ExifCustomIFDClass(), this);
  FIndex->LoadFromStream(AStream, 0);
  AStream.Seek(0, SeekOrigin::End);
}

void TzanJpegFileMPFSegment::PostLoadFromStream(int64_t, TStream& AStream) {
  if (FIndex == nullptr || FIndex->IFDCount() == 0) return;
  TzanBudget* budget = Budget();
  try {
    // The TIFF header in the file: after marker, length and signature.
    const int64_t header = FStreamOffset + 4 + 4;
    const int64_t size = AStream.Size();
    TzanExifEntry* list = FIndex->GetIFD(0)->GetEntryByTag(kTagMPEntry, false);
    if (list == nullptr || header > size) return;
    const std::vector<uint8_t>& raw = list->Data().OriginalRawData();
    const bool bigEndian = FIndex->SwapBytes();
    const int64_t count = static_cast<int64_t>(raw.size()) / kEntrySize;
    for (int64_t i = 0; i < count; ++i) {
      if (budget != nullptr) budget->ChargeWork(kEntryWork);
      const uint8_t* e = raw.data() + i * kEntrySize;
      const uint32_t attribute = Get32(e, bigEndian);
      const int64_t bytes = Get32(e + 4, bigEndian);
      const int64_t offset = Get32(e + 8, bigEndian);
      const uint32_t type = attribute & 0xFFFFFF;
      const uint32_t format = (attribute >> 24) & 7;
      if (format != 0 || (type != kMpfLargeThumbnailVga && type != kMpfLargeThumbnailFullHd)) continue;
      // Offset 0 names the file's own picture; every picture must lie
      // within the file.
      if (offset == 0 || bytes < 4 || offset > size - header || bytes > size - header - offset) continue;
      AStream.SetPosition(header + offset);
      uint8_t soi[3];
      if (AStream.Read(soi, 3) != 3 || soi[0] != 0xFF || soi[1] != 0xD8 || soi[2] != 0xFF) continue;
      AStream.SetPosition(header + offset);
      if (budget != nullptr) budget->ChargeWork(bytes);
      auto* image = new TzanJpegFileMPFImage(this, static_cast<int32_t>(i + 1));
      try {
        // Charged to the request's budget before anything is copied.
        image->ReserveThumbnail(bytes).CopyFrom(AStream, bytes);
      } catch (const EOutOfResources&) {
        Free(image);
        continue;  // a smaller one may still fit
      }
      // The preview's own orientation; without one it takes the main
      // picture's, as every preview does.
      try {
        TReadOnlyMemoryStream preview(image->FThumbnailStream->Memory(), static_cast<size_t>(bytes));
        image->FThumbnailRotateMirror = JpegExifOrientation(preview, budget);
      } catch (const EzanWorkExhausted&) {
        throw;
      } catch (...) {
      }
    }
  } catch (...) {
    // The previews read so far stay.
  }
}

}  // namespace zan
