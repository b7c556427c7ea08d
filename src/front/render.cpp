/*
 * Turns decoded pictures into the host's bitmap handles. The fitting functions return null for
 * empty input, turn the picture by its orientation code, select Lanczos resampling and hand it to
 * Bitmap32ToThumbnail. That function sizes the result, draws it onto a canvas and copies the
 * canvas into a DIB section with alpha or into a white-filled compatible bitmap. CanUseAlphaBlend
 * chooses between the two from the request scope, the copied host block and a once-per-process
 * probe.
 */
#include "front/render.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "front/settings.h"
#include "platform/system.h"

namespace zan {

namespace {

// Zero-filled until the host's block arrives, so until then the version read from it is 0 and
// bitmaps go without alpha outside a scope that asks for it.
uint8_t g_defaultParams[kDefaultParamsSize] = {};

}  // namespace

void SetDefaultParams(const void* block) {
  // A null block keeps the earlier copy; otherwise exactly kDefaultParamsSize bytes are read, so
  // the host's block must be at least that long.
  if (block != nullptr) std::memcpy(g_defaultParams, block, sizeof g_defaultParams);
}

int32_t HostInterfaceVersionHigh() {
  int32_t v;
  std::memcpy(&v, g_defaultParams + 8, sizeof v);  // size, version low, version high
  return v;
}

bool CanUseAlphaBlend() {
  // A request with its own settings says for itself; the system probe runs
  // once per process, whichever thread asks first.
  const std::optional<bool> requested = RequestAlpha();
  // A scope that says false, or no scope and a host below version 2, rules out alpha before the
  // probe is consulted.
  if (requested.has_value() ? !*requested : HostInterfaceVersionHigh() < 2) return false;
  static const bool probe = SystemHasAlphaBlend();
  return probe;
}

ThumbSize CalcThumbnailSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight) {
  if (width == 0 || height == 0) return {0, 0};
  // nearbyint rounds halves to even under the default rounding mode.
  int64_t w = maxWidth;
  int64_t h = static_cast<int64_t>(std::nearbyint(double(w) * double(height) / double(width)));
  // Too tall: the height is fitted instead and the width follows, so 300 x 400 into 200 x 200
  // gives 200 x 267 first, then 150 x 200.
  if (h > maxHeight) {
    h = maxHeight;
    w = static_cast<int64_t>(std::nearbyint(double(h) * double(width) / double(height)));
  }
  // Extreme aspects round a side to 0: 10000 x 10 into 100 x 100 gives 100 x 0, kept as 100 x 1.
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  return {static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

void ApplyOrientation(Bitmap32& bitmap, int32_t orientation) {
  // Codes 5 to 8 swap width and height; 0, 1 and any other value leave the bitmap as it is. For 5
  // and 7 the flip comes before the turn, since the reverse order gives a different result.
  switch (orientation) {
    case 2:
      bitmap.FlipHorz();
      break;
    case 3:
      bitmap.Rotate180();
      break;
    case 4:
      bitmap.FlipVert();
      break;
    case 5:
      bitmap.FlipHorz();
      bitmap.Rotate270();
      break;
    case 6:
      bitmap.Rotate90();
      break;
    case 7:
      bitmap.FlipHorz();
      bitmap.Rotate90();
      break;
    case 8:
      bitmap.Rotate270();
      break;
    default:
      break;
  }
}

ZanHBITMAP GraphicToThumbnail(const Graphic& graphic, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                              bool enlarge) {
  if (graphic.Empty()) return nullptr;
  Bitmap32 bitmap = GraphicToBitmap32(graphic, true);
  ApplyOrientation(bitmap, orientation);
  bitmap.SetResampler(Resampler::Lanczos);
  return Bitmap32ToThumbnail(bitmap, boxWidth, boxHeight, enlarge);
}

ZanHBITMAP GraphicToThumbnail(Graphic&& graphic, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                              bool enlarge) {
  if (graphic.kind != GraphicKind::Jpeg || graphic.Empty())
    return GraphicToThumbnail(static_cast<const Graphic&>(graphic), boxWidth, boxHeight, orientation, enlarge);
  // The JPEG decoder's pixels are opaque already (alpha 255).
  Bitmap32 bitmap = std::move(graphic.bitmap);
  bitmap.SetDrawMode(DrawMode::Opaque);
  return FitBitmapToThumbnail(std::move(bitmap), boxWidth, boxHeight, orientation, enlarge);
}

ZanHBITMAP FitBitmapToThumbnail(Bitmap32&& bitmap, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                                bool enlarge) {
  if (bitmap.Empty()) return nullptr;
  ApplyOrientation(bitmap, orientation);
  bitmap.SetResampler(Resampler::Lanczos);
  return Bitmap32ToThumbnail(bitmap, boxWidth, boxHeight, enlarge);
}

ZanHBITMAP FitReducedBitmapToThumbnail(Bitmap32&& bitmap, int32_t naturalWidth, int32_t naturalHeight,
                                       int32_t boxWidth, int32_t boxHeight, int32_t orientation, bool enlarge) {
  if (bitmap.Empty()) return nullptr;
  ApplyOrientation(bitmap, orientation);
  bitmap.SetResampler(Resampler::Lanczos);
  ThumbSize natural{naturalWidth, naturalHeight};
  // The natural size is given before turning and the bitmap after it, so for 5 to 8 the sides are
  // swapped to match: a 4000 x 3000 picture decoded at 500 x 375 with code 6 is sized as 3000 x
  // 4000.
  if (orientation >= 5 && orientation <= 8) std::swap(natural.width, natural.height);
  return Bitmap32ToThumbnail(bitmap, boxWidth, boxHeight, enlarge, natural);
}

ZanHBITMAP Bitmap32ToThumbnail(const Bitmap32& bitmap, int32_t boxWidth, int32_t boxHeight, bool enlarge,
                               ThumbSize natural) {
  if (bitmap.Empty()) return nullptr;
  if (natural.width <= 0 || natural.height <= 0) natural = {bitmap.Width(), bitmap.Height()};
  ThumbSize size{bitmap.Width(), bitmap.Height()};
  // The picture keeps the bitmap's own size when its natural size fits the box and enlarging is
  // off; otherwise it is fitted to the box.
  if (natural.width > boxWidth || natural.height > boxHeight || enlarge) {
    size = CalcThumbnailSize(natural.width, natural.height, boxWidth, boxHeight);
  }
  // Alpha decides the background: fully transparent black for the DIB section, opaque white for
  // the compatible bitmap.
  const bool alpha = CanUseAlphaBlend();
  Bitmap32 canvas;
  canvas.Allocate(size.width, size.height);
  // An opaque picture covers the whole canvas: no background to lay first.
  if (bitmap.GetDrawMode() != DrawMode::Opaque) canvas.Clear(alpha ? 0x00000000u : 0xFFFFFFFFu);
  bitmap.DrawTo(canvas);

  const size_t rowBytes = size_t(size.width) * 4;
  if (alpha) {
    void* bits = nullptr;
    ZanHBITMAP h = zanGdiCreateDIBSection32(size.width, size.height, &bits);
    if (h == nullptr || bits == nullptr) throw EOutOfResources("Cannot create DIB section");
    for (int32_t y = 0; y < size.height; ++y)
      std::memcpy(static_cast<uint8_t*>(bits) + rowBytes * size_t(y), canvas.Row(y), rowBytes);
    return h;
  }
  ZanHBITMAP h = zanGdiCreateCompatibleBitmap(size.width, size.height);
  if (h == nullptr) throw EOutOfResources("Cannot create bitmap");
  zanGdiFillRect(h, 0, 0, size.width, size.height, 0x00FFFFFFu);
  if (!GdiSetBits32(h, canvas.Bits())) {
    // The handle is deleted before raising, so a failed copy leaves no GDI object behind.
    zanGdiDeleteObject(h);
    throw Exception("Cannot copy into bitmap");
  }
  return h;
}

Bitmap32 BitmapHandleToBitmap32(ZanHBITMAP handle) {
  Bitmap32 out;
  if (handle == nullptr) return out;
  ZanBitmapInfo info{};
  if (zanGdiGetObject(handle, &info) == 0) throw Exception("Invalid bitmap handle");
  out.SetSize(info.width, info.height);
  if (zanGdiGetDIBits32(handle, 0, info.height, out.Bits()) != info.height)
    throw Exception("Cannot read bitmap bits");
  return out;
}

}  // namespace zan
