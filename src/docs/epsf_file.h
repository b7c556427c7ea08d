// Encapsulated PostScript files: the binary header's metafile or TIFF
// preview, and the small indexed-colour "%AI7_Thumbnail:" picture that
// illustration programs write as hexadecimal comment lines.
#pragma once

#include <cstdint>
#include <string>

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

class TzanExifEx;

enum TzanEpsfThumbType : int32_t { ttNone = 0, ttWMF = 1, ttTIFF = 2 };

// The text scan: reads the header comments from the stream's position and
// turns an AI7 thumbnail into the segment's BMP preview.
class TzanEpsfFileSegment : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Epsf"; }
  // Any failure is dropped; the thumbnail is built only once the data is
  // known to fill it.
  void DoLoadFromStream(TStream& AStream) override;

 protected:
  void ScanText(TStream& AStream);
};

// The binary header: the metafile preview (with a placeable header whose box
// is the requested thumbnail box) or the TIFF preview as a child structure,
// then the text scan of the PostScript section.
class TzanEpsfFileSegment2 : public TzanEpsfFileSegment {
 public:
  using TzanEpsfFileSegment::TzanEpsfFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  void DoLoadFromStream(TStream& AStream) override;

  TzanEpsfThumbType FThumbType = ttNone;
  TzanExifEx* Tiff() const { return FTiff; }

 private:
  void KeepWholeTiffPreview(TStream& AStream);

  TzanExifEx* FTiff = nullptr;  // a child
};

class TzanEpsfFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanEpsfFile2 : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

// The decoded bytes of an AI7 data block: hexadecimal pairs on lines that
// begin with "%", with the run-length rule FD count value. Forward only;
// Read delivers exactly one byte.
class TzanEpsDataStream : public TStream {
 public:
  // Reads the "%%BeginData:" line (raises "%BeginData excepted" without it).
  explicit TzanEpsDataStream(TStream& AStream);

  // ACount must be 1 ("Cannot Read not 1 byte").
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;

  // The next decoded byte (raises at the end of the data).
  uint8_t NextByte();
  // Up to ACount decoded bytes into ABuffer (null: consumed only), runs in
  // one step; returns how many were there before the data ended.
  int64_t Take(uint8_t* ABuffer, int64_t ACount);

 private:
  uint8_t NextRawByte();

  TStream* FStream;
  std::string FBuff;
  size_t FBuffPos = 0;
  int32_t FFDCount = 0;
  uint8_t FFDByte = 0;
};

// One line of text: up to a CR, an LF or the end, trimmed of characters up
// to the space at both ends, the CRs and LFs after it consumed; empty lines
// are skipped; empty at the end of the stream.
std::string ReadTextLine(TStream& AStream);
// The decimal integer after leading spaces, up to the next space; removes
// it from the text. Raises when there is none.
int32_t CutInteger(std::string& AText);

const TzanMetaFileSegmentClass& EpsfFileSegmentClass();
const TzanMetaFileSegmentClass& EpsfFileSegment2Class();
const TzanMetaFileClass& EpsfFileClass();
const TzanMetaFileClass& EpsfFile2Class();

// Registers the text and the binary EPS file classes, in that order.
void RegisterEpsfUnit();

}  // namespace zan
