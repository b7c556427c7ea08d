#include "front/decode.h"

#include <cstring>
#include <optional>
#include <utility>

#include "front/hooks.h"
#include "front/render.h"
#include "meta/hooks.h"
#if ZAN_HAVE_TIFF
#include "platform/tiff_codec.h"
#endif

namespace zan {

namespace {

#if ZAN_HAVE_TIFF
// The TIFF decoder's memory, charged to the request's budget; what is still
// held (the decoded picture) is given back when the thumbnail is made.
class BudgetAllowance : public TiffAllowance {
 public:
  explicit BudgetAllowance(TzanBudget& budget) : budget_(budget) {}
  ~BudgetAllowance() override { budget_.Release(held_); }
  BudgetAllowance(const BudgetAllowance&) = delete;
  BudgetAllowance& operator=(const BudgetAllowance&) = delete;
  void Take(int64_t bytes) override {
    budget_.Charge(bytes);
    held_ += bytes;
  }
  void Give(int64_t bytes) override {
    budget_.Release(bytes);
    held_ -= bytes;
  }
  int64_t Available() const override { return budget_.Remaining(); }

 private:
  TzanBudget& budget_;
  int64_t held_ = 0;
};
#endif

ZanHBITMAP TiffToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation, bool enlarge,
                           TzanBudget* budget) {
#if ZAN_HAVE_TIFF
  std::optional<TzanBudget> own;
  if (budget == nullptr) budget = &own.emplace(stream.Size() - stream.Position());
  BudgetAllowance allowance(*budget);
  TiffPicture picture = TiffDecode(stream, boxWidth, boxHeight, allowance, budget->DecodeLimits());
  Graphic graphic;
  graphic.kind = GraphicKind::Tiff;
  graphic.bitmap = std::move(picture.bitmap);
  // The file's own orientation, unless the caller knows better.
  if (orientation == 0) orientation = picture.orientation;
  return GraphicToThumbnail(graphic, boxWidth, boxHeight, orientation, enlarge);
#else
  (void)stream, (void)boxWidth, (void)boxHeight, (void)orientation, (void)enlarge, (void)budget;
  return nullptr;
#endif
}

}  // namespace

FrontHooks& FrontEndHooks() {
  static FrontHooks hooks;
  return hooks;
}

GraphicKind GetGraphicClass(TStream& stream) {
  PositionGuard guard(stream);
  uint8_t b[4];
  stream.ReadBuffer(b, 4);
  if (b[0] == 0x42 && b[1] == 0x4D) return GraphicKind::Bitmap;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return GraphicKind::Jpeg;
  static const uint8_t kIcon[4] = {0, 0, 1, 0}, kCursor[4] = {0, 0, 2, 0}, kGif[4] = {'G', 'I', 'F', '8'},
                       kPng[4] = {0x89, 'P', 'N', 'G'}, kWmf[4] = {0xD7, 0xCD, 0xC6, 0x9A};
  if (std::memcmp(b, kIcon, 4) == 0 || std::memcmp(b, kCursor, 4) == 0) return GraphicKind::Icon;
  if (std::memcmp(b, kGif, 4) == 0) return GraphicKind::Gif;
  if (std::memcmp(b, kPng, 4) == 0) return GraphicKind::Png;
  if (std::memcmp(b, kWmf, 4) == 0) return GraphicKind::Metafile;
#if ZAN_HAVE_TIFF
  // TIFF (and BigTIFF) headers, in either byte order.
  if ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)))
    return GraphicKind::Tiff;
#endif
  // An enhanced metafile carries " EMF" at offset 40 of its header.
  stream.SetPosition(guard.Saved() + 40);
  uint8_t e[4];
  if (stream.Read(e, 4) == 4 && std::memcmp(e, " EMF", 4) == 0) return GraphicKind::Metafile;
  return GraphicKind::None;
}

int JpegScaleFor(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight) {
  int e = 8;
  while (e > 1 && (width / e < boxWidth || height / e < boxHeight)) e /= 2;
  return e;
}

ZanHBITMAP JpegToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                           bool enlarge, const TzanDecodeLimits& limits) {
  const int64_t start = stream.Position();
  if (orientation == 0 && Hooks().jpegOrientation != nullptr) {
    try {
      orientation = Hooks().jpegOrientation(stream);
    } catch (...) {
      orientation = 0;  // a JPEG whose EXIF cannot be read is still shown, unturned
    }
    stream.SetPosition(start);
  }
  const JpegHeader header = JpegReadHeader(stream);
  const int scale = JpegScaleFor(header.width, header.height, boxWidth, boxHeight);
  stream.SetPosition(start);
  Graphic graphic;
  graphic.kind = GraphicKind::Jpeg;
  graphic.bitmap = JpegDecode(stream, scale, nullptr, limits);
  return GraphicToThumbnail(std::move(graphic), boxWidth, boxHeight, orientation, enlarge);
}

ZanHBITMAP StreamToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                             bool enlarge, TzanBudget* budget) {
  try {
    const GraphicKind kind = GetGraphicClass(stream);
    const TzanDecodeLimits limits = budget != nullptr ? budget->DecodeLimits() : TzanDecodeLimits{};
    Graphic graphic;
    graphic.kind = kind;
    switch (kind) {
      case GraphicKind::None:
        return nullptr;
      case GraphicKind::Jpeg:
        return JpegToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, limits);
      case GraphicKind::Bitmap:
        // Reduced as the rows arrive, like PNG.
        graphic.bitmap = BmpDecode(
            stream, [&](int32_t w, int32_t h) { return PngReductionFor(w, h, boxWidth, boxHeight); }, limits);
        break;
      case GraphicKind::Gif:
        // Reduced as the rows arrive, like PNG.
        graphic.bitmap = GifDecodeFirstFrame(
            stream, [&](int32_t w, int32_t h) { return PngReductionFor(w, h, boxWidth, boxHeight); }, limits);
        break;
      case GraphicKind::Png:
        // Reduced as the rows arrive: a large picture is never held whole.
        return FitBitmapToThumbnail(PngStreamToBitmap32(stream, boxWidth, boxHeight, limits), boxWidth, boxHeight,
                                    orientation, enlarge);
      case GraphicKind::Icon:
        if (Hooks().iconToPng == nullptr || !Hooks().iconToPng(stream, boxWidth, boxHeight, graphic.png, limits))
          return nullptr;
        break;
      case GraphicKind::Metafile:
        graphic.bitmap = MetafileRender(stream);
        break;
      case GraphicKind::Tiff:
        return TiffToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget);
    }
    return GraphicToThumbnail(graphic, boxWidth, boxHeight, orientation, enlarge);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zan
