// HEIF/HEIC and AVIF files, told by the brands of their 'ftyp' box. Their
// previews: each thumbnail item of the primary image, then the primary image
// itself, each as the smallest HEIF file that holds it (a JPEG-coded item as
// its plain JPEG), then the previews of the Exif item read as a TIFF
// structure. libheif turns HEIF-coded previews by their transform
// properties; the Exif orientation applies only to a file that has none.
#pragma once

#include <cstdint>
#include <string>

#include "isobmff/box.h"
#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// One image item offered as a preview.
class TzanHeifItemSegment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  // "thumbnail 50 hvc1", "primary 49 grid".
  std::string GetName() const override;

  uint32_t FItemID = 0;
  TzanFourCC FItemType = 0;
  bool FPrimary = false;
};

// Files whose brands name image items of no one coding ("mif1"); the
// subclasses stand for HEVC pictures (HEIC) and AV1 pictures (AVIF). Each
// class takes the files of its own kind and gives the host a detect term for
// its major brands.
class TzanHeifFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  // Reads the item structure and builds the previews; a structure that
  // breaks off keeps the previews built before.
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanHeicFile : public TzanHeifFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

class TzanAvifFile : public TzanHeifFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

const TzanMetaFileClass& HeifFileClass();
const TzanMetaFileClass& HeicFileClass();
const TzanMetaFileClass& AvifFileClass();
const TzanMetaFileSegmentClass& HeifItemSegmentClass();

// The size of a HEIF or AVIF file's primary image as it is shown; (0, 0)
// when it cannot be told. `transform` and `codedPixels` (when given) receive
// what the size hook of meta/hooks.h describes. Never raises; the position
// is restored.
TSize HeifPixelSize(TStream& AStream, int32_t* transform = nullptr, int64_t* codedPixels = nullptr);

// Registers the file class and the size hook.
void RegisterHeifUnit();

}  // namespace zan
