// Encoders the module never runs: JPEG (libjpeg-turbo) and GIF (giflib)
// writers for the tests, the sample maker, the benchmarks and the fuzz seed
// maker. They are built into a library of their own (zanpictors_encoders),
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

}  // namespace zan
