// One image of an icon or cursor file: reading it (DIB or PNG), its pixels,
// and its conversions to and from our PNG image model.
#include <algorithm>
#include <cstring>
#include <string>

#include "icon/icon.h"
#include "meta/utils.h"

namespace zan {

namespace {

// Only the first four bytes of a stream are compared with this table; a match sends
// ReadImageHeader and LoadImageFromStream down the PNG path, anything else is read as a DIB.
constexpr uint8_t kPngSignature[4] = {0x89, 'P', 'N', 'G'};

// Bytes an image object keeps besides its pixel rows (palette, fields).
constexpr int64_t kObjectOverhead = static_cast<int64_t>(sizeof(TzanIconObject));

// Depths accepted for a DIB image. ReadImageHeader maps 15 to 16 before asking, so a 15-bit header
// passes as 16.
bool ValidBitCount(int32_t bitCount) {
  switch (bitCount) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return true;
    default:
      return false;
  }
}

// Bytes of one DIB row, without the 32-bit limit of BitmapRowSize.
int64_t RowBytes(int64_t width, int64_t bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// Memory kept for the rows of a width x height image at the bit count.
int64_t RowsMemory(int64_t width, int64_t height, int64_t bitCount) {
  // Colour rows plus 1-bit mask rows. For example, width 10 at 4 bits gives 8 colour bytes and 4
  // mask bytes a row, so 12 * height.
  return (RowBytes(width, bitCount) + RowBytes(width, 1)) * height;
}

// Scales a grey sample to 0..255. At depth 2, top is 3 and value 2 gives 2 * 255 / 3 = 170. A
// depth of 0 gives top 0, and 0 is returned instead of dividing by it.
uint8_t GreyLevel(uint32_t value, int bitDepth) {
  const uint32_t top = (1u << bitDepth) - 1;
  return static_cast<uint8_t>(top == 0 ? 0 : value * 255 / top);
}

// These read the channels back out of the IconRgba layout: red in the low byte, alpha in the high
// byte.
uint8_t Red(uint32_t rgba) { return static_cast<uint8_t>(rgba); }
uint8_t Green(uint32_t rgba) { return static_cast<uint8_t>(rgba >> 8); }
uint8_t Blue(uint32_t rgba) { return static_cast<uint8_t>(rgba >> 16); }
uint8_t Alpha(uint32_t rgba) { return static_cast<uint8_t>(rgba >> 24); }

bool SameRgb(const TzanIconPaletteEntry& e, uint8_t r, uint8_t g, uint8_t b) {
  return e.red == r && e.green == g && e.blue == b;
}

// The first of the first `count` palette entries with that colour, else 0.
int FirstEqualEntry(const TzanIconPalette& palette, int count, uint8_t r, uint8_t g, uint8_t b) {
  // Only the first `count` entries are searched, so a duplicate colour always resolves to its
  // lowest index.
  for (int i = 0; i < count; ++i)
    if (SameRgb(palette[size_t(i)], r, g, b)) return i;
  return 0;
}

}  // namespace

// Each constructor and destructor pairs with IconLeakMessages, which reports a non-zero count when
// the module unloads.
TzanIconObject::TzanIconObject() { ++IconLiveCount().iconObjects; }

TzanIconObject::~TzanIconObject() { --IconLiveCount().iconObjects; }

void TzanIconObject::Allocate(int32_t width, int32_t height, int32_t bitCount) {
  // Zero or negative sides are refused before any memory is assigned. The rows are zero-filled,
  // which the bit-OR writes in AssignPNGObject rely on.
  if (width <= 0 || height <= 0) throw Exception("Icon image: invalid size");
  CheckPixelLimit(width, height);
  FWidth = width;
  FHeight = height;
  FBitCount = bitCount;
  FColorData.assign(static_cast<size_t>(BitmapRowSize(width, bitCount)) * static_cast<size_t>(height), 0);
  FMaskData.assign(static_cast<size_t>(BitmapRowSize(width, 1)) * static_cast<size_t>(height), 0);
}

// The palette, type, hot spot and tag survive Clear. Only the pixel data and the size are reset.
void TzanIconObject::Clear() {
  FColorData = {};
  FMaskData = {};
  FPNGStream = {};
  FWidth = 0;
  FHeight = 0;
  FBitCount = 0;
}

// An image counts as empty both when it has a zero side and when no colour rows were read.
bool TzanIconObject::Empty() const { return FWidth == 0 || FHeight == 0 || FColorData.empty(); }

// This is the figure the ICO adapter subtracts from the file's memory budget after each image. It
// includes the kept PNG bytes as well as the rows.
int64_t TzanIconObject::MemorySize() const {
  return kObjectOverhead + static_cast<int64_t>(FColorData.size() + FMaskData.size() + FPNGStream.size());
}

// ---- Reading -----------------------------------------------------------------

void TzanIconObject::LoadFromStream(TStream& stream, int32_t index) {
  // Data offsets in the directory entries are relative to this position, not to the start of the
  // stream.
  const int64_t start = stream.Position();
  uint8_t header[6];
  stream.ReadBuffer(header, sizeof header);
  // FType must be set before LoadEntryFromStream, because only a cursor's entry has its hot-spot
  // words read.
  FType = GetU16LE(header + 2) == 2 ? TzanIconType::itCursor : TzanIconType::itIcon;
  if (index < 0) throw Exception("Icon image: invalid index");
  stream.SetPosition(start + 6 + 16 * int64_t(index));
  LoadEntryFromStream(stream, start);
}

void TzanIconObject::LoadEntryFromStream(TStream& stream, int64_t fileStart, int64_t memoryLimit,
                                         const TzanDecodeLimits& limits) {
  uint8_t entry[16];
  stream.ReadBuffer(entry, sizeof entry);
  if (FType == TzanIconType::itCursor) {
    FXHotSpot = GetU16LE(entry + 4);
    FYHotSpot = GetU16LE(entry + 6);
  }
  // The 32-bit offset is added to the file start in 64 bits. Only the start of the data is checked
  // here; whether the rest is present is left to ReadImageHeader.
  const int64_t dataPos = fileStart + GetU32LE(entry + 12);
  if (dataPos >= stream.Size()) throw EReadError("Icon image lies outside the file");
  stream.SetPosition(dataPos);
  LoadImageFromStream(stream, memoryLimit, limits);
}

TzanIconImageHeader TzanIconObject::ReadImageHeader(TStream& stream, int64_t memoryLimit) {
  // The guard restores the stream position on both return and throw. The caller's later Skip(40)
  // depends on that.
  PositionGuard guard(stream);
  const int64_t start = stream.Position();
  uint8_t sig[4];
  stream.ReadBuffer(sig, sizeof sig);
  // The stream is rewound so the PNG check below reads its 24 bytes from the image start.
  stream.SetPosition(start);
  TzanIconImageHeader header;

  if (std::memcmp(sig, kPngSignature, 4) == 0) {
    // Signature (8), chunk length (4), "IHDR", width, height: enough to
    // know what the decoded image would keep before decoding it.
    header.png = true;
    uint8_t head[24];
    stream.ReadBuffer(head, sizeof head);
    // When the first chunk is not IHDR, width and height stay 0, and no memory check is made here.
    // The PNG decoder then decides.
    if (std::memcmp(head + 12, "IHDR", 4) == 0) {
      const int64_t w = GetU32BE(head + 16), h = GetU32BE(head + 20);
      // Capping each side at 2^24 keeps RowsMemory's products well inside int64. The 32-bit depth
      // gives the largest row size that AssignPNGObject can choose.
      constexpr int64_t kMaxSide = int64_t(1) << 24;  // beyond it the decoder refuses anyway
      if (w > kMaxSide || h > kMaxSide || kObjectOverhead + RowsMemory(w, h, 32) > memoryLimit)
        throw EOutOfResources("Icon image: too large for the file");
      header.width = static_cast<int32_t>(w);
      header.height = static_cast<int32_t>(h);
    }
    return header;
  }

  // A DIB without file header. The header height counts colour and mask
  // rows together, so it must be even.
  uint8_t info[40];
  stream.ReadBuffer(info, sizeof info);
  const int32_t width = static_cast<int32_t>(GetU32LE(info + 4));
  const int32_t doubleHeight = static_cast<int32_t>(GetU32LE(info + 8));
  int32_t bitCount = GetU16LE(info + 14);
  if (bitCount == 15) bitCount = 16;
  if (!ValidBitCount(bitCount)) throw Exception("Icon image: unsupported bit count " + std::to_string(bitCount));
  // An odd doubled height cannot be split evenly into colour rows and mask rows, so it is refused.
  if (width <= 0 || doubleHeight <= 0 || doubleHeight % 2 != 0) throw Exception("Icon image: invalid size");
  const int32_t height = doubleHeight / 2;

  // Everything the image needs must be in the stream before any of it is
  // allocated.
  const int64_t paletteBytes = 4 * int64_t(BitmapPaletteSize(bitCount));
  const int64_t rowPair = RowBytes(width, bitCount) + RowBytes(width, 1);
  const int64_t remaining = stream.Remaining() - paletteBytes;
  // The remaining bytes are divided by the height rather than multiplying the row pair by it, so a
  // huge height cannot overflow. For example, a 12-byte row pair with height 100 needs 1200 bytes
  // after the palette.
  if (remaining < 0 || rowPair > remaining / height) throw EReadError("Icon image data ends early");
  // The memory check runs only after the data check, so a truncated file raises EReadError first.
  if (kObjectOverhead + rowPair * height > memoryLimit) throw EOutOfResources("Icon image: too large for the file");
  header.width = width;
  header.height = height;
  header.bitCount = bitCount;
  return header;
}

void TzanIconObject::LoadImageFromStream(TStream& stream, int64_t memoryLimit, const TzanDecodeLimits& limits) {
  Clear();
  const int64_t start = stream.Position();
  const TzanIconImageHeader header = ReadImageHeader(stream, memoryLimit);

  if (header.png) {
    // The stream is decoded first, so its end position shows how many bytes the PNG took.
    const PngImage png = PngRead(stream, limits);
    const int64_t end = stream.Position();
    // AssignPNGObject calls Clear, which empties FPNGStream. The raw bytes must therefore be
    // copied only afterwards, or they would be lost.
    AssignPNGObject(png);
    if (end > start) {
      FPNGStream.resize(static_cast<size_t>(end - start));
      stream.SetPosition(start);
      stream.ReadBuffer(FPNGStream.data(), end - start);
    }
    return;
  }

  const int32_t width = header.width, height = header.height, bitCount = header.bitCount;
  const int64_t paletteBytes = 4 * int64_t(BitmapPaletteSize(bitCount));
  // The pixels are charged to the request before any allocation. The 40 bytes are then skipped
  // because ReadImageHeader left the position at the information header.
  limits.ChargePixels(width, height);
  stream.Skip(40);

  Allocate(width, height, bitCount);
  uint8_t palette[4 * 256];
  // For 16, 24 and 32 bits, paletteBytes is whatever BitmapPaletteSize gives. The colour rows and
  // then the mask rows follow immediately.
  stream.ReadBuffer(palette, paletteBytes);
  for (int64_t i = 0; i < paletteBytes / 4; ++i)
    FColorPalette[size_t(i)] =
        TzanIconPaletteEntry{palette[4 * i], palette[4 * i + 1], palette[4 * i + 2], palette[4 * i + 3]};
  stream.ReadBuffer(FColorData.data(), static_cast<int64_t>(FColorData.size()));
  stream.ReadBuffer(FMaskData.data(), static_cast<int64_t>(FMaskData.size()));
}

// ---- Pixels ------------------------------------------------------------------

uint32_t TzanIconObject::GetPixelColor(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight || Empty()) return 0;
  // Since rows are stored bottom-up, with height 16 the top row y = 0 lives at stored row 15.
  const size_t row = static_cast<size_t>(FHeight - 1 - y);  // rows are stored bottom-up
  const uint8_t* mask = FMaskData.data() + row * static_cast<size_t>(BitmapRowSize(FWidth, 1));
  // A mask bit of 1 makes the pixel fully transparent; 0 makes it opaque. The leftmost pixel is
  // the high bit.
  const uint8_t alpha = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  const uint8_t* color = FColorData.data() + row * static_cast<size_t>(BitmapRowSize(FWidth, FBitCount));
  switch (FBitCount) {
    case 1:
    case 4:
    case 8: {
      // Indexed pixels are packed from the high bits. At 4 bits, x = 2 is the high nibble of byte
      // 1 (shift 4) and x = 3 is its low nibble (shift 0).
      const int64_t bit = int64_t(x) * FBitCount;
      const int shift = 8 - FBitCount - static_cast<int>(bit % 8);
      const int index = (color[bit / 8] >> shift) & ((1 << FBitCount) - 1);
      const TzanIconPaletteEntry& e = FColorPalette[size_t(index)];
      return IconRgba(e.red, e.green, e.blue, alpha);
    }
    case 16: {
      const uint16_t w = GetU16LE(color + 2 * x);
      // 16-bit pixels are 5-5-5 with red highest. Each 5-bit value is multiplied by 8, so full
      // intensity 31 becomes 248, not 255.
      return IconRgba(static_cast<uint8_t>(((w >> 10) & 31) * 8), static_cast<uint8_t>(((w >> 5) & 31) * 8),
                      static_cast<uint8_t>((w & 31) * 8), alpha);
    }
    case 24: {
      const uint8_t* p = color + 3 * x;
      return IconRgba(p[2], p[1], p[0], alpha);
    }
    case 32: {
      const uint8_t* p = color + 4 * x;
      return IconRgba(p[2], p[1], p[0], p[3]);  // the alpha bytes override the mask
    }
    default:
      return IconRgba(0, 0, 0, alpha);
  }
}

bool TzanIconObject::Opaque() const {
  // Every pixel is decoded through GetPixelColor. A zero-size image runs no iterations and counts
  // as opaque.
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x)
      if (Alpha(GetPixelColor(x, y)) != 255) return false;
  return true;
}

// ---- PNG conversions -----------------------------------------------------------

PngImage TzanIconObject::CreatePNGObject() const {
  PngImage png;
  if (Empty()) {
    png.width = 0;
    png.height = 0;
    return png;
  }
  png.width = FWidth;
  png.height = FHeight;
  png.bitDepth = 8;
  // Opacity decides the colour type. Any transparent pixel forces RGBA, even when the image is
  // indexed.
  const bool opaque = Opaque();
  if (!opaque)
    png.colorType = PngImage::kRGBA;
  else if (FBitCount <= 8)
    png.colorType = PngImage::kPalette;
  else
    png.colorType = PngImage::kRGB;
  png.Allocate();

  if (png.colorType == PngImage::kPalette) {
    // Same depth and palette; every pixel names the first entry of its
    // colour (a palette may hold a colour twice).
    const int count = 1 << FBitCount;
    // PngImage is allocated at depth 8 above and then given the image's own depth for the palette
    // case.
    png.bitDepth = FBitCount;
    png.palette.resize(size_t(count));
    uint8_t firstEqual[256];
    for (int i = 0; i < count; ++i) {
      const TzanIconPaletteEntry& e = FColorPalette[size_t(i)];
      png.palette[size_t(i)] = PngColor{e.red, e.green, e.blue};
      // Duplicates are folded. If entries 3 and 7 are both red, pixels stored as 7 come out as
      // index 3.
      firstEqual[i] = static_cast<uint8_t>(FirstEqualEntry(FColorPalette, i + 1, e.red, e.green, e.blue));
    }
    const int32_t rowSize = BitmapRowSize(FWidth, FBitCount);
    for (int32_t y = 0; y < FHeight; ++y) {
      const uint8_t* color = FColorData.data() + static_cast<size_t>(FHeight - 1 - y) * static_cast<size_t>(rowSize);
      uint8_t* out = png.PixelPtr(0, y);
      for (int32_t x = 0; x < FWidth; ++x) {
        const int64_t bit = int64_t(x) * FBitCount;
        const int shift = 8 - FBitCount - static_cast<int>(bit % 8);
        out[x] = firstEqual[(color[bit / 8] >> shift) & (count - 1)];
      }
    }
    return png;
  }

  const bool alpha = png.colorType == PngImage::kRGBA;
  for (int32_t y = 0; y < FHeight; ++y)
    for (int32_t x = 0; x < FWidth; ++x) {
      const uint32_t c = GetPixelColor(x, y);
      uint8_t* p = png.PixelPtr(x, y);
      p[0] = Red(c);
      p[1] = Green(c);
      p[2] = Blue(c);
      if (alpha) p[3] = Alpha(c);
    }
  return png;
}

// The PNG's depths as this image keeps them: 2 bits as 4 (16 bits were
// already reduced to 8 by the decoder). Grey images get their grey levels as
// palette; palette images their own palette, entries beyond it black. A
// transparent pixel is stored black with its mask bit set; when black is not
// in the palette the image moves to a depth whose extra entries are black.
// Palette images whose transparency holds partial alpha keep it at 32 bits.
void TzanIconObject::AssignPNGObject(const PngImage& png) {
  Clear();
  if (png.width <= 0 || png.height <= 0) return;
  const int channels = png.Channels();
  // There must be at least width * height * channels samples. An unknown layout (0 channels) is
  // refused along with short data.
  if (channels == 0 || png.samples.size() < static_cast<size_t>(png.width) * png.height * channels)
    throw Exception("Icon image: invalid PNG image");
  const int ct = png.colorType;
  // Example: a 2-bit palette image is kept at 4 bits, and its entries 4..15 stay black because the
  // palette starts zeroed.
  const int depth = png.bitDepth == 2 ? 4 : png.bitDepth == 16 ? 8 : png.bitDepth;

  TzanIconPalette palette{};
  // Which source palette indices are transparent (alpha 0), and their alpha.
  uint8_t indexAlpha[256];
  // Indices beyond the PNG's transparency list are treated as fully opaque.
  std::fill(std::begin(indexAlpha), std::end(indexAlpha), uint8_t(255));
  bool hasTransparent = false, partialAlpha = false;
  int32_t bitCount = 24;
  switch (ct) {
    case PngImage::kRGB:
      bitCount = 24;
      hasTransparent = png.hasTransparentColor;
      break;
    case PngImage::kRGBA:
    case PngImage::kGreyAlpha:
      bitCount = 32;
      break;
    case PngImage::kGrey:
    case PngImage::kPalette: {
      if (ct == PngImage::kGrey) {
        const int levels = 1 << std::min(png.bitDepth, 8);
        for (int i = 0; i < levels; ++i) {
          const uint8_t g = GreyLevel(uint32_t(i), std::min(png.bitDepth, 8));
          palette[size_t(i)] = TzanIconPaletteEntry{g, g, g, 0};
        }
        hasTransparent = png.hasTransparentColor;
      } else {
        const size_t n = std::min<size_t>(png.palette.size(), 256);
        for (size_t i = 0; i < n; ++i)
          palette[i] = TzanIconPaletteEntry{png.palette[i].b, png.palette[i].g, png.palette[i].r, 0};
        const size_t na = std::min<size_t>(png.paletteAlpha.size(), 256);
        for (size_t i = 0; i < na; ++i) {
          indexAlpha[i] = png.paletteAlpha[i];
          if (indexAlpha[i] == 0) hasTransparent = true;
          if (indexAlpha[i] != 0 && indexAlpha[i] != 255) partialAlpha = true;
        }
      }
      bitCount = depth;
      if (partialAlpha) {
        bitCount = 32;
      } else if (hasTransparent) {
        bool black = false;
        for (int i = 0; i < (1 << depth) && !black; ++i) black = SameRgb(palette[size_t(i)], 0, 0, 0);
        // Transparent pixels are stored black, so black must exist. A depth-1 palette without
        // black becomes 4 bits, depth 4 becomes 8, and depth 8 becomes 24. The added entries are
        // zero, so they are black.
        if (!black) bitCount = 2 * depth <= 4 ? 4 : 2 * depth <= 8 ? 8 : 24;
      }
      break;
    }
    default:
      throw Exception("Icon image: unsupported PNG colour type");
  }

  FColorPalette = palette;
  Allocate(png.width, png.height, bitCount);

  // Palette index to store for each source colour index (palette and grey
  // images at 1 to 8 bits); the transparent black has its own.
  const bool indexed = bitCount <= 8;
  const int entries = indexed ? 1 << bitCount : 0;
  // For each source index, the first entry of the same colour within the stored depth. Duplicates
  // map to one index, as CreatePNGObject expects.
  uint8_t storeIndex[256] = {};
  uint8_t blackIndex = 0;
  if (indexed) {
    for (int i = 0; i < 256; ++i) {
      const TzanIconPaletteEntry& e = palette[size_t(i)];
      storeIndex[i] = static_cast<uint8_t>(FirstEqualEntry(palette, entries, e.red, e.green, e.blue));
    }
    // The index that transparent pixels get. When black was missing, it comes from the zeroed
    // entries past the source palette.
    blackIndex = static_cast<uint8_t>(FirstEqualEntry(palette, entries, 0, 0, 0));
  }
  const int32_t colorRow = BitmapRowSize(FWidth, FBitCount);
  const int32_t maskRow = BitmapRowSize(FWidth, 1);

  for (int32_t y = 0; y < png.height; ++y) {
    // PNG rows run top-down and DIB rows bottom-up, so row y goes to stored row FHeight - 1 - y.
    const size_t row = static_cast<size_t>(FHeight - 1 - y);
    uint8_t* color = FColorData.data() + row * static_cast<size_t>(colorRow);
    uint8_t* mask = FMaskData.data() + row * static_cast<size_t>(maskRow);
    for (int32_t x = 0; x < png.width; ++x) {
      const uint8_t* p = png.PixelPtr(x, y);
      uint8_t r = 0, g = 0, b = 0, a = 255;
      int sourceIndex = -1;
      switch (ct) {
        case PngImage::kRGBA:
          r = p[0], g = p[1], b = p[2], a = p[3];
          break;
        case PngImage::kGreyAlpha:
          r = g = b = GreyLevel(p[0], std::min(png.bitDepth, 8)), a = p[1];
          break;
        case PngImage::kRGB:
          r = p[0], g = p[1], b = p[2];
          if (hasTransparent && png.transparentRgb == PngColor{r, g, b}) a = 0;
          break;
        case PngImage::kGrey:
          sourceIndex = p[0];
          if (hasTransparent && p[0] == png.transparentGrey) a = 0;
          break;
        default:  // palette
          sourceIndex = p[0];
          a = indexAlpha[p[0]];
          break;
      }
      if (sourceIndex >= 0) {
        const TzanIconPaletteEntry& e = palette[size_t(sourceIndex)];
        r = e.red, g = e.green, b = e.blue;
      }
      // A fully transparent pixel keeps its colour only when alpha is stored per pixel (RGBA,
      // grey-alpha or partial palette alpha). Otherwise it becomes black.
      if (a == 0 && ct != PngImage::kRGBA && ct != PngImage::kGreyAlpha && !partialAlpha) r = g = b = 0;
      // The mask bit is set alongside the colour, so GetPixelColor reports alpha 0 at 1 to 24 bits
      // as well.
      if (a == 0) mask[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      switch (bitCount) {
        case 32:
          color[4 * x] = b, color[4 * x + 1] = g, color[4 * x + 2] = r, color[4 * x + 3] = a;
          break;
        case 24:
          color[3 * x] = b, color[3 * x + 1] = g, color[3 * x + 2] = r;
          break;
        default: {
          const uint8_t index = a == 0 ? blackIndex : storeIndex[sourceIndex];
          const int64_t bit = int64_t(x) * bitCount;
          const int shift = 8 - bitCount - static_cast<int>(bit % 8);
          // Bits are OR-ed into the zero-filled row. Each pixel's field is written exactly once,
          // so nothing needs clearing first.
          color[bit / 8] = static_cast<uint8_t>(color[bit / 8] | (index << shift));
          break;
        }
      }
    }
  }
}

}  // namespace zan
