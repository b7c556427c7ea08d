/*
 * Reads JPEG previews embedded in raw camera files and hands them the orientation of the main
 * image. AddRawJpegPreview creates a segment under the owner. ReadJpegPreview charges the budget
 * and copies the checked bytes into that segment's thumbnail, and LoadEmbeddedJpegSegments then
 * parses the copy's JPEG segments. EmbeddedExifOrientation looks for an orientation among a node's
 * direct children, and InheritOrientation pushes a valid code down the tree, filling only
 * thumbnails that have no rotation yet.
 */
#include "raw/raw_preview.h"

#include <algorithm>

#include "exif/jpeg_exif_segment.h"
#include "exif/tiff_file.h"
#include "jpeg/jpeg_file.h"
#include "meta/hooks.h"

namespace zan {

namespace {

class TzanRawPreviewSegmentClass : public TSegmentClassOf<TzanRawPreviewSegment> {
 public:
  const char* ClassName() const override { return "TzanRawPreviewSegment"; }
};
const TzanRawPreviewSegmentClass kRawPreviewSegmentClass;

int32_t OrientationOf(const TzanExif* AExif) {
  if (AExif == nullptr || AExif->IFDCount() == 0) return 0;
  TzanExifCustomIFD* ifd0 = AExif->GetIFD(0);
  TzanExifEntry* entry = ifd0->GetEntryByTag(kTagOrientation, false);
  if (entry == nullptr) return 0;
  try {
    const int32_t code = entry->Data().AsInteger();
    // Codes outside 1..8 count as absent, so the caller moves on to the next child.
    return code >= 1 && code <= 8 ? code : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

const TzanMetaFileSegmentClass& TzanRawPreviewSegment::GetClass() const { return kRawPreviewSegmentClass; }
const TzanMetaFileSegmentClass& RawPreviewSegmentClass() { return kRawPreviewSegmentClass; }

bool ReadJpegPreview(TzanMetaObject& ANode, TStream& AStream, int64_t AOffset, int64_t ALength) {
  PositionGuard guard(AStream);
  const int64_t size = AStream.Size();
  // The length is clipped to what the stream holds. Offset 100 and length 5000 in a 1000-byte
  // stream copy 900 bytes, and fewer than 4 bytes are refused.
  if (AOffset < 0 || ALength < 4 || AOffset >= size) return false;
  const int64_t count = std::min(ALength, size - AOffset);
  if (count < 4) return false;
  uint8_t head[3];
  AStream.SetPosition(AOffset);
  if (AStream.Read(head, 3) != 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return false;
  bool started = false;
  try {
    // The charge comes before the reservation, so a refused charge leaves no thumbnail; started
    // records that a reservation may exist.
    if (TzanBudget* budget = ANode.Budget()) budget->ChargeWork(count);
    started = true;
    TzanMemoryStream& thumb = ANode.ReserveThumbnail(count);
    AStream.SetPosition(AOffset);
    thumb.CopyFrom(AStream, count);
    return true;
  } catch (const EzanNestingTooDeep&) {
    if (started) ANode.ClearThumbnail();
    throw;
  } catch (const Exception&) {
    // The budget refused the bytes, or the copy failed half-way.
    if (started) ANode.ClearThumbnail();
    return false;
  }
}

void LoadEmbeddedJpegSegments(TzanMetaObject& ANode) {
  if (!ANode.HasOwnThumbnail()) return;
  TzanMemoryStream& bytes = *ANode.FThumbnailStream;
  // The segments read the bytes in place; they never grow while the
  // segments load (each keeps copies of its own).
  TReadOnlyMemoryStream stream(bytes.Memory(), static_cast<size_t>(bytes.Size()));
  try {
    LoadJpegSegments(ANode, stream, true);
  } catch (const EzanNestingTooDeep&) {
    throw;
  } catch (const Exception&) {
    // A JPEG whose segments break off keeps what was read.
  }
}

TzanRawPreviewSegment* AddRawJpegPreview(TzanMetaObject& AOwner, TStream& AStream, const std::string& AName,
                                         int64_t AOffset, int64_t ALength) {
  auto* segment = static_cast<TzanRawPreviewSegment*>(kRawPreviewSegmentClass.Create(&AOwner));
  segment->FName = AName;
  segment->FStreamOffset = AOffset;
  bool kept = false;
  try {
    kept = ReadJpegPreview(*segment, AStream, AOffset, ALength);
    if (kept) LoadEmbeddedJpegSegments(*segment);
  } catch (...) {
    if (!kept) {
      TzanMetaObject::Free(segment);
      throw;
    }
    // Segments that could not be made leave the preview itself.
  }
  if (!kept) {
    TzanMetaObject::Free(segment);
    return nullptr;
  }
  return segment;
}

int32_t EmbeddedExifOrientation(const TzanMetaObject& ANode) {
  // Only direct children are examined, and the first valid code wins.
  for (int32_t i = 0; i < ANode.ItemCount(); ++i) {
    const TzanMetaObject* child = ANode.Items(i);
    const TzanExif* exif = nullptr;
    if (auto* segment = dynamic_cast<const TzanJpegFileExifSegment*>(child)) exif = segment->ExifIfLoaded();
    else if (auto* tiff = dynamic_cast<const TzanTiffFileSegment*>(child)) exif = tiff->Exif();
    if (const int32_t code = OrientationOf(exif); code != 0) return code;
  }
  return 0;
}

void InheritOrientation(TzanMetaObject& ANode, int32_t ACode) {
  if (ACode < 1 || ACode > 8) return;
  // A thumbnail that already has a rotation keeps it; the recursion still visits all descendants.
  if (ANode.HasOwnThumbnail() && ANode.FThumbnailRotateMirror == 0) ANode.FThumbnailRotateMirror = ACode;
  for (int32_t i = 0; i < ANode.ItemCount(); ++i) InheritOrientation(*ANode.Items(i), ACode);
}

// 90 gives 6 and -90 gives 8; any other angle gives 0, which InheritOrientation ignores.
int32_t RotationToOrientation(int64_t ADegrees) {
  switch (ADegrees) {
    case 0: return 1;
    case 90: case -270: return 6;
    case 180: case -180: return 3;
    case 270: case -90: return 8;
    default: return 0;
  }
}

ParseOptions TzanRawPreviewScope::WithRawPreviews() {
  ParseOptions options = CurrentParseOptions();
  options.subIFDPreviews = true;
  options.makerNotePreviews = true;
  return options;
}

TzanRawPreviewScope::TzanRawPreviewScope() : scope_(WithRawPreviews()) {}

}  // namespace zan
