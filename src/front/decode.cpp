#include "front/decode.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "front/hooks.h"
#include "front/render.h"
#include "front/settings.h"
#include "meta/hooks.h"
#include "platform/decode_allowance.h"
#include "platform/psd_codec.h"
#if ZAN_HAVE_TIFF
#include "platform/tiff_codec.h"
#endif
#if ZAN_HAVE_HEIF
#include "platform/heif_codec.h"
#endif
#if ZAN_HAVE_WEBP
#include "platform/webp_codec.h"
#endif
#if ZAN_HAVE_JXL
#include "meta/jxl_header.h"
#include "platform/jxl_codec.h"
#endif

namespace zan {

namespace {

// A decoder's memory, charged to the request's budget, and its work, to the
// budget's work allowance; what is still held (the decoded picture) is
// given back when the thumbnail is made.
class BudgetDecodeAllowance : public DecodeAllowance {
 public:
  explicit BudgetDecodeAllowance(TzanBudget& budget) : budget_(budget) {}
  ~BudgetDecodeAllowance() override { budget_.Release(held_); }
  BudgetDecodeAllowance(const BudgetDecodeAllowance&) = delete;
  BudgetDecodeAllowance& operator=(const BudgetDecodeAllowance&) = delete;
  void Take(int64_t bytes) override {
    budget_.Charge(bytes);
    held_ += bytes;
  }
  void Give(int64_t bytes) override {
    budget_.Release(bytes);
    held_ -= bytes;
  }
  int64_t Available() const override { return budget_.Remaining(); }
  TzanWorkAllowance* Work() override { return &budget_.Work(); }

 private:
  TzanBudget& budget_;
  int64_t held_ = 0;
};

ZanHBITMAP TiffToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation, bool enlarge,
                           TzanBudget* budget) {
#if ZAN_HAVE_TIFF
  std::optional<TzanBudget> own;
  if (budget == nullptr) budget = &own.emplace(stream.Size() - stream.Position());
  BudgetDecodeAllowance allowance(*budget);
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

// The request's budget, or one of the decoder's own sized from what is
// left of the stream.
TzanBudget& BudgetFor(TStream& stream, TzanBudget* budget, std::optional<TzanBudget>& own) {
  if (budget != nullptr) return *budget;
  return own.emplace(stream.Size() - stream.Position());
}

ZanHBITMAP HeifToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation, bool enlarge,
                           TzanBudget* budget) {
#if ZAN_HAVE_HEIF
  std::optional<TzanBudget> own;
  TzanBudget& request = BudgetFor(stream, budget, own);
  int32_t transform = 1;
  int64_t codedPixels = -1;
  if (Hooks().heifPixelSize != nullptr) {
    PositionGuard guard(stream);
    Hooks().heifPixelSize(stream, &transform, &codedPixels);
  }
  BudgetDecodeAllowance allowance(request);
  HeifPicture picture = HeifDecode(
      stream, transform, codedPixels, [&](int32_t w, int32_t h) { return PngReductionFor(w, h, boxWidth, boxHeight); },
      allowance, &request.Work());
  // libheif turned the picture by the file's transform properties; an
  // orientation given with it comes from elsewhere (Exif of a file that has
  // none).
  return FitBitmapToThumbnail(std::move(picture.bitmap), boxWidth, boxHeight, orientation, enlarge);
#else
  (void)stream, (void)boxWidth, (void)boxHeight, (void)orientation, (void)enlarge, (void)budget;
  return nullptr;
#endif
}

ZanHBITMAP JxlToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, bool enlarge, TzanBudget* budget) {
#if ZAN_HAVE_JXL
  std::optional<TzanBudget> own;
  TzanBudget& request = BudgetFor(stream, budget, own);
  BudgetDecodeAllowance allowance(request);
  JxlPicture picture = JxlDecode(stream, boxWidth, boxHeight, allowance, &request.Work());
  // Always the codestream's own orientation: an Exif orientation in the
  // same file, or one the caller found elsewhere, describes the same turn,
  // which must not be made twice.
  return FitBitmapToThumbnail(std::move(picture.bitmap), boxWidth, boxHeight, picture.orientation, enlarge);
#else
  (void)stream, (void)boxWidth, (void)boxHeight, (void)enlarge, (void)budget;
  return nullptr;
#endif
}

ZanHBITMAP WebpToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation, bool enlarge,
                           TzanBudget* budget) {
#if ZAN_HAVE_WEBP
  std::optional<TzanBudget> own;
  BudgetDecodeAllowance allowance(BudgetFor(stream, budget, own));
  WebpPicture picture = WebpDecode(stream, boxWidth, boxHeight, allowance);
  return FitReducedBitmapToThumbnail(std::move(picture.bitmap), picture.width, picture.height, boxWidth, boxHeight,
                                     orientation, enlarge);
#else
  (void)stream, (void)boxWidth, (void)boxHeight, (void)orientation, (void)enlarge, (void)budget;
  return nullptr;
#endif
}

ZanHBITMAP PsdToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation, bool enlarge,
                          TzanBudget* budget) {
  std::optional<TzanBudget> own;
  BudgetDecodeAllowance allowance(BudgetFor(stream, budget, own));
  PsdPicture picture = PsdDecodeComposite(
      stream, [&](int32_t w, int32_t h) { return PngReductionFor(w, h, boxWidth, boxHeight); }, allowance);
  return FitReducedBitmapToThumbnail(std::move(picture.bitmap), picture.width, picture.height, boxWidth, boxHeight,
                                     orientation, enlarge);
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
#if ZAN_HAVE_HEIF
  // HEIF and AVIF: an 'ftyp' box whose brands name image items.
  {
    stream.SetPosition(guard.Saved());
    const std::string type = GetGraphicFileType(stream);
    if (type == "heic" || type == "avif" || type == "heif") return GraphicKind::Heif;
    // The checks below read on from the first four bytes.
    stream.SetPosition(guard.Saved() + 4);
  }
#endif
  static const uint8_t kIcon[4] = {0, 0, 1, 0}, kCursor[4] = {0, 0, 2, 0}, kGif[4] = {'G', 'I', 'F', '8'},
                       kPng[4] = {0x89, 'P', 'N', 'G'}, kWmf[4] = {0xD7, 0xCD, 0xC6, 0x9A};
  if (std::memcmp(b, kIcon, 4) == 0 || std::memcmp(b, kCursor, 4) == 0) return GraphicKind::Icon;
  if (std::memcmp(b, kGif, 4) == 0) return GraphicKind::Gif;
  if (std::memcmp(b, kPng, 4) == 0) return GraphicKind::Png;
  if (std::memcmp(b, kWmf, 4) == 0) return GraphicKind::Metafile;
  if (std::memcmp(b, "8BPS", 4) == 0) return GraphicKind::Psd;
#if ZAN_HAVE_WEBP
  // A RIFF file of the WEBP form.
  if (std::memcmp(b, "RIFF", 4) == 0) {
    uint8_t form[8];
    if (stream.Read(form, 8) == 8 && std::memcmp(form + 4, "WEBP", 4) == 0) return GraphicKind::Webp;
    stream.SetPosition(guard.Saved() + 4);
  }
#endif
#if ZAN_HAVE_TIFF
  // TIFF (and BigTIFF) headers, in either byte order.
  if ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
      (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43)))
    return GraphicKind::Tiff;
#endif
#if ZAN_HAVE_JXL
  // A JPEG XL codestream, or the container's signature box.
  if (b[0] == kJxlCodestreamSignature[0] && b[1] == kJxlCodestreamSignature[1]) return GraphicKind::Jxl;
  if (std::memcmp(b, kJxlContainerSignature, 4) == 0) {
    uint8_t rest[sizeof kJxlContainerSignature - 4];
    if (stream.Read(rest, sizeof rest) == int64_t(sizeof rest) &&
        std::memcmp(rest, kJxlContainerSignature + 4, sizeof rest) == 0)
      return GraphicKind::Jxl;
  }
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
                           bool enlarge, TzanBudget* budget) {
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
  // At 1/8 our own decoder reads what the picture needs (see
  // platform/jpeg_eighth.cpp), within the request's budget and work.
  // Pixels are weighed against the request's file (never against bytes
  // inflated out of it) when there is a request.
  const bool givenBudget = budget != nullptr;
  std::optional<TzanBudget> own;
  if (budget == nullptr) budget = &own.emplace(stream.Size() - start);
  BudgetDecodeAllowance memory(*budget);
  JpegDecodeOptions options;
  options.threads = RequestSettings().DecodeThreads;
  options.progressiveFromDc = RequestSettings().ProgressiveFromDC == 1;
  options.work = &budget->Work();
  options.memory = &memory;
  Graphic graphic;
  graphic.kind = GraphicKind::Jpeg;
  if (givenBudget) options.limits = budget->DecodeLimits();
  graphic.bitmap = JpegDecodeScaled(stream, scale, options);
  return GraphicToThumbnail(std::move(graphic), boxWidth, boxHeight, orientation, enlarge);
}

namespace {

// A metafile drawn within the request's budget: its canvas is charged while
// the thumbnail is made, and every record to the work allowance.
ZanHBITMAP MetafileToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                               bool enlarge, TzanBudget* budget, bool* cutShort) {
  std::optional<TzanBudget> own;
  if (budget == nullptr) budget = &own.emplace(stream.Size() - stream.Position());
  const uint64_t maxBytes =
      std::min<uint64_t>(kMetafileDefaultBytes, static_cast<uint64_t>(std::max<int64_t>(0, budget->Remaining())));
  // A host that takes no alpha gets the picture on white as it is drawn
  // there (GDI's coverage is only recovered from two plays).
  const MetafileBackdrop backdrop = CanUseAlphaBlend() ? MetafileBackdrop::Transparent : MetafileBackdrop::White;
  Bitmap32 picture = MetafileRender(stream, maxBytes, &budget->Work(), cutShort, backdrop);
  const TzanBudgetCharge canvas(budget, int64_t(picture.Width()) * picture.Height() * 4);
  if (backdrop == MetafileBackdrop::White) {
    // Laid on white before it is resampled: the resampler weighs colours
    // without their alpha, so the black of untouched pixels would darken
    // every edge it mixes in (grey seams between white shapes).
    uint32_t* px = picture.Bits();
    for (size_t i = 0, n = size_t(picture.Width()) * size_t(picture.Height()); i < n; ++i) {
      const uint32_t p = px[i], a = p >> 24;
      if (a == 255) continue;
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8)
        out |= ((((p >> shift) & 0xFF) * a + 255 * (255 - a) + 127) / 255) << shift;
      px[i] = out;
    }
    picture.SetDrawMode(DrawMode::Opaque);
  } else {
    // What the drawing did not touch has alpha 0. Blending keeps it out of
    // the result: transparent for hosts that take alpha.
    picture.SetDrawMode(DrawMode::Blend);
  }
  return FitBitmapToThumbnail(std::move(picture), boxWidth, boxHeight, orientation, enlarge);
}

}  // namespace

CutShortThumbnail::~CutShortThumbnail() {
  if (held_ != nullptr) zanGdiDeleteObject(held_);
}

void CutShortThumbnail::Offer(ZanHBITMAP bitmap) {
  if (bitmap == nullptr) return;
  if (held_ == nullptr)
    held_ = bitmap;
  else
    zanGdiDeleteObject(bitmap);
}

ZanHBITMAP CutShortThumbnail::Take() {
  ZanHBITMAP bitmap = held_;
  held_ = nullptr;
  return bitmap;
}

ZanHBITMAP StreamToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                             bool enlarge, TzanBudget* budget, bool* cutShort) {
  if (cutShort != nullptr) *cutShort = false;
  try {
    const GraphicKind kind = GetGraphicClass(stream);
    const TzanDecodeLimits limits = budget != nullptr ? budget->DecodeLimits() : TzanDecodeLimits{};
    Graphic graphic;
    graphic.kind = kind;
    switch (kind) {
      case GraphicKind::None:
        return nullptr;
      case GraphicKind::Jpeg:
        return JpegToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget);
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
        return MetafileToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget, cutShort);
      case GraphicKind::Tiff:
        return TiffToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget);
      case GraphicKind::Heif:
        return HeifToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget);
      case GraphicKind::Webp:
        return WebpToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget);
      case GraphicKind::Psd:
        return PsdToThumbnail(stream, boxWidth, boxHeight, orientation, enlarge, budget);
      case GraphicKind::Jxl:
        return JxlToThumbnail(stream, boxWidth, boxHeight, enlarge, budget);
    }
    return GraphicToThumbnail(graphic, boxWidth, boxHeight, orientation, enlarge);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zan
