// What the raw camera formats of this folder share: a node for a preview a
// file keeps at an offset of its own (outside any TIFF directory), the copy
// of such a preview into a node with every size checked against what the
// file holds, the previews of a JPEG kept inside a raw file (its Exif
// thumbnail, its maker note's previews), and the orientation the previews
// of one file share.
#pragma once

#include <cstdint>
#include <string>

#include "meta/hooks.h"
#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// A preview named the way the camera maker's layout names it ("JpgFromRaw",
// "PreviewImage", "ThumbnailImage").
class TzanRawPreviewSegment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return FName; }

  std::string FName;
};

const TzanMetaFileSegmentClass& RawPreviewSegmentClass();

// ANode's thumbnail becomes the ALength bytes at AOffset of the stream (cut
// to what the stream holds), when they start a JPEG. The bytes are charged
// to the tree's budget and the work allowance before they are read. False,
// and no thumbnail, when the range lies outside the stream, holds no JPEG
// or does not fit the budget. The position is restored.
bool ReadJpegPreview(TzanMetaObject& ANode, TStream& AStream, int64_t AOffset, int64_t ALength);

// The segments of the JPEG that is ANode's thumbnail, loaded as ANode's
// children: its Exif thumbnail, the previews of its maker note and APPn
// segments. A JPEG whose segments break off keeps what was read.
void LoadEmbeddedJpegSegments(TzanMetaObject& ANode);

// A new TzanRawPreviewSegment named AName, the last child of AOwner,
// holding the JPEG at [AOffset, AOffset + ALength) of the stream with the
// previews of its own segments below it; null (nothing made) when there is
// no JPEG there. Raises what the budget raises for the node itself.
TzanRawPreviewSegment* AddRawJpegPreview(TzanMetaObject& AOwner, TStream& AStream, const std::string& AName,
                                         int64_t AOffset, int64_t ALength);

// The orientation code (1 to 8) of the first Exif structure among ANode's
// children, from its IFD0; 0 when there is none.
int32_t EmbeddedExifOrientation(const TzanMetaObject& ANode);

// Every preview of the subtree that records no orientation of its own takes
// ACode (nothing happens for a code outside 1 to 8): cameras store their
// previews the way round the main image is stored.
void InheritOrientation(TzanMetaObject& ANode, int32_t ACode);

// A rotation in degrees clockwise (0, 90, 180, 270, also negative) as an
// orientation code; 0 for any other value.
int32_t RotationToOrientation(int64_t ADegrees);

// While it lives, TIFF structures also read their sub-directories and their
// maker notes for previews, whatever the settings say: the raw formats that
// no setting governed before keep their previews there. Only the calling
// thread's request sees the change, and only while the scope lives.
class TzanRawPreviewScope {
 public:
  TzanRawPreviewScope();
  TzanRawPreviewScope(const TzanRawPreviewScope&) = delete;
  TzanRawPreviewScope& operator=(const TzanRawPreviewScope&) = delete;

 private:
  static ParseOptions WithRawPreviews();
  ScopedParseOptions scope_;
};

}  // namespace zan
