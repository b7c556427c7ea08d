// JPEG XL through libjxl. Two passes over the same bytes: the first reads
// the headers only (libjxl steps over every frame's data without
// allocating for it) to learn the sizes of the frames that make up the
// first displayed picture and how the first frame is coded; the second,
// with the memory that tells us taken from the allowance, decodes the
// chosen picture and stops as soon as it has it.
//
// Threads are a platform choice: on Windows libjxl runs on the calling
// thread (the module lives on its host's UI thread, and the toolchain's
// thread model has no std::thread); elsewhere its own thread runner spreads
// the groups of a frame over a few threads, joined before the call returns.
// libjxl keeps the picture's orientation (we turn the small result
// instead): when it applies a turn itself it leaves its low-memory path and
// holds the whole picture in floats, several times over.
#include "platform/jxl_codec.h"

#include <jxl/decode.h>
#if !defined(_WIN32)
#include <jxl/thread_parallel_runner.h>
#endif

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/codec_library.h"

namespace zan {

namespace {

#define ZAN_JXL_DECODER_FUNCTIONS(X)                                                                            \
  X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderSubscribeEvents) X(JxlDecoderSetKeepOrientation)         \
  X(JxlDecoderSetCoalescing) X(JxlDecoderSetInput) X(JxlDecoderReleaseInput) X(JxlDecoderCloseInput)            \
  X(JxlDecoderProcessInput) X(JxlDecoderGetBasicInfo) X(JxlDecoderGetFrameHeader) X(JxlDecoderFlushImage)      \
  X(JxlDecoderSetPreferredColorProfile) X(JxlDecoderSetUnpremultiplyAlpha) X(JxlDecoderSetProgressiveDetail)    \
  X(JxlDecoderPreviewOutBufferSize) X(JxlDecoderSetPreviewOutBuffer) X(JxlDecoderSetMultithreadedImageOutCallback) \
  X(JxlDecoderSetParallelRunner)
#if !defined(_WIN32)
#define ZAN_JXL_FUNCTIONS(X)                                                                             \
  ZAN_JXL_DECODER_FUNCTIONS(X)                                                                           \
  X(JxlThreadParallelRunner) X(JxlThreadParallelRunnerCreate) X(JxlThreadParallelRunnerDestroy)          \
  X(JxlThreadParallelRunnerDefaultNumWorkerThreads)
#else
#define ZAN_JXL_FUNCTIONS(X) ZAN_JXL_DECODER_FUNCTIONS(X)
#endif
ZAN_CODEC_LIBRARY(Jxl, ZAN_JXL_FUNCTIONS, ZAN_SONAME_JXL, ZAN_SONAME_JXL_THREADS)

struct DecoderDeleter {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};
using DecoderPtr = std::unique_ptr<JxlDecoder, DecoderDeleter>;

DecoderPtr NewDecoder() {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  if (decoder == nullptr) throw EOutOfResources("JPEG XL: no decoder");
  return DecoderPtr(decoder);
}

// Layers read for the first displayed picture; an animation's later frames
// are never looked at.
constexpr int kMaxLayers = 256;
// What the header pass costs the work allowance for each layer it meets.
constexpr int64_t kLayerWork = 4096;

// The codestream, in memory: the stream's own bytes when it is a memory
// stream, otherwise a copy taken from the allowance.
struct Input {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t> copy;
  std::optional<DecodeBytes> taken;
};

void LoadInput(TStream& stream, DecodeAllowance& memory, Input& input) {
  const int64_t position = stream.Position();
  const int64_t size = std::max<int64_t>(stream.Size() - position, 0);
  const uint8_t* whole = nullptr;
  if (const auto* m = dynamic_cast<const TReadOnlyMemoryStream*>(&stream)) whole = m->Memory();
  if (const auto* m = dynamic_cast<const TMemoryStream*>(&stream)) whole = m->Memory();
  if (whole != nullptr) {
    input.data = whole + position;
    input.size = static_cast<size_t>(size);
    return;
  }
  input.taken.emplace(memory, size);
  try {
    input.copy.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EOutOfResources("JPEG XL: out of memory");
  }
  stream.ReadBuffer(input.copy.data(), size);
  input.data = input.copy.data();
  input.size = input.copy.size();
}

// How the first frame of the codestream is coded, from the four bits that
// open its header: "all default" (a VarDCT frame), then the frame type and
// whether it is modular. An LF frame (the 1/8 picture of a progressive
// VarDCT frame that follows) counts as VarDCT.
enum class Coding { Unknown, VarDct, Modular };

Coding FirstFrameCoding(uint8_t first) {
  if ((first & 1) != 0) return Coding::VarDct;
  const int type = (first >> 1) & 3;
  const bool modular = ((first >> 3) & 1) != 0;
  if (type == 1) return Coding::VarDct;
  if (type == 0 || type == 3) return modular ? Coding::Modular : Coding::VarDct;
  return Coding::Unknown;
}

struct Headers {
  JxlBasicInfo info{};
  bool haveInfo = false;
  Coding coding = Coding::Unknown;
  uint64_t largestLayer = 0;  // pixels
  int layers = 0;
};

// The header pass: basic information, how the first frame is coded, and
// the layers of the first displayed picture (each checked before the
// decoding pass allocates for it).
Headers ReadHeaders(const uint8_t* data, size_t size, TzanWorkAllowance* work) {
  Headers headers;
  DecoderPtr decoder = NewDecoder();
  JxlDecoder* dec = decoder.get();
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetCoalescing(dec, JXL_FALSE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, data, size) != JXL_DEC_SUCCESS)
    throw Exception("JPEG XL: decoder setup failed");
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(dec, &headers.info) != JXL_DEC_SUCCESS) throw Exception("JPEG XL: no header");
      headers.haveInfo = true;
      CheckPixelLimit(headers.info.xsize, headers.info.ysize);
      if (headers.info.have_preview) CheckPixelLimit(headers.info.preview.xsize, headers.info.preview.ysize);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      // The unread input starts where the first frame does (after the
      // preview frame's place, when there is one, which is read too).
      const size_t left = JxlDecoderReleaseInput(dec);
      const size_t at = size - std::min(left, size);
      if (at < size && !headers.info.have_preview) headers.coding = FirstFrameCoding(data[at]);
      if (JxlDecoderSetInput(dec, data + at, size - at) != JXL_DEC_SUCCESS) throw Exception("JPEG XL: input lost");
    } else if (status == JXL_DEC_FRAME) {
      JxlFrameHeader frame{};
      if (JxlDecoderGetFrameHeader(dec, &frame) != JXL_DEC_SUCCESS) throw Exception("JPEG XL: no frame header");
      ChargeDrawingWork(work, kLayerWork);
      CheckPixelLimit(frame.layer_info.xsize, frame.layer_info.ysize);
      headers.largestLayer =
          std::max<uint64_t>(headers.largestLayer, uint64_t(frame.layer_info.xsize) * frame.layer_info.ysize);
      if (++headers.layers > kMaxLayers) throw EOutOfResources("JPEG XL: too many layers");
      // The first displayed picture ends with a layer that is shown for a
      // while, or with the last one.
      if (frame.is_last || frame.duration > 0) break;
    } else if (status == JXL_DEC_SUCCESS || status == JXL_DEC_NEED_MORE_INPUT) {
      break;
    } else {
      throw Exception("JPEG XL: unreadable headers");
    }
  }
  if (!headers.haveInfo) throw Exception("JPEG XL: no header");
  return headers;
}

// Reduces a picture by a whole factor as libjxl hands over its rows, in
// any order and from several threads at once: each thread adds into sums of
// its own (merged at the end), and each result pixel is the mean of its
// block (cut short at the right and bottom edges). libjxl hands over every
// pixel once. After a 1/8 pass, whose 8 x 8 blocks are smooth, two rows
// of each band of eight (the third and the sixth, whose mean lies at the
// band's middle) are enough; a last band shorter than eight is taken whole.
class Reducer {
 public:
  Reducer(uint32_t width, uint32_t height, uint32_t factor, uint32_t slots)
      : width_(width), height_(height), factor_(factor), outWidth_((width + factor - 1) / factor),
        outHeight_((height + factor - 1) / factor), slots_(slots) {}

  // The bytes the reducer and its result hold, with sums for `slots`
  // threads.
  static int64_t Bytes(uint32_t width, uint32_t height, uint32_t factor, uint32_t slots) {
    const int64_t cells = int64_t((width + factor - 1) / factor) * int64_t((height + factor - 1) / factor);
    return cells * (16 * int64_t(slots) + 4);
  }

  // Makes sums for `threads` threads; false when more were asked for than
  // the reducer was sized for.
  bool Prepare(size_t threads) {
    if (threads == 0 || threads > slots_) return false;
    const size_t cells = size_t(outWidth_) * outHeight_;
    try {
      while (sums_.size() < threads) sums_.emplace_back(cells * 4, 0u);
      added_.resize(sums_.size(), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  // How many pixels were added, and starting afresh (all rows again).
  uint64_t Added() const {
    uint64_t n = 0;
    for (const uint64_t a : added_) n += a;
    return n;
  }
  void Reset() {
    for (auto& sums : sums_) std::fill(sums.begin(), sums.end(), 0u);
    std::fill(added_.begin(), added_.end(), 0);
    sampled_ = false;
  }

  // From now on only the rows above are taken (when blocks are whole bands
  // of eight).
  void SampleRows() { sampled_ = factor_ % 8 == 0; }

  // Pixels of `channels` floats (RGB or RGBA, nominally 0..1).
  void AddFloat(size_t thread, size_t x, size_t y, size_t count, const float* pixels, int channels) {
    if (thread >= sums_.size() || y >= height_ || x >= width_) return;
    if (!Taken(y)) return;
    count = std::min<size_t>(count, width_ - x);
    added_[thread] += count;
    uint32_t* sums = sums_[thread].data() + size_t(y / factor_) * outWidth_ * 4;
    // A run of pixels at a time that falls in one result pixel.
    for (size_t i = 0; i < count;) {
      const size_t cell = (x + i) / factor_;
      const size_t end = std::min(count, (cell + 1) * factor_ - x);
      const auto run = static_cast<uint32_t>(end - i);
      uint32_t r = 0, g = 0, b = 0, a = 255u * run;
      if (channels == 4) {
        a = 0;
        for (const float* p = pixels + i * 4; i < end; ++i, p += 4) {
          r += ToByte(p[0]);
          g += ToByte(p[1]);
          b += ToByte(p[2]);
          a += ToByte(p[3]);
        }
      } else {
        for (const float* p = pixels + i * 3; i < end; ++i, p += 3) {
          r += ToByte(p[0]);
          g += ToByte(p[1]);
          b += ToByte(p[2]);
        }
      }
      uint32_t* s = sums + cell * 4;
      s[0] += r;
      s[1] += g;
      s[2] += b;
      s[3] += a;
    }
  }

  // One row of RGBA bytes (the calling thread).
  void AddRgba8(size_t y, const uint8_t* row) {
    if (sums_.empty() || y >= height_) return;
    added_[0] += width_;
    uint32_t* sums = sums_[0].data() + size_t(y / factor_) * outWidth_ * 4;
    for (size_t x = 0; x < width_; ++x) {
      const uint8_t* p = row + x * 4;
      uint32_t* s = sums + (x / factor_) * 4;
      s[0] += p[0];
      s[1] += p[1];
      s[2] += p[2];
      s[3] += p[3];
    }
  }

  Bitmap32 Take(bool alpha) {
    Bitmap32 out;
    out.Allocate(static_cast<int32_t>(outWidth_), static_cast<int32_t>(outHeight_));
    for (uint32_t y = 0; y < outHeight_; ++y) {
      const uint32_t top = y * factor_, bottom = std::min(top + factor_, height_);
      uint32_t rows = 0;
      for (uint32_t r = top; r < bottom; ++r) rows += Taken(r) ? 1 : 0;
      uint32_t* row = out.Row(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < outWidth_; ++x) {
        const size_t cell = size_t(y) * outWidth_ + x;
        const uint32_t n = rows * std::min(factor_, width_ - x * factor_);
        uint32_t s[4] = {0, 0, 0, 0};
        for (const auto& sums : sums_)
          for (int c = 0; c < 4; ++c) s[c] += sums[cell * 4 + size_t(c)];
        const auto mean = [&](int c) { return (s[c] + n / 2) / n; };
        row[x] = ((alpha ? mean(3) : 255u) << 24) | (mean(0) << 16) | (mean(1) << 8) | mean(2);
      }
    }
    out.SetDrawMode(alpha ? DrawMode::Blend : DrawMode::Opaque);
    std::vector<std::vector<uint32_t>>().swap(sums_);
    return out;
  }

 private:
  bool Taken(size_t y) const {
    return !sampled_ || y >= height_ - height_ % 8 || y % 8 == 2 || y % 8 == 5;
  }

  static uint32_t ToByte(float v) {
    v = v > 0.0f ? v : 0.0f;  // also NaN
    v = v < 1.0f ? v : 1.0f;
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
  }

  uint32_t width_, height_, factor_, outWidth_, outHeight_, slots_;
  bool sampled_ = false;
  // Per thread, four channel sums per result pixel; at most 255 x factor^2
  // each, so the factor stays below 4096.
  std::vector<std::vector<uint32_t>> sums_;
  std::vector<uint64_t> added_;
};

constexpr uint32_t kMaxFactor = 4095;

// The largest whole factor that keeps width x height at least twice the box
// (1 when there is none), as the other decoders reduce.
uint32_t ReductionFor(uint64_t width, uint64_t height, uint32_t boxWidth, uint32_t boxHeight) {
  const uint64_t f = std::min(width / (uint64_t(2) * boxWidth), height / (uint64_t(2) * boxHeight));
  return f < 2 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(f, kMaxFactor));
}

// The output callbacks: the reducer's sums made for the threads libjxl will
// use, then rows from any of them.
struct RowTarget {
  Reducer* reducer;
  int channels;
};
void* OnRowsStart(void* opaque, size_t threads, size_t) {
  return static_cast<RowTarget*>(opaque)->reducer->Prepare(threads) ? opaque : nullptr;
}
void OnRows(void* opaque, size_t thread, size_t x, size_t y, size_t count, const void* pixels) {
  auto* target = static_cast<RowTarget*>(opaque);
  target->reducer->AddFloat(thread, x, y, count, static_cast<const float*>(pixels), target->channels);
}
void OnRowsEnd(void*) {}

// libjxl's threads, where the platform has them (see the top of the file):
// a few at most, each with sums of its own.
#if !defined(_WIN32)
constexpr uint32_t kMaxThreads = 4;
struct RunnerDeleter {
  void operator()(void* runner) const { JxlThreadParallelRunnerDestroy(runner); }
};
using RunnerPtr = std::unique_ptr<void, RunnerDeleter>;
uint32_t Threads() {
  return static_cast<uint32_t>(std::clamp<size_t>(JxlThreadParallelRunnerDefaultNumWorkerThreads(), 1, kMaxThreads));
}
#else
uint32_t Threads() { return 1; }
#endif

// The threads for a reduction to `cells` result pixels: the platform's, as
// long as their sums (one set for each, and one for the caller) stay small;
// one otherwise, as a large reduced picture (a small factor) would need
// memory the picture's own decoding deserves more.
constexpr int64_t kThreadedSumsBytes = int64_t(16) << 20;
uint32_t ThreadsFor(int64_t cells) {
  const uint32_t threads = Threads();
  return threads > 1 && cells * 16 * (threads + 1) <= kThreadedSumsBytes ? threads : 1;
}
uint32_t SumSlots(uint32_t threads) { return threads > 1 ? threads + 1 : 1; }

// Asks for sRGB where the decoder may choose (pictures coded in XYB with an
// ICC profile would otherwise come as linear sRGB).
void PreferSrgb(JxlDecoder* dec, const JxlBasicInfo& info) {
  if (info.uses_original_profile) return;
  JxlColorEncoding srgb{};
  srgb.color_space = info.num_color_channels == 1 ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  srgb.white_point = JXL_WHITE_POINT_D65;
  srgb.primaries = JXL_PRIMARIES_SRGB;
  srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  srgb.rendering_intent = JXL_RENDERING_INTENT_RELATIVE;
  JxlDecoderSetPreferredColorProfile(dec, &srgb);
}

// Decodes the preview frame into `picture`.
void DecodePreview(const Input& input, const Headers& headers, Reducer& reducer, DecodeAllowance& memory) {
  DecoderPtr decoder = NewDecoder();
  JxlDecoder* dec = decoder.get();
  if (JxlDecoderSubscribeEvents(dec, JXL_DEC_COLOR_ENCODING | JXL_DEC_PREVIEW_IMAGE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec, input.data, input.size) != JXL_DEC_SUCCESS)
    throw Exception("JPEG XL: decoder setup failed");
  JxlDecoderCloseInput(dec);
  const JxlPixelFormat format = {4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  std::vector<uint8_t> pixels;
  std::optional<DecodeBytes> taken;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    if (status == JXL_DEC_COLOR_ENCODING) {
      PreferSrgb(dec, headers.info);
    } else if (status == JXL_DEC_NEED_PREVIEW_OUT_BUFFER) {
      size_t bytes = 0;
      if (JxlDecoderPreviewOutBufferSize(dec, &format, &bytes) != JXL_DEC_SUCCESS ||
          bytes != size_t(headers.info.preview.xsize) * headers.info.preview.ysize * 4)
        throw Exception("JPEG XL: preview size");
      taken.emplace(memory, static_cast<int64_t>(bytes));
      pixels.resize(bytes);
      if (JxlDecoderSetPreviewOutBuffer(dec, &format, pixels.data(), pixels.size()) != JXL_DEC_SUCCESS)
        throw Exception("JPEG XL: preview buffer refused");
    } else if (status == JXL_DEC_PREVIEW_IMAGE) {
      const size_t stride = size_t(headers.info.preview.xsize) * 4;
      for (uint32_t y = 0; y < headers.info.preview.ysize; ++y) reducer.AddRgba8(y, pixels.data() + y * stride);
      return;
    } else {
      throw Exception("JPEG XL: no preview frame");
    }
  }
}

// Decodes the first displayed frame, stopped after its 1/8 pass when
// `dcPass`; tells which picture it got.
JxlPath DecodeFrame(const Input& input, const Headers& headers, Reducer& reducer, bool dcPass, uint32_t threads,
                    bool& incomplete) {
  DecoderPtr decoder = NewDecoder();
  JxlDecoder* dec = decoder.get();
  const bool alpha = headers.info.alpha_bits > 0;
  int events = JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE;
  if (dcPass) events |= JXL_DEC_FRAME_PROGRESSION;
#if !defined(_WIN32)
  RunnerPtr runner;
  if (threads > 1) {
    runner.reset(JxlThreadParallelRunnerCreate(nullptr, threads));
    if (runner == nullptr || JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS)
      throw Exception("JPEG XL: no threads");
  }
#else
  (void)threads;
#endif
  if (JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
      (dcPass && JxlDecoderSetProgressiveDetail(dec, kDC) != JXL_DEC_SUCCESS) ||
      JxlDecoderSetInput(dec, input.data, input.size) != JXL_DEC_SUCCESS)
    throw Exception("JPEG XL: decoder setup failed");
  // Floats by callback: the form libjxl delivers from its low-memory path.
  const JxlPixelFormat format = {alpha ? 4u : 3u, JXL_TYPE_FLOAT, JXL_NATIVE_ENDIAN, 0};
  RowTarget target{&reducer, alpha ? 4 : 3};
  bool started = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
    switch (status) {
      case JXL_DEC_COLOR_ENCODING:
        PreferSrgb(dec, headers.info);
        break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
        if (JxlDecoderSetMultithreadedImageOutCallback(dec, &format, &OnRowsStart, &OnRows, &OnRowsEnd, &target) !=
            JXL_DEC_SUCCESS)
          throw Exception("JPEG XL: output refused");
        started = true;
        break;
      case JXL_DEC_FRAME_PROGRESSION:
        // Nothing has been handed over yet: the flush's rows are the first.
        // A flush that draws nothing (frames to be blended, or coded to be
        // skipped in progressive display) or fails leaves the whole frame
        // to decode, from a clean start.
        reducer.SampleRows();
        if (JxlDecoderFlushImage(dec) == JXL_DEC_SUCCESS && reducer.Added() > 0) return JxlPath::DcPass;
        reducer.Reset();
        break;
      case JXL_DEC_FULL_IMAGE:
        return JxlPath::Whole;
      case JXL_DEC_NEED_MORE_INPUT:
        // The codestream ends inside the frame: what was decoded so far,
        // once the 1/8 pass is there.
        if (started && JxlDecoderFlushImage(dec) == JXL_DEC_SUCCESS && reducer.Added() > 0) {
          incomplete = true;
          return JxlPath::Whole;
        }
        throw Exception("JPEG XL: the codestream ends early");
      default:
        throw Exception("JPEG XL: undecodable");
    }
  }
}

}  // namespace

void JxlByteLimit::Take(int64_t bytes) {
  if (bytes < 0 || bytes > limit_ - held_) throw EOutOfResources("JPEG XL: over the memory allowance");
  held_ += bytes;
  peak_ = std::max(peak_, held_);
}

JxlPicture JxlDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, DecodeAllowance& memory,
                     TzanWorkAllowance* work) {
  // A machine without libjxl reads no JPEG XL picture.
  if (!JxlLoad()) throw Exception("JPEG XL: libjxl not available: " + LastCodecLibraryError());
  Input input;
  LoadInput(stream, memory, input);
  const Headers headers = ReadHeaders(input.data, input.size, work);
  const JxlBasicInfo& info = headers.info;
  if (info.xsize == 0 || info.ysize == 0) throw Exception("JPEG XL: empty picture");

  JxlPicture picture;
  picture.orientation = info.orientation >= 1 && info.orientation <= 8 ? static_cast<int32_t>(info.orientation) : 1;
  picture.width = static_cast<int32_t>(info.xsize);
  picture.height = static_cast<int32_t>(info.ysize);
  // The box as the stored picture meets it: turned with the picture.
  uint32_t bw = static_cast<uint32_t>(std::max(boxWidth, 1));
  uint32_t bh = static_cast<uint32_t>(std::max(boxHeight, 1));
  if (picture.orientation >= 5) std::swap(bw, bh);
  const bool alpha = info.alpha_bits > 0;
  const int64_t channels = int64_t(info.num_color_channels) + info.num_extra_channels;

  // The preview frame, when it covers the box; a preview frame that does
  // not decode leaves the picture itself.
  if (info.have_preview && info.preview.xsize >= bw && info.preview.ysize >= bh) {
    try {
      const uint32_t factor = ReductionFor(info.preview.xsize, info.preview.ysize, bw, bh);
      const int64_t area = int64_t(info.preview.xsize) * info.preview.ysize;
      // A preview frame may be coded either way (counted as modular), and
      // is decoded into a buffer of floats before it is handed over in bytes.
      DecodeBytes held(memory, area * (kJxlModularBytesPerChannelPixel * channels + 16 + 4) + kJxlFixedBytes +
                             Reducer::Bytes(info.preview.xsize, info.preview.ysize, factor, 1));
      ChargeDrawingWork(work, area * channels);
      Reducer reducer(info.preview.xsize, info.preview.ysize, factor, 1);
      reducer.Prepare(1);
      DecodePreview(input, headers, reducer, memory);
      picture.bitmap = reducer.Take(alpha);
      picture.factor = static_cast<int32_t>(factor);
      picture.path = JxlPath::PreviewFrame;
      return picture;
    } catch (const EOutOfResources&) {
      throw;
    } catch (const Exception&) {
    }
  }

  // The first displayed frame: its 1/8 pass when that covers the box.
  const bool dcPass = (info.xsize + 7) / 8 >= bw && (info.ysize + 7) / 8 >= bh;
  // The 1/8 pass comes as the whole picture of 8 x 8 blocks: a factor of
  // a multiple of 8 takes whole blocks.
  const uint32_t factor = dcPass ? 8 * std::min(ReductionFor(info.xsize / 8, info.ysize / 8, bw, bh), kMaxFactor / 8)
                                 : ReductionFor(info.xsize, info.ysize, bw, bh);
  const int64_t area = static_cast<int64_t>(std::max<uint64_t>(uint64_t(info.xsize) * info.ysize, headers.largestLayer));
  // A frame whose coding is not known is counted at the higher rate.
  const int64_t perPixel =
      std::max(headers.coding == Coding::Modular ? 0
                                                 : kJxlVarDctBytesPerPixel +
                                                       kJxlVarDctExtraChannelBytesPerPixel * info.num_extra_channels,
               headers.coding == Coding::VarDct ? 0 : kJxlModularBytesPerChannelPixel * channels) +
      (headers.layers > 1 ? kJxlBlendBytesPerChannelPixel * (info.num_color_channels + (alpha ? 1 : 0)) : 0);
  const int64_t cells = int64_t((info.xsize + factor - 1) / factor) * int64_t((info.ysize + factor - 1) / factor);
  const uint32_t threads = ThreadsFor(cells);
  DecodeBytes held(memory,
             area * perPixel + kJxlFixedBytes + Reducer::Bytes(info.xsize, info.ysize, factor, SumSlots(threads)));
  ChargeDrawingWork(work, area * channels);
  Reducer reducer(info.xsize, info.ysize, factor, SumSlots(threads));
  picture.path = DecodeFrame(input, headers, reducer, dcPass, threads, picture.incomplete);
  picture.bitmap = reducer.Take(alpha);
  picture.factor = static_cast<int32_t>(factor);
  return picture;
}

}  // namespace zan
