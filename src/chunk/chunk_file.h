// Files built of nested chunks (identifier, size, body, pad byte), in the
// manner of RIFF: the chunk and list-chunk nodes, the chunk-structured file
// whose only child is the main chunk spanning the file, and the window
// stream through which every chunk body is read.
#pragma once

#include <cstdint>
#include <string>

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// The four identifier bytes as stored, read as one little-endian value (the
// first byte is the lowest): "RIFF" is 0x46464952.
using TzanRIFFID = uint32_t;
using TzanRIFFSize = uint32_t;

constexpr TzanRIFFID RiffId(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) | (uint32_t(uint8_t(text[2])) << 16) |
         (uint32_t(uint8_t(text[3])) << 24);
}

// The identifier as four 8-bit characters, lowest byte first.
std::string RiffIdToString(TzanRIFFID id);

// A read-only window of another stream: FSize bytes starting at the other
// stream's position when the window is made. Windows nest; every read
// positions the underlying stream first, so any number of windows may share
// one stream.
class TzanLimitStream : public TStream {
 public:
  TzanLimitStream(TStream& AStream, int64_t ASize);

  int64_t Read(void* buffer, int64_t count) override;
  // Always raises "Cannot write to TzanLimitStream".
  int64_t Write(const void* buffer, int64_t count) override;
  // Never lands below 0; positions past the end are accepted (reads there
  // deliver nothing).
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }

  TStream& Stream() const { return FStream; }
  int64_t BaseOffset() const { return FBaseOffset; }

 private:
  TStream& FStream;  // not owned
  int64_t FSize;
  int64_t FBaseOffset;
  int64_t FPosition = 0;
};

// The offset in the first stream that is not a window of the stream's
// position 0: the sum of the base offsets along the chain of windows.
int64_t AbsoluteWindowOffset(TStream& AStream);

class TzanChunkFileChunk;

// A chunk class used as a value.
class TzanChunkFileChunkClass : public TzanMetaFileSegmentClass {
 public:
  // The identifier this class stands for (0: none).
  virtual TzanRIFFID GetID() const { return 0; }
  // List classes: the list type this class stands for (0: none).
  virtual TzanRIFFID GetID2() const { return 0; }
  virtual bool IsListChunkClass() const { return false; }
  // Does the chunk with this identifier (list type for list classes) and
  // size belong to this class? AStream is at the body (after the list type
  // for lists); subclasses may read it to confirm, the caller restores it.
  virtual bool IsChunk(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) const;
  TzanChunkFileChunk* CreateChunk(TzanMetaObject* AOwner) const;
};

class TzanChunkFileListChunkClass : public TzanChunkFileChunkClass {
 public:
  bool IsListChunkClass() const override { return true; }
};

template <class T, class Base = TzanChunkFileChunkClass>
using TChunkClassOf = TSegmentClassOf<T, Base>;

// One chunk: header and body; the body is handed to LoadChunkData through a
// window.
class TzanChunkFileChunk : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass& ChunkClass() const {
    return static_cast<const TzanChunkFileChunkClass&>(GetClass());
  }

  std::string GetName() const override { return GetIDAsString(); }
  std::string GetValue() const override { return {}; }
  // Reads the header, clamps the size to what the stream holds, parses the
  // body through a window (dropping any exception) and leaves the stream
  // after the body and its pad byte.
  void DoLoadFromStream(TStream& AStream) override;

  // Parses the body; the window is at its position 0. Nothing here.
  virtual void LoadChunkData(TStream& AStream);
  virtual std::string GetIDAsString() const { return RiffIdToString(FID); }

  TzanRIFFID ID() const { return FID; }
  TzanRIFFSize Size() const { return FSize; }
  std::string IDAsString() const { return GetIDAsString(); }

 protected:
  TzanRIFFID FID = 0;
  TzanRIFFSize FSize = 0;
};

// A chunk whose body is a list type followed by child chunks.
class TzanChunkFileListChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;

  std::string GetName() const override;
  std::string GetIDAsString() const override { return RiffIdToString(FID2); }
  // Reads the list type, then the children up to the end of the body.
  void LoadChunkData(TStream& AStream) override;

  // The class for a plain child chunk / a child list chunk; null for none.
  virtual const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);
  virtual const TzanChunkFileChunkClass* FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                            TStream& AStream);
  // The class of the child whose header is at the stream's position (the
  // position is left unchanged); null for none, which makes a plain chunk.
  virtual const TzanChunkFileChunkClass* GetChunkClass(TStream& AStream);

  TzanRIFFID ID2() const { return FID2; }

 protected:
  TzanRIFFID FID2 = 0;
};

class TzanChunkFileMainChunk : public TzanChunkFileListChunk {
 public:
  using TzanChunkFileListChunk::TzanChunkFileListChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
};

class TzanChunkFile;

// A chunk-file class used as a value.
class TzanChunkFileClass : public TzanMetaFileClass {
 public:
  virtual const TzanChunkFileChunkClass& GetMainChunkClass() const;
  TzanRIFFID GetSignatureEx() const { return GetMainChunkClass().GetID(); }
  TzanRIFFID GetSignatureEx2() const { return GetMainChunkClass().GetID2(); }
  // True for the generic classes, which accept any form type; their
  // subclasses accept only their own.
  virtual bool IsGenericClass() const { return true; }

  std::string GetSignature() const override { return RiffIdToString(GetSignatureEx()); }
  std::string GetDetectString() const override;
  bool IsFile(TStream& AStream) const override;
};

class TzanChunkFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  const TzanChunkFileClass& FileClass() const { return static_cast<const TzanChunkFileClass&>(GetClass()); }
  // Multi-byte sizes big-endian; false in every class here.
  virtual bool GetNeedSwap() const { return false; }
  bool NeedSwap() const { return GetNeedSwap(); }
  // Creates the main chunk and loads it; exceptions are dropped.
  void DoLoadFromStream(TStream& AStream) override;
};

class TzanChunkFileClassDescriptor : public TFileClassOf<TzanChunkFile, TzanChunkFileClass> {
 public:
  const char* ClassName() const override { return "TzanChunkFile"; }
};

// Whether the chunk's sizes are big-endian: the NeedSwap of the file above
// its chain of chunk owners (false when there is none).
bool ChunkNeedSwap(const TzanMetaObject& AChunk);

const TzanChunkFileChunkClass& ChunkFileChunkClass();
const TzanChunkFileChunkClass& ChunkFileListChunkClass();
const TzanChunkFileChunkClass& ChunkFileMainChunkClass();
const TzanChunkFileClass& ChunkFileClass();

}  // namespace zan
