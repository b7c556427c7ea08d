// Maker notes whose preview offsets count from the enclosing TIFF structure
// and are checked against a pattern that must be there: QVC, AOC, Ricoh and
// two Olympus forms. When the pattern is missing, the note's own bytes are
// searched for it and the structure is loaded again with a base that puts
// the offset on the match. Also the PrintIM block two of them contain.
//
// TzanRicohExif is public: camera-video blocks that hold a Ricoh note load
// it themselves (TzanRicohExif(owner), then LoadFromStream(stream, offset)
// with the stream just after the signature and 3 more bytes).
#pragma once

#include <cstdint>
#include <string>

#include "exif/exif.h"
#include "exif/makernotes/makernote.h"

namespace zan {

// A structure of one directory at the position after its header.
class TzanSingleIFDExif : public TzanExif {
 public:
  using TzanExif::TzanExif;
  void LoadIFDs(TzanExifOffsetArray& AOffsetArray, TStream& AStream, const TzanExifIFDClass& AIFDClass,
                int64_t AStart) override;
};

// The byte order of a directory at the stream's position from its entry
// count read least significant byte first: big-endian when the swapped
// count is smaller. The position is restored.
TzanExifByteOrder GuessByteOrderFromCount(TStream& AStream);

// ---- PrintIM ------------------------------------------------------------------------

class TzanPrintIMItem : public TzanMetaObject {
 public:
  using TzanMetaObject::TzanMetaObject;
  const char* ClassName() const override { return "TzanPrintIMItem"; }
  std::string GetName() const override;
  std::string GetValue() const override;
  uint16_t FTag = 0;
  uint32_t FData = 0;
};

class TzanPrintIM : public TzanMetaObject {
 public:
  using TzanMetaObject::TzanMetaObject;
  const char* ClassName() const override { return "TzanPrintIM"; }
  // "PrintIM" 00 at the stream's position (restored); false on a short read.
  static bool IsPrintIM(TStream& AStream);
  // Reads the block at the stream's position; items that the stream or the
  // budget cannot hold are not made.
  void LoadFromStream(TStream& AStream);
  const std::string& Version() const { return FVersion; }
  bool SwapBytes() const { return FSwapBytes; }
  int32_t ItemCountOf() const { return ItemCount(); }
  TzanPrintIMItem* Item(int32_t i) const { return static_cast<TzanPrintIMItem*>(Items(i)); }

  std::string FVersion;
  bool FSwapBytes = false;
};

// ---- Ricoh ----------------------------------------------------------------------------

class TzanRicohExif : public TzanSingleIFDExif {
 public:
  explicit TzanRicohExif(TzanMetaObject* AOwner);
  const char* ClassName() const override { return "TzanRicohExif"; }
  // Count-guess byte order; nothing is consumed.
  void ReadHeader(TStream& AStream) override;
  static int32_t GetSignatureCount() { return 2; }
  static std::string GetSignature(int32_t AIndex);
};

class TzanRicohEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
};

// Tag 0x1001: the preview by an offset (value bytes 28..29) and size
// (30..31) counted from the structure's start.
class TzanRicohImageInfoEntry : public TzanRicohEntry {
 public:
  using TzanRicohEntry::TzanRicohEntry;
  const TzanExifEntryClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override;
  int32_t FThumbnailOffset = 0;
  int32_t FThumbnailSize = 0;
};

class TzanRicohPrintIMEntry : public TzanRicohEntry {
 public:
  using TzanRicohEntry::TzanRicohEntry;
  const TzanExifEntryClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override;
  TzanPrintIM* FPrintIM = nullptr;  // a child
};

class TzanExifMakerNoteRicohEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

// ---- QVC, AOC ------------------------------------------------------------------------------

class TzanExifMakerNoteQVCEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteAOCEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

// ---- Olympus -----------------------------------------------------------------------------

class TzanExifMakerNoteOlympEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteOlympusEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

const TzanExifEntryClass& ExifMakerNoteQVCEntryClass();
const TzanExifEntryClass& ExifMakerNoteAOCEntryClass();
const TzanExifEntryClass& ExifMakerNoteRicohEntryClass();
const TzanExifEntryClass& ExifMakerNoteOlympEntryClass();
const TzanExifEntryClass& ExifMakerNoteOlympusEntryClass();

}  // namespace zan
