// Image codecs behind our own interfaces: JPEG (libjpeg-turbo), PNG (libpng),
// GIF (giflib) and BMP (ours). Every decoder reads one image from a stream at
// its position and raises zan::Exception on malformed input; none allocates
// more than the image's declared size allows (capped by kMaxPixels). Each
// takes the limits of the request it serves (platform/work.h): a picture out
// of proportion to the request's file is refused, and the pixels of the
// others are charged to the request's work allowance before they are
// decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/bitmap32.h"
#include "platform/decode_allowance.h"
#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

// ---- JPEG -------------------------------------------------------------------

struct JpegHeader {
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;
};

// Reads only the markers up to the frame header: no pixel data.
JpegHeader JpegReadHeader(TStream& stream);

// Decodes at 1/scale of full size (scale 1, 2, 4 or 8) into an opaque
// bitmap (alpha 255). The stream is left after the bytes the decoder used.
// *endedEarly (when given) tells whether the entropy-coded data ended before
// the image was complete; the missing part is then grey as the codec fills it.
Bitmap32 JpegDecode(TStream& stream, int scale, bool* endedEarly = nullptr, const TzanDecodeLimits& limits = {});

struct JpegDecodeOptions {
  // Threads one decode may use: 1 the calling thread alone, 0 one per
  // processor, n at most n (see platform/parallel.h).
  int threads = 1;
  // Scans with fewer bytes of data than this are read on one thread whatever
  // `threads` says: starting threads costs more than they save.
  int64_t parallelMinBytes = int64_t(1) << 18;
  // Progressive files whose chroma is sampled at half the luma's rate both
  // ways (4:2:0): libjpeg's 1/8 picture of them takes low AC coefficients of
  // the chroma. With this set they are built from their DC scans all the
  // same (the chroma then a little softer); without it they go to libjpeg.
  bool progressiveFromDc = false;
  // The request's work allowance (null: none), charged with the bytes read
  // and the blocks decoded.
  TzanWorkAllowance* work = nullptr;
  // The memory the decoder keeps besides the picture (null: not counted).
  DecodeAllowance* memory = nullptr;
  // The request's limits: the file its pixels are weighed against, and the
  // allowance libjpeg's decode charges them to (the default: none).
  TzanDecodeLimits limits;
};

// Decodes at 1/scale like JpegDecode. At 1/8 our own decoder reads only what
// that picture needs: the DC values of sequential scans (AC values are
// stepped over; restart intervals side by side with threads), and of a
// progressive file only its DC scans, where reading stops. The picture is
// libjpeg's own 1/8 picture (see jpeg_eighth.cpp). Files it does not read
// (arithmetic coding, 12-bit samples, unusual sampling, damaged markers),
// and files whose bytes the memory allowance has no room for, go to
// JpegDecode, as do the other scales.
Bitmap32 JpegDecodeScaled(TStream& stream, int scale, const JpegDecodeOptions& options, bool* endedEarly = nullptr);

// The 1/8 decoder alone: false, with the stream where it was and nothing
// produced, for a file it leaves to libjpeg. May raise like JpegDecode (a
// picture out of proportion to its file, the work allowance spent, memory
// refused).
bool JpegDecodeEighth(TStream& stream, const JpegDecodeOptions& options, Bitmap32& out, bool* endedEarly = nullptr);

// ---- PNG --------------------------------------------------------------------

struct PngColor {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const PngColor&) const = default;
};

// Our in-memory PNG model: the header's colour type and bit depth, the
// palette and transparency, and the samples one per byte (palette indices,
// grey levels at the stored bit depth, or 8-bit channels). 16-bit images are
// reduced to 8 bits when read.
struct PngImage {
  static constexpr int kGrey = 0, kRGB = 2, kPalette = 3, kGreyAlpha = 4, kRGBA = 6;

  int32_t width = 0;
  int32_t height = 0;
  int colorType = kRGB;
  int bitDepth = 8;
  std::vector<PngColor> palette;      // colour type 3
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image, may be shorter than the palette
  bool hasTransparentColor = false;   // tRNS of a grey or RGB image
  uint16_t transparentGrey = 0;       // at the stored bit depth
  PngColor transparentRgb;
  std::vector<uint8_t> samples;       // height x width x Channels() bytes

  int Channels() const;
  uint8_t* PixelPtr(int32_t x, int32_t y) {
    return samples.data() + (static_cast<size_t>(y) * width + x) * Channels();
  }
  const uint8_t* PixelPtr(int32_t x, int32_t y) const {
    return samples.data() + (static_cast<size_t>(y) * width + x) * Channels();
  }
  // Allocates the samples for the current size and colour type (zeroed).
  void Allocate();
};

PngImage PngRead(TStream& stream, const TzanDecodeLimits& limits = {});
// Reads the header, palette and transparency into `image` (its samples
// stay empty) and calls onHeader once, then hands each row's samples (laid
// out as in PngImage) to onRow in order, top to bottom. Rows of a plain
// file are decoded one at a time, so the whole picture is never held;
// an interlaced file is read whole first.
void PngReadRows(TStream& stream, PngImage& image, const std::function<void(const PngImage&)>& onHeader,
                 const std::function<void(int32_t y, const uint8_t* samples)>& onRow,
                 const TzanDecodeLimits& limits = {});
// Writes the image as a PNG file (compression level 0..9).
void PngWrite(TStream& stream, const PngImage& image, int level);
// Writes 32-bit pixels (words 0xAARRGGBB, rows top-down, width apart) as an
// 8-bit PNG, RGBA when alpha is set, else RGB, at compression level 0..9
// with the cheap Sub filter on every row. For tools that write many
// thumbnails: level 1 (a Huffman code alone, no string matching) costs a
// fraction of what the usual settings cost.
void PngWriteArgb(TStream& stream, const uint32_t* pixels, int32_t width, int32_t height, bool alpha, int level);

// ---- GIF --------------------------------------------------------------------

// The first frame drawn on a canvas of the logical screen size: painted
// pixels opaque, everything else (transparent index, outside the frame)
// transparent black. The bitmap has the blend draw mode.
//
// With `reduction`, it is asked the whole factor for the canvas's size and
// the canvas is reduced by it as the rows arrive (RowReducer), so a large
// picture is never held whole at 4 bytes a pixel: interlaced frames are
// held as colour indices, a byte a pixel, until their rows can go in order.
Bitmap32 GifDecodeFirstFrame(TStream& stream,
                             const std::function<int32_t(int32_t width, int32_t height)>& reduction = {},
                             const TzanDecodeLimits& limits = {});

// ---- BMP --------------------------------------------------------------------

// A BMP file (core or info header; 1/4/8/16/24/32 bits; bit fields; RLE4
// and RLE8; top-down or bottom-up) into 32-bit pixels with the alpha bytes
// as stored (0 where the format has none).
//
// With `reduction`, an uncompressed or bit-field picture is reduced by the
// whole factor it answers for the picture's size as its rows arrive, as
// GIF and PNG are (RLE pictures are decoded whole).
Bitmap32 BmpDecode(TStream& stream, const std::function<int32_t(int32_t width, int32_t height)>& reduction = {},
                   const TzanDecodeLimits& limits = {});

// ---- Metafiles --------------------------------------------------------------

class TzanWorkAllowance;

// Natural size of a placeable WMF or an EMF from its header; false when the
// header cannot be read.
bool MetafileSize(TStream& stream, int32_t& width, int32_t& height);
// What a metafile's rendering may allocate by default, surfaces and the
// bitmaps of its records together.
inline constexpr uint64_t kMetafileDefaultBytes = uint64_t(256) << 20;
// Renders a metafile (placeable WMF or EMF, read from the stream's position)
// at its natural size, with alpha 0 where nothing was drawn; an empty bitmap
// when its header does not hold up. maxBytes bounds what the rendering
// allocates for its surfaces and bitmaps: a picture whose surfaces would
// take more than half of it is drawn smaller, in proportion, and a bitmap
// record that does not fit what is left is skipped.
//
// Every record is charged to `work` (null: no limit, for tools) before it
// is drawn, by the area it can touch and the shape it builds
// (platform/metafile/metafile_meter.h); the drawing may spend at most half
// of what `work` has left for drawing, so that other previews can still be
// drawn after it. The first record whose charge does not fit ends the
// drawing: the picture is what was drawn by then, and *cutShort (when
// given) says so.
//
// With MetafileBackdrop::White the picture is drawn on white, every pixel
// opaque: what a host that takes no alpha shows. Where the drawing's
// coverage is known exactly (Cairo's), that is the transparent picture
// blended onto white, and the backdrop changes nothing.
enum class MetafileBackdrop { Transparent, White };
Bitmap32 MetafileRender(TStream& stream, uint64_t maxBytes = kMetafileDefaultBytes,
                        TzanWorkAllowance* work = nullptr, bool* cutShort = nullptr,
                        MetafileBackdrop backdrop = MetafileBackdrop::Transparent);
// A pixel's colour and coverage (0xAARRGGBB, colour not premultiplied) from
// the same drawing played on black and on white, as GDI draws it: alpha is
// 255 less the largest amount by which a channel on white exceeds that on
// black, the colour the play on black divided by that alpha. Pixels the two
// plays agree on are opaque; one that shows each background, alpha 0.
uint32_t CoverageFromTwoPlays(uint32_t onBlack, uint32_t onWhite);

}  // namespace zan
