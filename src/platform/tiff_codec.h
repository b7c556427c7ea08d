// TIFF pictures through libtiff, read from our own streams (never from a
// path). The decoder picks one directory, converts its rows to RGBA as they
// arrive and reduces them at once by a whole factor, so a large picture never
// needs its full-size buffer; everything it allocates is taken from the
// caller's allowance first.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap32.h"
#include "platform/stream.h"

namespace zan {

// Memory the decoder may take. Take raises EOutOfResources when the bytes
// do not fit (nothing is taken then); Give returns bytes taken before.
class TiffAllowance {
 public:
  virtual ~TiffAllowance() = default;
  virtual void Take(int64_t bytes) = 0;
  virtual void Give(int64_t bytes) = 0;
  // What could still be taken.
  virtual int64_t Available() const = 0;
};

// A fixed number of bytes (tests, fuzzing, callers without a budget).
class TiffByteLimit : public TiffAllowance {
 public:
  explicit TiffByteLimit(int64_t limit) : limit_(limit) {}
  void Take(int64_t bytes) override;
  void Give(int64_t bytes) override { held_ -= bytes; }
  int64_t Available() const override { return limit_ - held_; }
  int64_t Held() const { return held_; }
  int64_t Peak() const { return peak_; }

 private:
  int64_t limit_;
  int64_t held_ = 0;
  int64_t peak_ = 0;
};

struct TiffPicture {
  // The picture reduced by `factor` (rows as stored, orientation not
  // applied); blend draw mode when the directory has an alpha sample.
  Bitmap32 bitmap;
  // The directory's Orientation tag (1 when it has none).
  int32_t orientation = 1;
  // Which directory was decoded: its size and factor.
  int32_t width = 0;
  int32_t height = 0;
  int32_t factor = 1;
  // Rows that could not be read (the rest of a damaged picture is blank).
  bool incomplete = false;
};

// Decodes the TIFF file that starts at the stream's position: the first
// directory of a kind we can show (bilevel, grey, palette, RGB, CMYK,
// YCbCr; colour-filter-array and other raw data are not pictures), or a
// smaller reduced-resolution directory (NewSubfileType bit 0, in the chain
// or among the first directory's SubIFDs) that still covers the box. The
// reduction factor is the largest whole number that keeps the picture
// covering the box. Raises zan::Exception when there is nothing to show and
// EOutOfResources when the allowance does not suffice.
TiffPicture TiffDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, TiffAllowance& allowance);

// ---- writing, for tests and fuzz seeds ------------------------------------------

enum class TiffCompression { None, Lzw, Deflate, PackBits, Jpeg };
enum class TiffColor { Rgb, Rgba, Grey, WhiteIsZero, Bilevel, Palette, Cmyk, YCbCr };

struct TiffPage {
  Bitmap32 image;  // the picture (palette pages take its colours' low byte of red as the index)
  TiffColor color = TiffColor::Rgb;
  TiffCompression compression = TiffCompression::None;
  int bitsPerSample = 8;      // 8 or 16 (Rgb, Grey, Cmyk); 1, 4, 8 for Palette
  int32_t tileSize = 0;       // 0: strips; else square tiles of this size (a multiple of 16)
  int32_t rowsPerStrip = 0;   // 0: libtiff's default
  int32_t orientation = 0;    // 0: no tag
  uint32_t subfileType = 0;   // NewSubfileType
  std::vector<uint16_t> colorMap;  // 3 x 2^bits entries for Palette (reds, greens, blues)
};

// Writes the pages as one TIFF file (little-endian unless bigEndian).
void TiffEncode(TStream& stream, const std::vector<TiffPage>& pages, bool bigEndian = false);

}  // namespace zan
