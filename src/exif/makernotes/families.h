// Maker-note families of fixed layout: Nikon (two types), KYOCERA (blocks,
// and the FC3300 scan data), GE (two types), 610, SEMC MS, CREST and SIGMA.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "exif/makernotes/makernote.h"

namespace zan {

class TzanExifMakerNoteNikon1Entry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

// A TIFF header inside the note; tag 17 opens sub-directories that carry
// the preview the way ordinary directories do. Errors are not contained.
class TzanExifMakerNoteNikon2Entry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

// The 12-byte header of a KYOCERA block (little-endian as stored).
struct TzanExifMakerNoteKYOCERAEntryBlockHeader {
  uint32_t Unknown = 0;  // block kind
  uint32_t Size = 0;     // data length
  uint32_t Offset = 0;   // data position from the header's first byte
};

class TzanExifMakerNoteKYOCERAEntryBlock : public TzanMetaObject {
 public:
  using TzanMetaObject::TzanMetaObject;
  const char* ClassName() const override { return "TzanExifMakerNoteKYOCERAEntryBlock"; }
  std::string GetName() const override;
  // Header, then the data (cut to what the stream holds), charged.
  virtual void LoadFromStream(TStream& AStream);
  TzanExifMakerNoteKYOCERAEntryBlockHeader FHeader;
  std::vector<uint8_t> FData;
};

class TzanExifMakerNoteKYOCERAEntryTextBlock : public TzanExifMakerNoteKYOCERAEntryBlock {
 public:
  using TzanExifMakerNoteKYOCERAEntryBlock::TzanExifMakerNoteKYOCERAEntryBlock;
  const char* ClassName() const override { return "TzanExifMakerNoteKYOCERAEntryTextBlock"; }
  void LoadFromStream(TStream& AStream) override;
  std::string FText;
};

class TzanExifMakerNoteKYOCERAEntryThumbnailBlock : public TzanExifMakerNoteKYOCERAEntryBlock {
 public:
  using TzanExifMakerNoteKYOCERAEntryBlock::TzanExifMakerNoteKYOCERAEntryBlock;
  const char* ClassName() const override { return "TzanExifMakerNoteKYOCERAEntryThumbnailBlock"; }
  std::string GetName() const override { return "Thumbnail"; }
  void LoadFromStream(TStream& AStream) override;
};

class TzanExifMakerNoteKYOCERAEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;
  int32_t BlockCount() const;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteKYOCERAFC3300Entry : public TzanExifMakerNoteJpegPreviewEntry {
 public:
  using TzanExifMakerNoteJpegPreviewEntry::TzanExifMakerNoteJpegPreviewEntry;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteGE_0Entry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteGE_CEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNote610Entry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;
  std::string FText;
  std::string FText2;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteSEMCMSEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteCRESTEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

class TzanExifMakerNoteSIGMAEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy) override;
};

// The 589-byte header that completes headerless scan data: quantisation
// tables, the typical Huffman tables, a 3-component frame of the stored
// height (offset 561) and width (563), and the scan header.
std::array<uint8_t, 589> KYOCERAThumbnailJpegHeader();
std::array<uint8_t, 589> FC3300JpegHeader();

}  // namespace zan
