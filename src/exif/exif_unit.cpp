/*
 * Finds the orientation code (IFD0 tag 274) of a parsed file, or of a JPEG read straight from a
 * stream, and registers the EXIF and TIFF classes. OrientationOfSegments walks the segments in
 * order and returns the first code it finds, taking JPEG Exif segments through ExifIfLoaded and
 * TIFF segments through Exif; 0 means none was found. JpegExifOrientation builds its own
 * TzanJpegFile with maker-note previews switched off, loads only the Exif segment class, and hands
 * the file to that walk.
 */
#include "exif/exif_unit.h"

#include "exif/jpeg_exif_segment.h"
#include "exif/jpeg_mpf_segment.h"
#include "exif/tiff_file.h"
#include "meta/hooks.h"

namespace zan {

namespace {

// The IFD0 orientation of a structure; false when it has no tag 274.
bool FindOrientation(const TzanExif* AExif, int32_t& ACode) {
  if (AExif == nullptr || AExif->IFDCount() == 0) return false;
  TzanExifCustomIFD* ifd0 = AExif->GetIFD(0);
  if (!ifd0->HasTag(kTagOrientation)) return false;
  // HasTag was checked first, so the entry looked up here exists.
  ACode = ifd0->GetEntryByTag(kTagOrientation, false)->Data().AsInteger();
  return true;
}

int32_t OrientationOfSegments(TzanMetaFile& AFile) {
  int32_t code = 0;
  for (int32_t i = 0; i < AFile.SegmentCount(); ++i) {
    TzanMetaObject* segment = AFile.Segments(i);
    if (auto* exif = dynamic_cast<TzanJpegFileExifSegment*>(segment)) {
      if (FindOrientation(exif->ExifIfLoaded(), code)) return code;
    } else if (auto* tiff = dynamic_cast<TzanTiffFileSegment*>(segment)) {
      if (FindOrientation(tiff->Exif(), code)) return code;
    }
  }
  return 0;
}

}  // namespace

int32_t JpegExifOrientation(TStream& AStream) { return JpegExifOrientation(AStream, nullptr); }

int32_t JpegExifOrientation(TStream& AStream, TzanBudget* ABudget) {
  // Only the Exif segments are loaded; every other segment is stepped over.
  // Maker notes are never parsed for this, whatever the setting.
  ParseOptions options = CurrentParseOptions();
  options.makerNotePreviews = false;
  const ScopedParseOptions noMakerNotes(options);
  TzanJpegFile file;
  if (ABudget != nullptr) file.SetBudget(ABudget);
  file.LoadFromStreamEx(AStream, true, &JpegFileExifSegmentClass());
  return OrientationOfSegments(file);
}

int32_t MainImageOrientation(TzanMetaFile& AFile) { return OrientationOfSegments(AFile); }

void RegisterExifUnit() {
  RegisterExifEntryClass(ExifPhotoShopSettingEntryClass());
  RegisterExifEntryClass(ExifSubIFDsEntryClass());
  RegisterMetaFileClass(TiffIIFileClass());
  RegisterMetaFileClass(TiffMMFileClass());
  RegisterJpegFileSegmentClass(JpegFileExifSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileMPFSegmentClass());
  // The cast picks the one-argument overload, the one without a budget, to match the hook's
  // function type.
  Hooks().jpegOrientation = static_cast<int32_t (*)(TStream&)>(&JpegExifOrientation);
  Hooks().mainImageOrientation = &MainImageOrientation;
}

}  // namespace zan
