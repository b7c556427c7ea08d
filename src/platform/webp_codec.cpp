// WebP through libwebp: still pictures with WebPDecode and its built-in
// scaler; animations by their first frame, whose bitstream (the ALPH and
// VP8 chunks, or VP8L, of the first ANMF chunk) is decoded the same way and
// drawn at its place on the canvas. The container is walked here, not by
// libwebp's demuxer, so that a frame reaching beyond the canvas is cut to
// it instead of refusing the whole file.
#include "platform/webp_codec.h"

#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codec_library.h"

namespace zan {

namespace {

// The header's inline entry points call these with its ABI version.
#define ZAN_WEBP_FUNCTIONS(X) X(WebPInitDecoderConfigInternal) X(WebPGetFeaturesInternal) X(WebPDecode) X(WebPFreeDecBuffer)
ZAN_CODEC_LIBRARY(WebP, ZAN_WEBP_FUNCTIONS, ZAN_SONAME_WEBP)

// The header's inline functions, through the table (objects, as the table's
// entries are, so that the header's own are never chosen).
[[maybe_unused]] constexpr auto WebPInitDecoderConfig = [](WebPDecoderConfig* config) {
  return WebPInitDecoderConfigInternal(config, WEBP_DECODER_ABI_VERSION);
};
[[maybe_unused]] constexpr auto WebPGetFeatures = [](const uint8_t* data, size_t size, WebPBitstreamFeatures* features) {
  return WebPGetFeaturesInternal(data, size, features, WEBP_DECODER_ABI_VERSION);
};

uint32_t Le24(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }
uint32_t Le32(const uint8_t* p) { return Le24(p) | (uint32_t(p[3]) << 24); }

constexpr uint32_t Tag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | (uint32_t(uint8_t(t[1])) << 8) | (uint32_t(uint8_t(t[2])) << 16) |
         (uint32_t(uint8_t(t[3])) << 24);
}

std::string StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    default: return "error " + std::to_string(int(status));
  }
}

[[noreturn]] void Fail(const std::string& what) { throw Exception("WebP: " + what); }

// A machine without libwebp reads no WebP picture.
void RequireWebP() {
  if (!WebPLoad()) Fail("libwebp not available: " + LastCodecLibraryError());
}

// Canvas pixels an animation may ask for per byte of its file beyond
// kFreePixels: what the first frame leaves uncovered is drawn too, and a
// small file must not make the canvas it is drawn on huge.
constexpr int64_t kCanvasPixelsPerByte = 4096;

// What libwebp allocates for itself while decoding a bitstream of these
// features, as far as it depends on the picture: a lossless picture is
// decoded whole (4 bytes a pixel) before it is scaled; a lossy one keeps a
// few macroblock rows, and its alpha plane whole (with the lossless
// decoder's byte a pixel behind it).
int64_t DecoderMemory(const WebPBitstreamFeatures& f) {
  const int64_t w = f.width, h = f.height;
  const int64_t fixed = int64_t(1) << 20;
  if (f.format != 1) return fixed + 4 * w * h + 256 * w;
  return fixed + 256 * w + (f.has_alpha ? 2 * w * h : 0);
}

// Decodes one bitstream (a whole still file, or a frame's ALPH/VP8/VP8L
// chunks) into `out`, scaled to out's size; the allowance pays for the
// decoder's own buffers and the work.
void DecodeInto(const uint8_t* data, size_t size, const WebPBitstreamFeatures& features, Bitmap32& out,
                DecodeAllowance& allowance) {
  RequireWebP();
  CheckPixelLimit(features.width, features.height);
  if (features.width <= 0 || features.height <= 0) Fail("empty picture");
  ChargeDecodeWork(allowance, int64_t(features.width) * features.height);
  const DecodeBytes internal(allowance, DecoderMemory(features));
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) Fail("decoder version mismatch");
  config.input = features;
  if (out.Width() != features.width || out.Height() != features.height) {
    config.options.use_scaling = 1;
    config.options.scaled_width = out.Width();
    config.options.scaled_height = out.Height();
    // Scaled to half its size or less, a lossy picture's deblocking is
    // averaged away: the filter is skipped, which saves a good part of the
    // decoding.
    if (int64_t(out.Width()) * 2 <= features.width && int64_t(out.Height()) * 2 <= features.height)
      config.options.bypass_filtering = 1;
  }
  // A second thread (joined before WebPDecode returns) filters and puts out
  // the rows while the first decodes the next ones.
  config.options.use_threads = 1;
  config.output.colorspace = MODE_BGRA;  // the bytes of 0xAARRGGBB words, little-endian
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(out.Bits());
  config.output.u.RGBA.stride = out.Width() * 4;
  config.output.u.RGBA.size = size_t(out.Width()) * 4 * size_t(out.Height());
  const VP8StatusCode status = WebPDecode(data, size, &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) Fail(StatusText(status));
}

WebPBitstreamFeatures Features(const uint8_t* data, size_t size) {
  RequireWebP();
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(data, size, &features);
  if (status != VP8_STATUS_OK) Fail(StatusText(status));
  return features;
}

// One chunk of the file: its identifier and the part of its body the file
// holds.
struct Chunk {
  uint32_t id = 0;
  const uint8_t* body = nullptr;
  size_t size = 0;
};

// The first ANMF chunk and the VP8X chunk before it (canvas size), walking
// the chunks within the RIFF size and the data, each charged as work.
bool FindFirstFrame(const uint8_t* data, size_t size, Chunk& vp8x, Chunk& anmf, DecodeAllowance& allowance) {
  if (size < 12) return false;
  const uint64_t riffEnd = uint64_t(Le32(data + 4)) + 8;
  const uint64_t end = std::min<uint64_t>(riffEnd, size);
  uint64_t pos = 12;
  while (pos + 8 <= end) {
    ChargeDecodeWork(allowance, 8);
    Chunk c;
    c.id = Le32(data + pos);
    const uint64_t declared = Le32(data + pos + 4);
    c.body = data + pos + 8;
    c.size = static_cast<size_t>(std::min<uint64_t>(declared, end - (pos + 8)));
    if (c.id == Tag("VP8X") && vp8x.body == nullptr) vp8x = c;
    if (c.id == Tag("ANMF")) {
      anmf = c;
      return true;
    }
    pos += 8 + declared + (declared & 1);
  }
  return false;
}

WebpPicture DecodeAnimation(const uint8_t* data, size_t size, int32_t boxWidth, int32_t boxHeight,
                            DecodeAllowance& allowance) {
  Chunk vp8x, anmf;
  if (!FindFirstFrame(data, size, vp8x, anmf, allowance)) Fail("animation without frames");
  if (vp8x.body == nullptr || vp8x.size < 10) Fail("animation without a canvas");
  if (anmf.size < 16) Fail("frame header cut short");
  const int64_t canvasW = int64_t(Le24(vp8x.body + 4)) + 1, canvasH = int64_t(Le24(vp8x.body + 7)) + 1;
  CheckPixelLimit(canvasW, canvasH);
  const int64_t x = 2 * int64_t(Le24(anmf.body)), y = 2 * int64_t(Le24(anmf.body + 3));
  const uint8_t* fragment = anmf.body + 16;
  const size_t fragmentSize = anmf.size - 16;
  const WebPBitstreamFeatures features = Features(fragment, fragmentSize);
  // The frame's bitstream decides its size; what lies outside the canvas
  // is cut off.
  const int64_t fw = features.width, fh = features.height;
  if (x >= canvasW || y >= canvasH) Fail("frame outside the canvas");

  WebpPicture picture;
  picture.width = static_cast<int32_t>(canvasW);
  picture.height = static_cast<int32_t>(canvasH);
  picture.animated = true;
  int32_t cw = 0, ch = 0;
  WebpCoveringSize(picture.width, picture.height, boxWidth, boxHeight, cw, ch);
  CheckPixelBudget(cw, ch, int64_t(size), kCanvasPixelsPerByte);
  ChargeDecodeWork(allowance, int64_t(cw) * ch);
  // The frame's rectangle on the scaled canvas.
  auto scaled = [](int64_t v, int64_t to, int64_t from) {
    return static_cast<int64_t>(std::llround(double(v) * double(to) / double(from)));
  };
  const int64_t left = scaled(x, cw, canvasW), top = scaled(y, ch, canvasH);
  const int64_t right = std::max(left + 1, scaled(x + fw, cw, canvasW));
  const int64_t bottom = std::max(top + 1, scaled(y + fh, ch, canvasH));
  const int64_t frameW = std::min(right - left, fw), frameH = std::min(bottom - top, fh);

  DecodeBytes canvasBytes(allowance, int64_t(cw) * ch * 4);
  picture.bitmap.SetSize(cw, ch);  // transparent black
  {
    const DecodeBytes frameBytes(allowance, frameW * frameH * 4);
    Bitmap32 frame;
    frame.Allocate(static_cast<int32_t>(frameW), static_cast<int32_t>(frameH));
    DecodeInto(fragment, fragmentSize, features, frame, allowance);
    const int64_t rows = std::min<int64_t>(frameH, ch - top), cols = std::min<int64_t>(frameW, cw - left);
    for (int64_t r = 0; r < rows; ++r)
      std::memcpy(picture.bitmap.Row(static_cast<int32_t>(top + r)) + left, frame.Row(static_cast<int32_t>(r)),
                  static_cast<size_t>(cols) * 4);
  }
  picture.bitmap.SetDrawMode(DrawMode::Blend);
  canvasBytes.Keep();
  return picture;
}

}  // namespace

void WebpCoveringSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth,
                      int32_t& outHeight) {
  outWidth = width;
  outHeight = height;
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return;
  if (width <= boxWidth || height <= boxHeight) return;
  int64_t w, h;
  if (int64_t(width) * boxHeight >= int64_t(height) * boxWidth) {
    // Wider than the box: the height reaches it first.
    h = boxHeight;
    w = (int64_t(width) * boxHeight + height - 1) / height;
  } else {
    w = boxWidth;
    h = (int64_t(height) * boxWidth + width - 1) / width;
  }
  outWidth = static_cast<int32_t>(std::min<int64_t>(w, width));
  outHeight = static_cast<int32_t>(std::min<int64_t>(h, height));
}

WebpPicture WebpDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, DecodeAllowance& allowance) {
  const int64_t size = stream.Remaining();
  if (size < 12 || size > TMemoryStream::kMaxSize) Fail("file size out of range");
  const DecodeBytes fileBytes(allowance, size);
  std::vector<uint8_t> data(static_cast<size_t>(size));
  stream.ReadBuffer(data.data(), size);
  if (std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WEBP", 4) != 0)
    Fail("not a WebP file");

  const WebPBitstreamFeatures features = Features(data.data(), data.size());
  if (features.has_animation) return DecodeAnimation(data.data(), data.size(), boxWidth, boxHeight, allowance);

  WebpPicture picture;
  picture.width = features.width;
  picture.height = features.height;
  int32_t w = 0, h = 0;
  WebpCoveringSize(features.width, features.height, boxWidth, boxHeight, w, h);
  DecodeBytes pixels(allowance, int64_t(w) * h * 4);
  picture.bitmap.Allocate(w, h);
  DecodeInto(data.data(), data.size(), features, picture.bitmap, allowance);
  picture.bitmap.SetDrawMode(features.has_alpha ? DrawMode::Blend : DrawMode::Opaque);
  pixels.Keep();
  return picture;
}

}  // namespace zan
