// Where format units plug into the front end. The units fill these hooks
// when they register at module load and the front end calls them; an empty
// hook means that source or decoder is simply not tried. The table sits
// below both, so the units depend only on meta/ and platform/.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "meta/meta.h"
#include "platform/codecs.h"
#include "platform/gdi.h"
#include "platform/stream.h"

namespace zan {

class TzanMetaFile;
class TzanMetaFileClass;
class TzanMetaFileSegmentClass;

struct FormatHooks {
  // Orientation code of a JPEG from its own EXIF data (0 when it has none).
  // The stream is at the JPEG's first byte; may raise; the caller restores
  // the position.
  int32_t (*jpegOrientation)(TStream& stream) = nullptr;
  // Orientation code of a parsed file's main image (0 when it has none);
  // previews whose node records no orientation take it. May raise.
  int32_t (*mainImageOrientation)(TzanMetaFile& file) = nullptr;
  // Icon and cursor files: reads the icon at the stream's position, chooses
  // the image for the box and makes a PNG image of it, its images decoded
  // within the request's limits. Raises on failure; false when the file
  // holds no image.
  bool (*iconToPng)(TStream& stream, int32_t boxWidth, int32_t boxHeight, PngImage& out,
                    const TzanDecodeLimits& limits) = nullptr;
  // Audio files: the bytes of the picture file of the first attached
  // picture of a tag at the stream's start, written into `picture`; false
  // when there is none. What the tag's structures hold is charged to the
  // request's budget. May raise.
  bool (*audioTagPicture)(TStream& stream, TzanBudget& budget, TzanMemoryStream& picture) = nullptr;
  // Compound documents: offers each stored preview (the bytes of a picture
  // file), in the order they are to be tried, to `offer`, which decodes it
  // and answers true to stop (a picture was made, or the request may try no
  // more). May raise.
  void (*documentPreviews)(TStream& stream, TzanBudget& budget,
                           const std::function<bool(TStream& picture)>& offer) = nullptr;
  // HEIF and AVIF files: the size of the primary image as it is shown
  // (turned by its transform properties); (0, 0) when it cannot be told.
  // `transform` (when given) receives the rotation and mirroring those
  // properties make, as an orientation code (1 for none); `codedPixels` the
  // pixels of every coded picture decoding it takes, by the sizes their
  // parameter sets give (-1 when one cannot be told). The stream is at the
  // file's first byte; never raises.
  TSize (*heifPixelSize)(TStream& stream, int32_t* transform, int64_t* codedPixels) = nullptr;
  // Setting SubIFDPreviews: the TIFF reader also follows the SubIFDs
  // (tag 330) of its directories for previews.
  bool subIFDPreviews = false;
  // Setting MakerNotePreviews: the TIFF reader also follows the EXIF
  // sub-directory (tag 34665) of its directories, for the maker note
  // (tag 37500) in it and nothing else.
  bool makerNotePreviews = false;
  // Setting MPFPreviews: JPEG files offer the large thumbnails of their
  // Multi-Picture Format index (APP2 "MPF").
  bool mpfPreviews = false;
  // Setting ID3v22Pictures: the audio-tag source also takes the attached
  // pictures (PIC frames) of version 2.2 ID3 tags.
  bool id3v22Pictures = false;
  // Setting FrontCoverFirst: audio files whose tags today give their first
  // picture (version 3 and 4 ID3 tags) give their front cover first.
  bool frontCoverFirst = false;
  // Segment classes whose previews keep their size when smaller than the
  // box, in files of any class (audio covers kept in chunks of RIFF files).
  std::vector<const TzanMetaFileSegmentClass*> noEnlargeSegmentClasses;
  // File classes whose previews keep their size when smaller than the box
  // (animated-cursor frames); every other class's previews are enlarged.
  std::vector<const TzanMetaFileClass*> noEnlargeClasses;
};

// The one table of the module. Filled while the module loads and only
// read afterwards; what a single request changes goes through
// ScopedParseOptions, never into the table.
FormatHooks& Hooks();

// The settings the parsers read during one request.
struct ParseOptions {
  bool subIFDPreviews = false;
  bool makerNotePreviews = false;
  bool mpfPreviews = false;
  bool id3v22Pictures = false;
  bool frontCoverFirst = false;
};

// The calling thread's parse settings: those of the innermost
// ScopedParseOptions alive on it, else the module's (the fields of Hooks()).
ParseOptions CurrentParseOptions();

// Sets the parse settings of the calling thread while it lives (nested
// scopes stack). Requests that carry their own settings (the library's C
// interface) and parts of a parse that need others than the request's use
// it, so that requests on other threads keep theirs.
class ScopedParseOptions {
 public:
  explicit ScopedParseOptions(const ParseOptions& options);
  ~ScopedParseOptions();
  ScopedParseOptions(const ScopedParseOptions&) = delete;
  ScopedParseOptions& operator=(const ScopedParseOptions&) = delete;

 private:
  ParseOptions options_;
  const ParseOptions* saved_;
};

}  // namespace zan
