/*
 * Builds the palette (RIFF PAL) and animated-cursor (RIFF ACON) formats on top of the chunk-file
 * walk. Each file class names its main chunk class, whose FindChunkClass and FindListChunkClass
 * look first in a registry for that format and then fall back to the RIFF main chunk's own lookup.
 * The registries are shared static lists, filled by RegisterPalUnit and RegisterAniUnit and
 * emptied by UnregisterPalAniUnits. Until registration has run, these chunks load as whatever the
 * fallback gives. Chunk bodies become fields and thumbnails: a palette becomes a drawn PNG grid,
 * and an icon frame becomes a copied icon image.
 */
#include "chunk/riff_acon_pal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "icon/icon.h"
#include "meta/hooks.h"
#include "meta/utils.h"
#include "platform/codecs.h"

namespace zan {

namespace {

inline constexpr TzanRIFFID kChunkData = RiffId("data");
inline constexpr TzanRIFFID kChunkAnih = RiffId("anih");
inline constexpr TzanRIFFID kChunkRate = RiffId("rate");
inline constexpr TzanRIFFID kChunkSeq = RiffId("seq ");
inline constexpr TzanRIFFID kChunkIcon = RiffId("icon");
inline constexpr TzanRIFFID kListFram = RiffId("fram");

// One descriptor template serves every chunk here: the name and identifiers are fixed at
// construction, and id2 is the list type for list classes and 0 otherwise.
template <class T, class Base = TzanChunkFileChunkClass>
class TIdClass : public TChunkClassOf<T, Base> {
 public:
  TIdClass(const char* className, TzanRIFFID id, TzanRIFFID id2 = 0)
      : className_(className), id_(id), id2_(id2) {}
  const char* ClassName() const override { return className_; }
  TzanRIFFID GetID() const override { return id_; }
  TzanRIFFID GetID2() const override { return id2_; }

 private:
  const char* className_;
  TzanRIFFID id_;
  TzanRIFFID id2_;
};

// These constants' addresses are what GetClass returns and what the registries store, so a class
// is matched by identity.
const TIdClass<TzanPalFileChunk, TzanChunkFileListChunkClass> kPalFileChunk("TzanPalFileChunk", kRiffRIFF, kRiffPAL);
const TIdClass<TzanPalFiledataChunk> kPalDataChunk("TzanPalFiledataChunk", kChunkData);
const TIdClass<TzanAniFileChunk, TzanChunkFileListChunkClass> kAniFileChunk("TzanAniFileChunk", kRiffRIFF, kRiffACON);
const TIdClass<TzanAniFileanihChunk> kAnihChunk("TzanAniFileanihChunk", kChunkAnih);
const TIdClass<TzanAniFilerateChunk> kRateChunk("TzanAniFilerateChunk", kChunkRate);
const TIdClass<TzanAniFileseqChunk> kSeqChunk("TzanAniFileseqChunk", kChunkSeq);
const TIdClass<TzanAniFileLISTframChunk, TzanChunkFileListChunkClass> kFramChunk("TzanAniFileLISTframChunk",
                                                                                 kRiffLIST, kListFram);
const TIdClass<TzanAniFileLISTframiconChunk> kIconChunk("TzanAniFileLISTframiconChunk", kChunkIcon);

// Function-local statics are built on first call, so a registration made during another file's
// static initialisation finds its list already constructed.
TzanChunkClassList& PalChunks() {
  static TzanChunkClassList list;
  return list;
}
TzanChunkClassList& AniChunks() {
  static TzanChunkClassList list;
  return list;
}
TzanChunkClassList& AniListChunks() {
  static TzanChunkClassList list;
  return list;
}
TzanChunkClassList& AniFramChunks() {
  static TzanChunkClassList list;
  return list;
}

// Compares pointers, so registering the same descriptor twice keeps a single entry.
void AddOnce(TzanChunkClassList& list, const TzanChunkFileChunkClass& cls) {
  if (std::find(list.begin(), list.end(), &cls) == list.end()) list.push_back(&cls);
}

// The lookups of these registries compare identifiers only.
const TzanChunkFileChunkClass* FindById(const TzanChunkClassList& list, TzanRIFFID id) {
  // Walks from the back, so when two registered classes share an identifier, the one registered
  // last wins.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // List classes match on their list type and plain classes on their identifier; a class whose
    // value is 0 never matches.
    const TzanRIFFID own = (*it)->IsListChunkClass() ? (*it)->GetID2() : (*it)->GetID();
    if (own != 0 && own == id) return *it;
  }
  return nullptr;
}

// A PNG written into a budget-bound scratch stream first, so that a failure
// halfway leaves the node without a partial thumbnail.
template <class Writer>
void SavePngThumbnail(TzanMetaObject& node, Writer write) {
  TzanMemoryStream png;
  png.SetBudget(node.Budget());
  write(png);
  // The thumbnail is reserved only after the writer returns, so a throw while encoding leaves the
  // node's thumbnail untouched; the scratch stream's growth is charged to the node's budget.
  TzanMemoryStream& thumbnail = node.ReserveThumbnail(png.Size());
  thumbnail.WriteBuffer(png.Memory(), png.Size());
}

}  // namespace

void RegisterPalChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(PalChunks(), AClass); }
const TzanChunkFileChunkClass* FindPalChunkClass(TzanRIFFID AID, TzanRIFFSize, TStream&) {
  return FindById(PalChunks(), AID);
}
void RegisterAniChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(AniChunks(), AClass); }
const TzanChunkFileChunkClass* FindAniChunkClass(TzanRIFFID AID, TzanRIFFSize, TStream&) {
  return FindById(AniChunks(), AID);
}
void RegisterAniListChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(AniListChunks(), AClass); }
const TzanChunkFileChunkClass* FindAniListChunkClass(TzanRIFFID AID2, TzanRIFFSize, TStream&) {
  return FindById(AniListChunks(), AID2);
}
void RegisterAniFramChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(AniFramChunks(), AClass); }
const TzanChunkFileChunkClass* FindAniFramChunkClass(TzanRIFFID AID, TzanRIFFSize, TStream&) {
  return FindById(AniFramChunks(), AID);
}

// ---- palettes ------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanPalFileChunk::GetClass() const { return kPalFileChunk; }

// The size and stream go unused by the registry lookup; only the RIFF fallback receives them.
const TzanChunkFileChunkClass* TzanPalFileChunk::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                TStream& AStream) {
  const TzanChunkFileChunkClass* cls = FindPalChunkClass(AID, ASize, AStream);
  return cls != nullptr ? cls : TzanRIFFFileMainChunk::FindChunkClass(AID, ASize, AStream);
}

const TzanMetaFileSegmentClass& TzanPalFiledataChunk::GetClass() const { return kPalDataChunk; }

void TzanPalFiledataChunk::Clear() {
  FPalette = TzanLogPalette{};
  TzanChunkFileChunk::Clear();
}

// Lays out at most 16 cells per row and ceil(n/16) rows, each cell followed by a 1-pixel line. For
// n=20 in a 128x128 box: 16 columns, 2 rows, cell = min(127/16−1, 127/2−1) = 6.9375, width =
// nearbyint(16×7.9375+1) = 128, height = nearbyint(16.875) = 17. A count of 0 returns the
// default-constructed grid.
TzanPaletteGrid PaletteGrid(int32_t n, TSize box) {
  TzanPaletteGrid g;
  n = std::clamp(n, 0, 256);
  if (n == 0) return g;
  g.columns = std::min(n, 16);
  g.rows = (n + 15) / 16;
  // A box too small to fit even one line falls back to a fixed 10-pixel cell.
  if (box.cx < 2 || box.cy < 2) {
    g.cell = 10;
  } else {
    // One pixel is taken off for the outer line, and each cell then gives up one pixel to its own
    // line; the result is kept at least 1.
    g.cell = std::min((box.cx - 1.0) / g.columns - 1.0, (box.cy - 1.0) / g.rows - 1.0);
    if (g.cell < 1) g.cell = 1;
  }
  // Nearest integer, halves to the even neighbour (the default rounding).
  g.width = static_cast<int32_t>(std::nearbyint(g.columns * (g.cell + 1) + 1));
  // Fractional cells let the rounded grid fill the box, as in the 128 wide example.
  g.height = static_cast<int32_t>(std::nearbyint(g.rows * (g.cell + 1) + 1));
  return g;
}

// Starts from all-zero pixels; cells are never drawn for slots past the palette count, so those
// slots stay zero.
PixelVector DrawPaletteGrid(const TzanLogPalette& palette, const TzanPaletteGrid& grid) {
  CheckPixelLimit(grid.width, grid.height);
  const int32_t w = grid.width;
  const int32_t h = grid.height;
  PixelVector pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0u);
  auto put = [&](int32_t x, int32_t y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w && y < h) pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + x] = c;
  };
  const int32_t n = std::min<int32_t>(palette.Count, 256);
  const double pitch = grid.cell + 1;
  // Cell i sits in row i/16 and column i%16, with edges at rounded multiples of the pitch. With
  // pitch 7.9375, column 1 spans x=8 to 16. Neighbouring cells share that border line.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t j = i / 16;
    const int32_t k = i % 16;
    const auto x2 = static_cast<int32_t>(std::nearbyint((k + 1) * pitch));
    const auto y2 = static_cast<int32_t>(std::nearbyint((j + 1) * pitch));
    // The first row and column start at 0 rather than at a rounded product.
    const int32_t x1 = k == 0 ? 0 : static_cast<int32_t>(std::nearbyint(k * pitch));
    const int32_t y1 = j == 0 ? 0 : static_cast<int32_t>(std::nearbyint(j * pitch));
    const uint32_t black = 0xFF000000u;
    for (int32_t x = x1; x <= x2; ++x) {
      put(x, y1, black);
      put(x, y2, black);
    }
    for (int32_t y = y1; y <= y2; ++y) {
      put(x1, y, black);
      put(x2, y, black);
    }
    const uint8_t* e = palette.Entries[i];
    // The entry's first three bytes go to bits 16–23, 8–15 and 0–7, with alpha fully opaque.
    const uint32_t colour = 0xFF000000u | (uint32_t(e[0]) << 16) | (uint32_t(e[1]) << 8) | e[2];
    for (int32_t y = y1 + 1; y < y2; ++y)
      for (int32_t x = x1 + 1; x < x2; ++x) put(x, y, colour);
  }
  return pixels;
}

// Reads at most one full palette record; version and count are little-endian 16-bit values.
void TzanPalFiledataChunk::LoadChunkData(TStream& AStream) {
  // Into a zeroed record: entries the body does not hold are black.
  FPalette = TzanLogPalette{};
  uint8_t raw[sizeof(TzanLogPalette)] = {};
  // A body shorter than the record leaves its missing entries zero, even when the count claims
  // more entries.
  const int64_t got = AStream.Read(raw, std::min<int64_t>(AStream.Size(), sizeof raw));
  if (got < 4) return;
  FPalette.Version = GetU16LE(raw);
  FPalette.Count = GetU16LE(raw + 2);
  std::memcpy(FPalette.Entries, raw + 4, sizeof FPalette.Entries);
  // Only version 768 with a nonzero count gets a thumbnail; other values still keep the fields
  // read above.
  if (FPalette.Version != 768 || FPalette.Count == 0) return;
  const TzanPaletteGrid grid = PaletteGrid(FPalette.Count, DefThumbnailSize());
  CheckPixelLimit(grid.width, grid.height);
  // Four bytes per pixel are charged to the budget before any pixels are allocated.
  const TzanBudgetCharge work(Budget(), int64_t(grid.width) * grid.height * 4);
  const PixelVector pixels = DrawPaletteGrid(FPalette, grid);
  SavePngThumbnail(*this, [&](TStream& s) { PngWriteArgb(s, pixels.data(), grid.width, grid.height, false, 0); });
}

const TzanMetaFileClass& TzanPalFile::GetClass() const { return PalFileClass(); }

const TzanChunkFileChunkClass& TzanPalFileClass::GetMainChunkClass() const { return kPalFileChunk; }

const TzanPalFileClass& PalFileClass() {
  static const TzanPalFileClass c;
  return c;
}

// ---- animated cursors --------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanAniFileChunk::GetClass() const { return kAniFileChunk; }

const TzanChunkFileChunkClass* TzanAniFileChunk::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                TStream& AStream) {
  const TzanChunkFileChunkClass* cls = FindAniChunkClass(AID, ASize, AStream);
  return cls != nullptr ? cls : TzanRIFFFileMainChunk::FindChunkClass(AID, ASize, AStream);
}

const TzanChunkFileChunkClass* TzanAniFileChunk::FindListChunkClass(TzanRIFFID AID2, TzanRIFFSize ASize,
                                                                    TStream& AStream) {
  const TzanChunkFileChunkClass* cls = FindAniListChunkClass(AID2, ASize, AStream);
  return cls != nullptr ? cls : TzanRIFFFileMainChunk::FindListChunkClass(AID2, ASize, AStream);
}

const TzanMetaFileSegmentClass& TzanAniFileanihChunk::GetClass() const { return kAnihChunk; }

void TzanAniFileanihChunk::Clear() {
  FHeaderSize = 0;
  FHeader = TzanAniFileanihChunkHeader{};
  TzanChunkFileChunk::Clear();
}

// Unread header bytes stay zero, so a short body yields zero fields instead of failing.
void TzanAniFileanihChunk::LoadChunkData(TStream& AStream) {
  const int64_t size = AStream.Size();
  uint8_t raw[sizeof(TzanAniFileanihChunkHeader)] = {};
  AStream.Read(raw, std::min<int64_t>(size, sizeof raw));
  uint32_t* fields[] = {&FHeader.Size,     &FHeader.Frames, &FHeader.Steps,   &FHeader.X,    &FHeader.Y,
                        &FHeader.BitCount, &FHeader.Planes, &FHeader.JifRate, &FHeader.Flags};
  // Nine consecutive little-endian 32-bit fields, in the order listed.
  for (size_t i = 0; i < 9; ++i) *fields[i] = GetU32LE(raw + 4 * i);
  FHeaderSize = static_cast<uint32_t>(size);
  // The header size is the body size, cut to the header's own Size field when that is smaller. For
  // example, a 40-byte body with Size 36 gives 36. A body under 4 bytes keeps its length.
  if (size > 3 && FHeader.Size < FHeaderSize) FHeaderSize = FHeader.Size;
}

// Binding the budget at construction means every later copy into the buffer is charged.
TzanAniFilerateChunk::TzanAniFilerateChunk(TzanMetaObject* AOwner) : TzanChunkFileChunk(AOwner) {
  FLongWords.SetBudget(Budget());
}

const TzanMetaFileSegmentClass& TzanAniFilerateChunk::GetClass() const { return kRateChunk; }

void TzanAniFilerateChunk::Clear() {
  FLongWords.Clear();
  TzanChunkFileChunk::Clear();
}

// Takes the rest of the body unparsed and rewinds the buffer, so readers start at its first word.
void TzanAniFilerateChunk::LoadChunkData(TStream& AStream) {
  const int64_t length = AStream.Remaining();
  FLongWords.Reserve(length);
  FLongWords.CopyFrom(AStream, length);
  FLongWords.SetPosition(0);
}

const TzanMetaFileSegmentClass& TzanAniFileseqChunk::GetClass() const { return kSeqChunk; }

const TzanMetaFileSegmentClass& TzanAniFileLISTframChunk::GetClass() const { return kFramChunk; }

// Frame children fall back to the generic RIFF lookup, not to the ANI main chunk's registry.
const TzanChunkFileChunkClass* TzanAniFileLISTframChunk::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                        TStream& AStream) {
  const TzanChunkFileChunkClass* cls = FindAniFramChunkClass(AID, ASize, AStream);
  return cls != nullptr ? cls : FindRIFFChunkClass(AID, ASize, AStream);
}

const TzanMetaFileSegmentClass& TzanAniFileLISTframiconChunk::GetClass() const { return kIconChunk; }

// An empty body leaves no thumbnail.
void TzanAniFileLISTframiconChunk::LoadChunkData(TStream& AStream) {
  if (AStream.Size() == 0) return;
  // The frame's first image as an icon file of its own, copied as it is
  // stored: its pixels are decoded only if the frame is the one shown. A
  // frame whose image header does not hold up gives no preview.
  const int64_t limit = Budget() != nullptr ? Budget()->Remaining() : INT64_MAX;
  // The limit is taken before this charge, so the copy is bounded by the budget as it stood before
  // the chunk was charged.
  ChargeWork(AStream.Size());
  TzanMemoryStream frame;
  frame.SetBudget(Budget());
  CopyFirstIconImage(AStream, frame, limit);
  // Reserved only after the copy returns, so a copy that throws leaves no partial thumbnail; the
  // chunk walk drops the exception.
  TzanMemoryStream& thumbnail = ReserveThumbnail(frame.Size());
  thumbnail.WriteBuffer(frame.Memory(), frame.Size());
}

const TzanMetaFileClass& TzanAniFile::GetClass() const { return AniFileClass(); }

const TzanChunkFileChunkClass& TzanAniFileClass::GetMainChunkClass() const { return kAniFileChunk; }

const TzanAniFileClass& AniFileClass() {
  static const TzanAniFileClass c;
  return c;
}

// ---- units -----------------------------------------------------------------------------------

void RegisterPalUnit() {
  // The data chunk class goes only into the PAL registry, so other RIFF files never resolve "data"
  // to a palette.
  RegisterMetaFileClass(PalFileClass());
  RegisterPalChunkClass(kPalDataChunk);
}

void RegisterAniUnit() {
  RegisterMetaFileClass(AniFileClass());
  RegisterAniChunkClass(kAnihChunk);
  RegisterAniChunkClass(kRateChunk);
  RegisterAniChunkClass(kSeqChunk);
  RegisterAniListChunkClass(kFramChunk);
  RegisterAniFramChunkClass(kIconChunk);
  // Guarded by a search, so calling RegisterAniUnit again adds no duplicate entry.
  auto& noEnlarge = Hooks().noEnlargeClasses;
  if (std::find(noEnlarge.begin(), noEnlarge.end(), &AniFileClass()) == noEnlarge.end())
    noEnlarge.push_back(&AniFileClass());
}

// Clears only the four chunk registries; afterwards every lookup here falls through to the RIFF
// fallback.
void UnregisterPalAniUnits() {
  PalChunks().clear();
  AniChunks().clear();
  AniListChunks().clear();
  AniFramChunks().clear();
}

}  // namespace zan
