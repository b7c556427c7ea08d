// Encoders the module never runs: JPEG (libjpeg-turbo), GIF (giflib) and
// TIFF (libtiff) writers for the tests, the sample maker, the benchmarks and
// the fuzz seed maker. They are built into a library of their own (zanpictors_encoders),
// not into the core or the module.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap32.h"
#include "platform/codecs.h"
#include "platform/stream.h"

namespace zan {

// How JpegEncode stores the picture.
enum class JpegColor {
  YCbCr,      // the usual three components
  Grey,       // one luminance component
  Cmyk,       // four components of ink, no Adobe marker
  AdobeCmyk,  // four components, inverted as Adobe applications write them
  AdobeYcck,  // the same transformed to YCCK
};

// Encodes an opaque picture as a JPEG (quality 1..100; sequential or
// progressive).
void JpegEncode(TStream& stream, const Bitmap32& image, int quality, JpegColor color = JpegColor::YCbCr,
                bool progressive = false);

// Writes a one-frame GIF of width x height palette indices; transparentIndex
// -1 for none.
void GifEncode(TStream& stream, int32_t width, int32_t height, const std::vector<uint8_t>& indices,
               const std::vector<PngColor>& palette, int transparentIndex);

// ---- TIFF (libtiff), for the tests and fuzz seeds -----------------------------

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

// ---- HEIF and AVIF (libheif with x265 and aom), for the tests and fuzz seeds ------

struct HeifEncodeOptions {
  bool av1 = false;          // AV1 (an AVIF file) instead of HEVC
  int quality = 80;          // 1..100
  bool alpha = false;        // keep the picture's alpha as an alpha plane
  int32_t orientation = 1;   // written as rotation and mirroring properties
  int32_t thumbnail = 0;     // > 0: a thumbnail item that fits this square
  std::vector<uint8_t> exif; // a TIFF structure for an Exif item (empty: none)
};

// The picture as a HEIF or AVIF file whose primary image it is.
std::vector<uint8_t> HeifEncode(const Bitmap32& image, const HeifEncodeOptions& options);

}  // namespace zan
