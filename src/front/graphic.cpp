#include "front/graphic.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace zan {

int32_t Graphic::Width() const {
  switch (kind) {
    case GraphicKind::Png:
    case GraphicKind::Icon:
      return png.width;
    case GraphicKind::None:
      return 0;
    default:
      return bitmap.Width();
  }
}

int32_t Graphic::Height() const {
  switch (kind) {
    case GraphicKind::Png:
    case GraphicKind::Icon:
      return png.height;
    case GraphicKind::None:
      return 0;
    default:
      return bitmap.Height();
  }
}

Bitmap32 BitmapToBitmap32(const Bitmap32& bitmap, bool resetAlpha) {
  Bitmap32 out = bitmap;
  if (resetAlpha) {
    out.ResetAlpha();
    out.SetDrawMode(DrawMode::Opaque);
  } else {
    out.SetDrawMode(DrawMode::Blend);
  }
  return out;
}

namespace {

inline uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Grey level of a sample stored at the given bit depth, as 8 bits.
inline uint8_t GreyLevel(uint8_t v, int bitDepth) {
  switch (bitDepth) {
    case 1:
      return v ? 255 : 0;
    case 2:
      return static_cast<uint8_t>(v * 85);
    case 4:
      return static_cast<uint8_t>(v * 17);
    default:
      return v;
  }
}

}  // namespace

namespace {

// How a PNG's pixels become 32-bit ones: the draw mode and, for palette
// images, the colour of each index.
struct PngConversion {
  DrawMode mode = DrawMode::Opaque;
  uint32_t lut[256] = {};
};

PngConversion PngConversionOf(const PngImage& png) {
  PngConversion conv;
  const int ct = png.colorType;
  if (ct == PngImage::kGreyAlpha || ct == PngImage::kRGBA) {
    conv.mode = DrawMode::Blend;
  } else if (ct == PngImage::kPalette) {
    // Per-index alpha from the transparency chunk. When every entry is fully
    // opaque or fully transparent this is the single-transparent-colour case;
    // partial alpha is kept and the bitmap blends.
    bool anyTransparent = false, anyPartial = false;
    for (int i = 0; i < 256; ++i) {
      const PngColor c = i < static_cast<int>(png.palette.size()) ? png.palette[size_t(i)] : PngColor{};
      const uint8_t a = i < static_cast<int>(png.paletteAlpha.size()) ? png.paletteAlpha[size_t(i)] : 255;
      if (a == 0) {
        anyTransparent = true;
        conv.lut[i] = 0;
      } else {
        if (a != 255) anyPartial = true;
        conv.lut[i] = Argb(a, c.r, c.g, c.b);
      }
    }
    conv.mode = anyPartial ? DrawMode::Blend : anyTransparent ? DrawMode::Transparent : DrawMode::Opaque;
  } else {
    conv.mode = png.hasTransparentColor ? DrawMode::Transparent : DrawMode::Opaque;
  }
  return conv;
}

// One row of samples (laid out as in PngImage) to 32-bit pixels.
void PngRowToArgb(const PngImage& png, const PngConversion& conv, const uint8_t* p, uint32_t* row) {
  const int ct = png.colorType;
  const int32_t w = png.width;
  switch (ct) {
    case PngImage::kRGBA:
      for (int32_t x = 0; x < w; ++x, p += 4) row[x] = Argb(p[3], p[0], p[1], p[2]);
      return;
    case PngImage::kGreyAlpha:
      for (int32_t x = 0; x < w; ++x, p += 2) row[x] = Argb(p[1], p[0], p[0], p[0]);
      return;
    case PngImage::kPalette:
      for (int32_t x = 0; x < w; ++x) row[x] = conv.lut[p[x]];
      return;
    case PngImage::kGrey:
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t g = GreyLevel(p[x], png.bitDepth);
        row[x] = png.hasTransparentColor && p[x] == png.transparentGrey ? 0 : Argb(255, g, g, g);
      }
      return;
    default:
      for (int32_t x = 0; x < w; ++x, p += 3) {
        const bool transparent = png.hasTransparentColor && p[0] == png.transparentRgb.r &&
                                 p[1] == png.transparentRgb.g && p[2] == png.transparentRgb.b;
        row[x] = transparent ? 0 : Argb(255, p[0], p[1], p[2]);
      }
      return;
  }
}

}  // namespace

Bitmap32 PngToBitmap32(const PngImage& png) {
  Bitmap32 out;
  out.Allocate(png.width, png.height);
  const PngConversion conv = PngConversionOf(png);
  out.SetDrawMode(conv.mode);
  for (int32_t y = 0; y < png.height; ++y) PngRowToArgb(png, conv, png.PixelPtr(0, y), out.Row(y));
  return out;
}

int32_t PngReductionFor(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
  if (boxWidth <= 0 || boxHeight <= 0) return 1;
  // Down to no less than twice the box: the Lanczos pass that follows then
  // still has detail to work with.
  const int64_t f = std::min(width / (int64_t(2) * boxWidth), height / (int64_t(2) * boxHeight));
  return f < 2 ? 1 : static_cast<int32_t>(f);
}

Bitmap32 PngStreamToBitmap32(TStream& stream, int32_t boxWidth, int32_t boxHeight, const TzanDecodeLimits& limits) {
  PngImage header;
  PngConversion conv;
  std::unique_ptr<RowReducer> reducer;
  std::vector<uint32_t> line;
  PngReadRows(
      stream, header,
      [&](const PngImage& h) {
        conv = PngConversionOf(h);
        // A single transparent colour stays exact: no averaging across it.
        const int32_t factor =
            conv.mode == DrawMode::Transparent ? 1 : PngReductionFor(h.width, h.height, boxWidth, boxHeight);
        reducer = std::make_unique<RowReducer>(h.width, h.height, factor);
        line.resize(static_cast<size_t>(h.width));
      },
      [&](int32_t, const uint8_t* samples) {
        PngRowToArgb(header, conv, samples, line.data());
        reducer->AddRow(line.data());
      },
      limits);
  Bitmap32 out = reducer->Take();
  out.SetDrawMode(conv.mode);
  return out;
}

Bitmap32 GraphicToBitmap32(const Graphic& graphic, bool resetAlpha) {
  switch (graphic.kind) {
    case GraphicKind::Bitmap:
      return BitmapToBitmap32(graphic.bitmap, resetAlpha);
    case GraphicKind::Jpeg:
      return BitmapToBitmap32(graphic.bitmap, true);
    case GraphicKind::Tiff:
    case GraphicKind::Heif:
    case GraphicKind::Webp:
    case GraphicKind::Psd:
    case GraphicKind::Jxl:
      // Alpha only where the picture has an alpha sample.
      return BitmapToBitmap32(graphic.bitmap, graphic.bitmap.GetDrawMode() != DrawMode::Blend);
    case GraphicKind::Png:
    case GraphicKind::Icon:
      return PngToBitmap32(graphic.png);
    case GraphicKind::Gif: {
      Bitmap32 out = graphic.bitmap;
      out.SetDrawMode(DrawMode::Blend);
      return out;
    }
    case GraphicKind::Metafile: {
      // What the drawing did not touch has alpha 0. Blending keeps it out of
      // the result: transparent for hosts that take alpha, white for the
      // others (an opaque copy would paint it black there).
      Bitmap32 out = graphic.bitmap;
      out.SetDrawMode(DrawMode::Blend);
      return out;
    }
    case GraphicKind::None:
      break;
  }
  return Bitmap32();
}

PngImage Bitmap32ToPng(const Bitmap32& bitmap) {
  PngImage png;
  png.width = bitmap.Width();
  png.height = bitmap.Height();
  png.bitDepth = 8;
  const bool alpha = bitmap.GetDrawMode() == DrawMode::Blend;
  png.colorType = alpha ? PngImage::kRGBA : PngImage::kRGB;
  png.Allocate();
  for (int32_t y = 0; y < png.height; ++y) {
    const uint32_t* row = bitmap.Row(y);
    for (int32_t x = 0; x < png.width; ++x) {
      uint8_t* p = png.PixelPtr(x, y);
      const uint32_t c = row[x];
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
      if (alpha) p[3] = static_cast<uint8_t>(c >> 24);
    }
  }
  return png;
}

void SaveBitmap32AsPng(const Bitmap32& bitmap, TStream& stream, int compressionLevel) {
  PngWrite(stream, Bitmap32ToPng(bitmap), std::clamp(compressionLevel, 0, 9));
}

}  // namespace zan
