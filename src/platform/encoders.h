// Encoders the module never runs: JPEG (libjpeg-turbo), GIF (giflib) and
// TIFF (libtiff) writers for the tests, the sample maker, the benchmarks and
// the fuzz seed maker, and libjpeg's decode as the tests' reference. They
// are built into a library of their own (zanpictors_encoders), not into the
// core or the module.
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

// The same with the layout chosen: the first component's sampling factors
// (the others then take 1 x 1; 2 x 2 is 4:2:0, 2 x 1 is 4:2:2, 1 x 1 is
// 4:4:4; 0 keeps libjpeg's default for the colour space) and the restart
// interval in MCUs (0: no restart markers).
struct JpegEncodeOptions {
  int quality = 90;
  JpegColor color = JpegColor::YCbCr;
  bool progressive = false;
  int hSampling = 0;
  int vSampling = 0;
  int restartInterval = 0;
};
void JpegEncode(TStream& stream, const Bitmap32& image, const JpegEncodeOptions& options);

// libjpeg's own decode at 1/scale, with or without its block smoothing (the
// AC coefficients it estimates for a progressive file's missing scans); a
// reference for the tests. Raises on a file libjpeg refuses.
Bitmap32 JpegDecodeReference(const uint8_t* data, size_t size, int scale, bool blockSmoothing);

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

}  // namespace zan
