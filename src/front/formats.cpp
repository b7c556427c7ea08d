#include "front/formats.h"

#include "audio/audio_picture.h"
#include "chunk/riff_acon_pal.h"
#include "chunk/riff_file.h"
#include "chunk/riff_webp.h"
#include "docs/epsf_file.h"
#include "docs/zip_based_file.h"
#include "exif/exif_unit.h"
#include "exif/makernotes/makernote.h"
#include "icon/icon.h"
#include "id3/id3.h"
#include "isobmff/heif_file.h"
#include "isobmff/jxl_file.h"
#include "isobmff/movie_file.h"
#include "jpeg/jpeg_file.h"
#include "jpeg/psd_file.h"
#include "meta/hooks.h"
#include "meta/meta.h"
#include "ole2/ole2_properties.h"
#include "raw/raw_files.h"

namespace zan {

// Each format unit contributes one Register...Unit() call here. The order is
// the load order, which fixes the file-class registry (asked last first) and
// the detect string (listed first to last): Photoshop, JPEG, RIFF, palette,
// animated cursor, ZIP-packaged, TIFF little-endian, TIFF big-endian, EPS,
// binary EPS. Units without file classes (EXIF segments, icons, audio tags,
// compound documents) register their segment classes and hooks after them.
void RegisterFormats() {
  RegisterPsdUnit();
  RegisterJpegUnit();
  RegisterRIFFUnit();  // RIFF and its camera chunks (position 3)
  RegisterPalUnit();   // palettes (position 4)
  RegisterAniUnit();   // animated cursors (position 5), never enlarged
  RegisterWebPUnit();  // WebP (its detect term is covered by RIFF's)
  RegisterZipBasedUnit();  // ZIP-packaged documents (position 6)
  RegisterExifUnit();  // TIFF II and MM (positions 7 and 8), the Exif segment
  RegisterMakerNoteUnit();  // maker-note entry classes of tag 37500
  RegisterEpsfUnit();  // EPS and binary EPS (positions 9 and 10)
  RegisterHeifUnit();  // HEIF, HEIC and AVIF (positions 11 to 13)
  RegisterRawUnit();    // RAF, RW2, ORF, CRW, MRW, X3F (positions 14 to 19)
  RegisterMovieUnit();  // MP4/MOV/3GP, M4A audio, CR3 (positions 20 to 22)
  RegisterAudioUnit();  // FLAC, Ogg, ASF, AIFF, DSF, APE-tagged, Matroska covers (positions 23 to 33), never enlarged
  RegisterJxlUnit();   // JPEG XL container and bare codestream
  RegisterIconUnit();
  RegisterID3Unit();  // frame classes and the audio-tag source
  RegisterOLE2Unit();  // property-set classes and the compound-document source
}

void UnregisterFormats() {
  UnregisterOLE2Unit();
  UnregisterID3Unit();
  UnregisterIconUnit();
  UnregisterPalAniUnits();
  UnregisterWebPUnit();
  UnregisterRIFFUnit();
  MetaFileClassRegistry().clear();
  Hooks() = FormatHooks{};
}

}  // namespace zan
