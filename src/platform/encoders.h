// Encoders the module never runs: JPEG (libjpeg-turbo), GIF (giflib), TIFF
// (libtiff) and WebP (libwebp) writers, and our own Photoshop document
// writer, for the tests, the sample maker, the benchmarks and the fuzz seed
// maker, and libjpeg's decode as the tests' reference. They are built into a
// library of their own (zanpictors_encoders), not into the core or the
// module.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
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

// ---- Photoshop documents (ours), for the tests, benchmarks and fuzz seeds --------

struct PsdDocument {
  bool large = false;  // version 2 (the large-document variant): wider length fields
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 3;
  int depth = 8;  // 1, 8 or 16
  int mode = 3;   // 0 bitmap, 1 grayscale, 2 indexed, 3 RGB, 4 CMYK, 8 duotone, ...
  // Sample of a channel at a pixel, at the depth (0 or 1 for 1 bit).
  std::function<uint16_t(int32_t channel, int32_t x, int32_t y)> sample;
  bool packBits = false;  // the composite's rows PackBits-compressed, else raw
  std::vector<uint8_t> colourModeData;  // an indexed picture's palette: 256 reds, greens, blues
  // Image resources ("8BIM", id, empty name, data) in order.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> resources;
  // The layer section: empty when 0, else a layer info that holds only this
  // count (negative: the first extra channel is the merged transparency).
  int16_t layerCount = 0;
};

// Writes the document: header, colour mode data, resources, the layer
// section and the merged picture.
void PsdEncode(TStream& stream, const PsdDocument& document);
// One row PackBits-compressed as Photoshop writes it.
std::vector<uint8_t> PackBits(const uint8_t* row, size_t length);

#if ZAN_HAVE_WEBP
// ---- WebP (libwebp) ------------------------------------------------------------

struct WebpOptions {
  bool lossless = false;
  int quality = 80;  // lossy: 0..100
  // A TIFF structure for an EXIF chunk (none when empty), with the "Exif" 00
  // 00 prefix some writers put before it when exifPrefix is set.
  std::vector<uint8_t> exif;
  bool exifPrefix = false;
};

// A still picture: libwebp's simple file (lossy, lossy with an ALPH chunk
// when the bitmap has the blend draw mode, or lossless), extended (VP8X)
// when it carries EXIF.
void WebpEncode(TStream& stream, const Bitmap32& image, const WebpOptions& options = {});

struct WebpFrame {
  Bitmap32 image;  // with the blend draw mode to keep its alpha
  int32_t x = 0;   // even
  int32_t y = 0;   // even
  int32_t duration = 100;
};

// An animation: VP8X, ANIM and one ANMF chunk a frame (then EXIF).
void WebpEncodeAnimation(TStream& stream, int32_t canvasWidth, int32_t canvasHeight,
                         const std::vector<WebpFrame>& frames, const WebpOptions& options = {});
#endif

}  // namespace zan
