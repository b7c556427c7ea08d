// Raw camera files whose layout is not a plain TIFF file: each class reads
// only the bytes that hold previews, every size checked against what the
// file holds, and offers each preview with the orientation of the file's
// main image.
//
//   TzanRafFile   the embedded JPEG the "FUJIFILMCCD-RAW " header names
//                 (big-endian offset and length at bytes 84 and 88), with the
//                 previews of its own Exif
//   TzanRw2File   TIFF with the version 0x55 ("IIU"): the JPEG of tag 0x2E
//                 of IFD0, with the previews of its own Exif, and the
//                 previews of the directory chain
//   TzanOrfFile   TIFF with the versions "RO", "RS" ("IIRO", "IIRS", "MMOR"):
//                 the previews of the directory chain, sub-directories and
//                 the maker note (camera-settings preview, thumbnail tag)
//   TzanCrwFile   the CIFF heap ("HEAPCCDR"): the JPEGs of records 0x2007
//                 and 0x2008 in any heap, turned by the rotation of the
//                 image-info record 0x1810
//   TzanMrwFile   the blocks after the "\0MRM" header: the TIFF block "\0TTW"
//                 with its directories' previews and the Minolta maker note's
//                 preview (0x0088/0x0089, 0x0081)
//   TzanX3fFile   the directory named by the file's last four bytes: image
//                 sections ("IMAG", "IMA2") whose data is a JPEG
#pragma once

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

class TzanRafFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanRw2File : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanOrfFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanCrwFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanMrwFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanX3fFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

const TzanMetaFileClass& RafFileClass();
const TzanMetaFileClass& Rw2FileClass();
const TzanMetaFileClass& OrfFileClass();
const TzanMetaFileClass& CrwFileClass();
const TzanMetaFileClass& MrwFileClass();
const TzanMetaFileClass& X3fFileClass();

// Registers the six file classes.
void RegisterRawUnit();

}  // namespace zan
