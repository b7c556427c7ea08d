// RIFF files read with the chunk framework, and the previews that cameras
// and other writers leave in them: a device-independent bitmap in a DISP
// chunk, the first motion-JPEG frame of a movi list, and (through the
// camera-chunk classes of riff_camera.h) the thumbnails of JUNK chunks and
// of ncdt lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk/chunk_file.h"

namespace zan {

inline constexpr TzanRIFFID kRiffRIFF = RiffId("RIFF");
inline constexpr TzanRIFFID kRiffLIST = RiffId("LIST");
inline constexpr TzanRIFFID kRiffDISP = RiffId("DISP");
inline constexpr TzanRIFFID kRiffJUNK = RiffId("JUNK");
inline constexpr TzanRIFFID kRiffMovi = RiffId("movi");

// ---- registries --------------------------------------------------------------

using TzanChunkClassList = std::vector<const TzanChunkFileChunkClass*>;

// Asks the classes from the last registered to the first whether the chunk
// is theirs, each with the stream at the noted position; the position is
// restored on return, also when an exception passes through.
const TzanChunkFileChunkClass* FindChunkClassIn(const TzanChunkClassList& AList, TzanRIFFID AID,
                                                TzanRIFFSize ASize, TStream& AStream);

TzanChunkClassList& RIFFChunkRegistry();
TzanChunkClassList& RIFFListChunkRegistry();
void RegisterRIFFChunkClass(const TzanChunkFileChunkClass& AClass);
void RegisterRIFFListChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindRIFFChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);
const TzanChunkFileChunkClass* FindRIFFListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize, TStream& AStream);

// The class of the RIFF child whose header is at the stream's position: a
// "LIST" chunk by its list type through the list's FindListChunkClass (a
// plain RIFF LIST when none), any other by its identifier through
// FindChunkClass (a plain chunk when none). The position is restored.
const TzanChunkFileChunkClass* RIFFGetChunkClass(TzanChunkFileListChunk& AList, TStream& AStream);

// ---- chunks ---------------------------------------------------------------------

class TzanRIFFFileMainChunk : public TzanChunkFileMainChunk {
 public:
  using TzanChunkFileMainChunk::TzanChunkFileMainChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
  const TzanChunkFileChunkClass* FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                    TStream& AStream) override;
  const TzanChunkFileChunkClass* GetChunkClass(TStream& AStream) override;
};

class TzanRIFFFileLISTChunk : public TzanChunkFileListChunk {
 public:
  using TzanChunkFileListChunk::TzanChunkFileListChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
  const TzanChunkFileChunkClass* FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                    TStream& AStream) override;
  const TzanChunkFileChunkClass* GetChunkClass(TStream& AStream) override;
};

// A movi list: its children (the frames) are not parsed as chunks; the
// first JPEG frame among its first two chunks becomes the thumbnail.
class TzanRIFFFileLISTMoviChunk : public TzanRIFFFileLISTChunk {
 public:
  using TzanRIFFFileLISTChunk::TzanRIFFFileLISTChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void LoadChunkData(TStream& AStream) override;

 private:
  // Answers true once a JPEG start was seen at ABody.
  bool TryFrame(TStream& AStream, int64_t ABody);
};

// A clipboard-format chunk: a bitmap (type 8) becomes a BMP file, a text
// (type 1) the value.
class TzanRIFFFileDISPChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetName() const override;
  std::string GetValue() const override;
  void LoadChunkData(TStream& AStream) override;
  TzanRIFFID Type_() const { return FType; }

 private:
  TzanRIFFID FType = 0;
  std::string FValue;
};

// JUNK chunk classes: the identifier and, when the class has one, a
// signature at the start of the body.
class TzanRIFFFileJUNKChunkClass : public TzanChunkFileChunkClass {
 public:
  TzanRIFFID GetID() const override { return kRiffJUNK; }
  virtual std::string GetSignature() const { return {}; }
  // The signature is read from the parent's stream: when fewer bytes remain
  // there, the read raises (and ends the enclosing list's walk).
  bool IsChunk(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) const override;
};

// A JUNK chunk: its body is kept in FData.
class TzanRIFFFileJUNKChunk : public TzanChunkFileChunk {
 public:
  explicit TzanRIFFFileJUNKChunk(TzanMetaObject* AOwner);
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  void LoadChunkData(TStream& AStream) override;
  const TzanMemoryStream& Data() const { return FData; }

 protected:
  TzanMemoryStream FData;  // charged to the budget
};

// ---- the file ---------------------------------------------------------------------

class TzanRIFFFile : public TzanChunkFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

class TzanRIFFFileClass : public TFileClassOf<TzanRIFFFile, TzanChunkFileClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFile"; }
  const TzanChunkFileChunkClass& GetMainChunkClass() const override;
};

const TzanRIFFFileClass& RIFFFileClass();
const TzanChunkFileChunkClass& RIFFFileMainChunkClass();
const TzanChunkFileChunkClass& RIFFFileLISTChunkClass();
const TzanChunkFileChunkClass& RIFFFileLISTMoviChunkClass();
const TzanChunkFileChunkClass& RIFFFileDISPChunkClass();
const TzanRIFFFileJUNKChunkClass& RIFFFileJUNKChunkClass();

// The length of the JPEG that starts at the stream's position (FF D8 ...)
// through its end-of-image marker, looking at no more than ALimit bytes;
// ALimit when the image does not end before. The position is left anywhere.
int64_t JpegFrameLength(TStream& AStream, int64_t ALimit);
// Puts the Huffman tables of ITU-T T.81 Annex K.3 in front of the start of
// scan of a JPEG that defines none; false (the bytes unchanged) when it
// has its own or its markers cannot be walked.
bool InsertStandardHuffmanTables(std::vector<uint8_t>& AJpeg);

// The RIFF unit and its camera chunks: chunk, list and block registries and
// TzanRIFFFile in the file registry.
void RegisterRIFFUnit();
void UnregisterRIFFUnit();

}  // namespace zan
