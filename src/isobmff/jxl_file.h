// JPEG XL files: the bare codestream (FF 0A) and the container of boxes (the
// 'JXL ' signature box, 'ftyp', the codestream whole in 'jxlc' or in
// numbered 'jxlp' parts, metadata boxes such as 'Exif').
//
// The codestream is the file's picture: where libjxl is at hand it is
// offered as a preview, as the bytes of a bare codestream (a container's
// parts joined in order), which any JPEG XL reader opens; the plain-image
// decoder draws the part of it that serves the box. The Exif box is read as
// a TIFF structure whose previews join the list. Every preview takes the
// codestream's orientation unless it records its own: the codestream's is
// the one that counts in this format, and the decoder applies it to the
// codestream alone. Like a plain image, nothing of a JPEG XL file is
// enlarged past its own size.
#pragma once

#include <cstdint>
#include <vector>

#include "exif/exif_ex.h"
#include "isobmff/box.h"
#include "meta/meta.h"

namespace zan {

// The codestream as a preview (its thumbnail stream), with the orientation
// its header gives.
class TzanJxlCodestreamSegment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Codestream"; }
  // The codestream's ranges of the stream, in order, joined into the
  // preview; the node is left without one when they do not fit the budget
  // or hold no codestream header.
  struct Part {
    int64_t offset;
    int64_t size;
  };
  void LoadParts(TStream& AStream, const std::vector<Part>& AParts);
  // The codestream ended before the container said it would (a part out of
  // order or cut by the end of the file).
  bool FIncomplete = false;
};

// The container's Exif box: a 4-byte offset, then a TIFF structure.
class TzanJxlExifSegment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Exif"; }
  void Clear() override;
  // Reads the box's body into memory (charged) and the structure from it;
  // what a damaged structure held before the damage stays.
  void LoadBox(TzanBoxReader& AReader, const TzanBox& ABox);
  // The structure, or null when the box held none.
  TzanExifEx* Exif() const { return FExif; }

 private:
  TzanExifEx* FExif = nullptr;  // a child
};

class TzanJxlFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
  // The codestream's orientation (1 when its header could not be read).
  int32_t Orientation() const { return FOrientation; }

 protected:
  // Reads the codestream's header from the parts (its orientation) and,
  // where libjxl is at hand, offers the parts joined as a preview.
  void LoadCodestream(TStream& AStream, const std::vector<TzanJxlCodestreamSegment::Part>& AParts,
                      bool AIncomplete);
  // Gives every preview that records no orientation the codestream's.
  void SpreadOrientation();
  int32_t FOrientation = 1;
};

class TzanJxlCodestreamFile : public TzanJxlFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

const TzanMetaFileSegmentClass& JxlCodestreamSegmentClass();
const TzanMetaFileSegmentClass& JxlExifSegmentClass();
const TzanMetaFileClass& JxlFileClass();
const TzanMetaFileClass& JxlCodestreamFileClass();

// Registers both file classes.
void RegisterJxlUnit();

}  // namespace zan
