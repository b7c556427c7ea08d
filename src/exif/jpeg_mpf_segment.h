// The APP2 segment of a JPEG file that starts with "MPF" and a zero byte:
// the Multi-Picture Format index that cameras write when they store more
// than one picture in a file.
//
// Payload: "MPF" 00, then a TIFF structure whose first directory (the MP
// index) holds, in tag 0xB002, one 16-byte entry a picture: its attribute
// (flags, format in bits 24..26 with 0 for JPEG, type in bits 0..23), its
// size, its offset from the TIFF header (0 for the first picture, the
// file's own), and two dependent-picture numbers; numbers in the TIFF
// header's byte order. The pictures lie after the first one's end, outside
// every segment.
//
// The large thumbnails (types 0x010001 and 0x010002) are previews of the
// file's picture: each becomes a child node holding its bytes, with the
// orientation its own Exif data records. The other pictures of a
// multi-picture file (a stereo pair's second eye, a panorama's frames) are
// pictures of their own, not previews. The class claims its segments only
// while FormatHooks::mpfPreviews is on (setting MPFPreviews); otherwise
// they stay generic APP2 segments.
#pragma once

#include <cstdint>

#include "exif/exif.h"
#include "jpeg/jpeg_file.h"

namespace zan {

// The MP types of the large thumbnails.
inline constexpr uint32_t kMpfLargeThumbnailVga = 0x010001;
inline constexpr uint32_t kMpfLargeThumbnailFullHd = 0x010002;

class TzanJpegFileMPFSegment : public TzanJpegFileSegment {
 public:
  using TzanJpegFileSegment::TzanJpegFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;

  // Loads the TIFF structure from the payload copy.
  void LoadSegmentData(TStream& AStream, int32_t AIndex) override;
  // With the file stream at the segment: a child node for each large
  // thumbnail the index names within the file.
  void PostLoadFromStream(int64_t AStart, TStream& AStream) override;

  // The structure, or null when none was read.
  TzanExif* Index() const { return FIndex; }

 private:
  TzanExif* FIndex = nullptr;  // a child
};

// One large thumbnail of the index: its bytes are its preview.
class TzanJpegFileMPFImage : public TzanMetaObject {
 public:
  TzanJpegFileMPFImage(TzanMetaObject* AOwner, int32_t ANumber) : TzanMetaObject(AOwner), FNumber(ANumber) {}
  const char* ClassName() const override { return "TzanJpegFileMPFImage"; }
  // "Image" and the picture's number in the index (the file's own is 1).
  std::string GetName() const override { return "Image" + std::to_string(FNumber); }
  int32_t Number() const { return FNumber; }

 private:
  int32_t FNumber;
};

class TzanJpegFileMPFSegmentClass : public TJpegSegmentClassOf<TzanJpegFileMPFSegment> {
 public:
  const char* ClassName() const override { return "TzanJpegFileMPFSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE2; }
  std::string GetSignature() const override { return std::string("MPF\0", 4); }
  bool CanStoreThumbnail() const override { return true; }
  // An APP2 segment with the signature and a TIFF header after it, while
  // the setting is on.
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override;
};

const TzanJpegFileMPFSegmentClass& JpegFileMPFSegmentClass();

}  // namespace zan
