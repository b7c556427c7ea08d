// What the libjpeg path (jpeg_codec.cpp) and our 1/8 decoder
// (jpeg_eighth.cpp) share, so that both give the same pictures within the
// same limits.
#pragma once

#include <cstdint>

namespace zan {

// Scans one decode may read.
inline constexpr int kJpegMaxScans = 1000;
// Decoded pixels per byte of input beyond kFreePixels (a plain picture packs
// far fewer; only a file cut down to a stub of its size comes near).
inline constexpr int64_t kJpegPixelsPerByte = 1024;

// One CMYK sample set as an opaque pixel. Adobe applications store CMYK
// inverted (0 = full ink); with inverted samples the colour is simply
// sample x K.
inline uint32_t CmykToPixel(uint32_t c, uint32_t m, uint32_t y, uint32_t k, bool inverted) {
  if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
  const uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, b = (y * k + 127) / 255;
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

}  // namespace zan
