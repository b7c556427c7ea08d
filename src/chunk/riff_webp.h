// WebP files: RIFF files of the WEBP form. Their chunks are read through a
// registry of their own: the simple forms' single bitstream ("VP8 " lossy,
// VP8L lossless), the extended form's VP8X header with an alpha chunk
// (ALPH), animation chunks (ANIM and one ANMF a frame) and metadata, of
// which the EXIF chunk is read as a TIFF structure (its previews join the
// file's). The file's own picture becomes the main chunk's preview: a WebP
// file made of the chunks that picture needs (for an animation, its first
// frame on the canvas), so that `extract` writes a file any WebP reader
// opens. The EXIF orientation applies to the picture and to the EXIF
// previews that record none of their own.
#pragma once

#include <cstdint>
#include <string>

#include "chunk/riff_file.h"

namespace zan {

class TzanExifEx;

inline constexpr TzanRIFFID kRiffWEBP = RiffId("WEBP");

// The extended header: feature flags and the canvas size.
class TzanWebPVP8XChunk : public TzanChunkFileChunk {
 public:
  static constexpr uint32_t kFlagAnimation = 0x02;
  static constexpr uint32_t kFlagAlpha = 0x10;
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetValue() const override;
  void LoadChunkData(TStream& AStream) override;
  uint32_t Flags() const { return FFlags; }
  int32_t CanvasWidth() const { return FCanvasWidth; }
  int32_t CanvasHeight() const { return FCanvasHeight; }

 private:
  uint32_t FFlags = 0;
  int32_t FCanvasWidth = 0;
  int32_t FCanvasHeight = 0;
};

// A still picture's bitstream ("VP8 " or VP8L): its size from the
// bitstream's header (0 when the header does not hold up).
class TzanWebPImageChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetValue() const override;
  void LoadChunkData(TStream& AStream) override;
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
};

// One animation frame: its place and size on the canvas; its bitstream
// chunks follow the 16-byte header.
class TzanWebPANMFChunk : public TzanChunkFileChunk {
 public:
  static constexpr int32_t kHeaderSize = 16;
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetValue() const override;
  void LoadChunkData(TStream& AStream) override;
  int32_t X() const { return FX; }
  int32_t Y() const { return FY; }
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }

 private:
  int32_t FX = 0, FY = 0, FWidth = 0, FHeight = 0;
};

// The EXIF chunk: a TIFF structure (from the body's first byte, or after an
// "Exif" 00 00 prefix that some writers put before it).
class TzanWebPEXIFChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  void LoadChunkData(TStream& AStream) override;
  // The structure, or null when the body holds none.
  TzanExifEx* Exif() const { return FExif; }
  // The IFD0 orientation code (1 to 8), 0 when there is none.
  int32_t Orientation() const;

 private:
  TzanExifEx* FExif = nullptr;  // a child
};

// The RIFF chunk of the WEBP form.
class TzanWebPFileChunk : public TzanRIFFFileMainChunk {
 public:
  using TzanRIFFFileMainChunk::TzanRIFFFileMainChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
  const TzanChunkFileChunkClass* FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                    TStream& AStream) override;
  // By identifier alone: a LIST chunk is no list in this form.
  const TzanChunkFileChunkClass* GetChunkClass(TStream& AStream) override;
  void Clear() override;
  // Reads the form type and the chunks (each charged to the work
  // allowance; a walk that ends early keeps what it found), then builds the
  // picture's preview and applies the EXIF orientation.
  void LoadChunkData(TStream& AStream) override;

 private:
  // A chunk the picture is made of: its header's position in the body and
  // its size as the file holds it.
  struct TPart {
    int64_t at = -1;
    uint32_t size = 0;
    bool Found() const { return at >= 0; }
  };
  void BuildPicture(TStream& AStream);
  void ApplyOrientation();

  const TzanWebPVP8XChunk* FVP8X = nullptr;
  const TzanWebPImageChunk* FImage = nullptr;
  const TzanWebPANMFChunk* FFrame = nullptr;
  const TzanWebPEXIFChunk* FExifChunk = nullptr;
  TPart FVP8XPart, FAlphaPart, FImagePart, FAnimPart, FFramePart;
};

class TzanWebPFile : public TzanRIFFFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

class TzanWebPFileClass : public TFileClassOf<TzanWebPFile, TzanChunkFileClass> {
 public:
  const char* ClassName() const override { return "TzanWebPFile"; }
  const TzanChunkFileChunkClass& GetMainChunkClass() const override;
  bool IsGenericClass() const override { return false; }
};

void RegisterWebPChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindWebPChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);

const TzanWebPFileClass& WebPFileClass();

// TzanWebPFile in the file registry (its previews never enlarged) and its
// chunk classes.
void RegisterWebPUnit();
void UnregisterWebPUnit();

}  // namespace zan
