// Files of boxes that are not HEIF pictures: camera videos and audio files
// (MP4, MOV, 3GP, M4A, M4B) and Canon's CR3 raw files. Each class reads only
// the boxes that hold previews (never the media data), every body checked
// against its box and charged to the request's budget and work allowance.
//
//   TzanMovieFile  MP4, MOV and 3GP videos (an 'ftyp' box of any brand but
//                  the picture, raw and audio ones; QuickTime files that
//                  start with 'moov', 'mdat', 'wide', 'free', 'skip' or
//                  'pnot'): the JPEG thumbnails of the user data ('thmb',
//                  'scrn', 'PXTH', 'RTHU', 'mcvr', Canon's 'CNTH' and
//                  Nikon's 'NCDT' boxes), Canon's 'uuid' box in 'moov', the
//                  top-level 'thum' and 'thm ' boxes, then the cover
//                  pictures of moov/udta/meta/ilst/covr (JPEG, PNG, BMP), in
//                  file order
//   TzanM4aFile    M4A, M4B and M4P audio (major brands "M4A ", "M4B ",
//                  "M4P "): the same boxes; its covers are never enlarged
//   TzanCr3File    CR3 raw files (major brand "crx "): the THMB thumbnail of
//                  Canon's 'uuid' box in 'moov' (its CMT1 TIFF structure
//                  gives the orientation), the full-size JPEG of the first
//                  track whose sample description holds a 'JPEG' box (found
//                  through its sample tables), and the PRVW preview of the
//                  top-level preview 'uuid' box
#pragma once

#include <cstdint>
#include <string>

#include "isobmff/box.h"
#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// A preview kept in a box, named by where it was found ("udta/thmb",
// "covr 2", "PRVW").
class TzanBoxPreviewSegment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return FName; }

  std::string FName;
};

class TzanMovieFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanM4aFile : public TzanMovieFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

class TzanCr3File : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

const TzanMetaFileSegmentClass& BoxPreviewSegmentClass();
const TzanMetaFileClass& MovieFileClass();
const TzanMetaFileClass& M4aFileClass();
const TzanMetaFileClass& Cr3FileClass();

// A new TzanBoxPreviewSegment named AName, the last child of AOwner, whose
// preview is the `count` bytes of the box's body from `skip` bytes in (cut
// to what the body holds), when they start a JPEG, PNG or BMP file; null
// (nothing made) otherwise. The bytes are charged to the budget and the
// work allowance before they are read. Raises what the budget raises for
// the node.
TzanBoxPreviewSegment* AddBoxPreview(TzanMetaObject& AOwner, TzanBoxReader& AReader, const TzanBox& ABox,
                                     const std::string& AName, int64_t ASkip, int64_t ACount);

// Registers the three file classes; M4A audio's covers are not enlarged.
void RegisterMovieUnit();

}  // namespace zan
