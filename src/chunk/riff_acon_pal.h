// Two RIFF formats that hold no preview but get one: animated cursors,
// whose frames are icon files (each frame's first image becomes a preview,
// an icon file of that image alone, decoded only when it is shown), and
// RIFF palettes, whose colours are drawn as a grid of swatches.
#pragma once

#include <cstdint>
#include <string>

#include "chunk/riff_file.h"

namespace zan {

inline constexpr TzanRIFFID kRiffPAL = RiffId("PAL ");
inline constexpr TzanRIFFID kRiffACON = RiffId("ACON");

// ---- palettes ---------------------------------------------------------------------

// A logical palette as stored: version 768, entry count, entries (red,
// green, blue, flags). Room for 256 entries.
struct TzanLogPalette {
  uint16_t Version = 768;
  uint16_t Count = 0;
  uint8_t Entries[256][4] = {};
};
static_assert(sizeof(TzanLogPalette) == 1028);

class TzanPalFileChunk : public TzanRIFFFileMainChunk {
 public:
  using TzanRIFFFileMainChunk::TzanRIFFFileMainChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
};

// The "data" chunk: the palette, drawn as the thumbnail.
class TzanPalFiledataChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetName() const override { return "Palette"; }
  void LoadChunkData(TStream& AStream) override;
  const TzanLogPalette& Palette() const { return FPalette; }

 private:
  TzanLogPalette FPalette;
};

// The grid of a palette of n entries for a box: columns, rows, the cell
// size f and the picture's size.
struct TzanPaletteGrid {
  int32_t columns = 0;
  int32_t rows = 0;
  double cell = 0;
  int32_t width = 0;
  int32_t height = 0;
};
// n is taken as at most 256 (what the palette record holds).
TzanPaletteGrid PaletteGrid(int32_t n, TSize box);
// The grid drawn: black borders shared by neighbouring cells, each inside
// filled with its entry's colour; words 0xAARRGGBB, opaque where drawn.
PixelVector DrawPaletteGrid(const TzanLogPalette& palette, const TzanPaletteGrid& grid);

class TzanPalFile : public TzanRIFFFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

class TzanPalFileClass : public TFileClassOf<TzanPalFile, TzanChunkFileClass> {
 public:
  const char* ClassName() const override { return "TzanPalFile"; }
  const TzanChunkFileChunkClass& GetMainChunkClass() const override;
  bool IsGenericClass() const override { return false; }
};

// ---- animated cursors -------------------------------------------------------------

struct TzanAniFileanihChunkHeader {
  uint32_t Size = 0;
  uint32_t Frames = 0;
  uint32_t Steps = 0;
  uint32_t X = 0;
  uint32_t Y = 0;
  uint32_t BitCount = 0;
  uint32_t Planes = 0;
  uint32_t JifRate = 0;
  uint32_t Flags = 0;
};
static_assert(sizeof(TzanAniFileanihChunkHeader) == 36);

class TzanAniFileChunk : public TzanRIFFFileMainChunk {
 public:
  using TzanRIFFFileMainChunk::TzanRIFFFileMainChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
  const TzanChunkFileChunkClass* FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                    TStream& AStream) override;
};

class TzanAniFileanihChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetName() const override { return "Header"; }
  // The body into a zeroed record: a short body leaves the rest 0.
  void LoadChunkData(TStream& AStream) override;
  uint32_t HeaderSize() const { return FHeaderSize; }
  const TzanAniFileanihChunkHeader& Header() const { return FHeader; }

 private:
  uint32_t FHeaderSize = 0;
  TzanAniFileanihChunkHeader FHeader;
};

class TzanAniFilerateChunk : public TzanChunkFileChunk {
 public:
  explicit TzanAniFilerateChunk(TzanMetaObject* AOwner);
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetName() const override { return "Rate"; }
  void LoadChunkData(TStream& AStream) override;
  int32_t ValueCount() { return static_cast<int32_t>(FLongWords.Size() / 4); }

 protected:
  TzanMemoryStream FLongWords;
};

class TzanAniFileseqChunk : public TzanAniFilerateChunk {
 public:
  using TzanAniFilerateChunk::TzanAniFilerateChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Sequence"; }
};

class TzanAniFileLISTframChunk : public TzanRIFFFileLISTChunk {
 public:
  using TzanRIFFFileLISTChunk::TzanRIFFFileLISTChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Icons"; }
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
};

// One frame: an icon file whose first image becomes the thumbnail, an icon
// file of that image alone (see CopyFirstIconImage).
class TzanAniFileLISTframiconChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Icon"; }
  void LoadChunkData(TStream& AStream) override;
};

class TzanAniFile : public TzanRIFFFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

class TzanAniFileClass : public TFileClassOf<TzanAniFile, TzanChunkFileClass> {
 public:
  const char* ClassName() const override { return "TzanAniFile"; }
  const TzanChunkFileChunkClass& GetMainChunkClass() const override;
  bool IsGenericClass() const override { return false; }
};

// ---- registries and units ------------------------------------------------------------

void RegisterPalChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindPalChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);
void RegisterAniChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindAniChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);
void RegisterAniListChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindAniListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize, TStream& AStream);
void RegisterAniFramChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindAniFramChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);

const TzanPalFileClass& PalFileClass();
const TzanAniFileClass& AniFileClass();

// TzanPalFile and its chunk class.
void RegisterPalUnit();
// TzanAniFile and its chunk classes; its previews are never enlarged.
void RegisterAniUnit();
void UnregisterPalAniUnits();

}  // namespace zan
