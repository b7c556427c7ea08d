#include "platform/bitmap32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#endif
// On x86-64 with GCC or Clang the two passes also have AVX2 and FMA forms,
// chosen at run time when the processor has them: two pixels per register.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define ZAN_AVX2_DISPATCH 1
#include <immintrin.h>
#endif

#include "platform/stream.h"

// Caches of the resampler are per thread where threads may share the code;
// the Windows module runs on its host's one calling thread.
#if defined(_WIN32)
#define ZAN_THREAD_LOCAL
#else
#define ZAN_THREAD_LOCAL thread_local
#endif

namespace zan {

void CheckPixelLimit(int64_t width, int64_t height) {
  if (width < 0 || height < 0) throw EOutOfResources("Invalid bitmap size");
  // Both factors are below 2^63; compare without overflowing.
  if (width != 0 && static_cast<uint64_t>(height) > kMaxPixels / static_cast<uint64_t>(width))
    throw EOutOfResources("Bitmap too large");
}

void CheckPixelBudget(int64_t width, int64_t height, int64_t sourceBytes, int64_t pixelsPerByte) {
  CheckPixelLimit(width, height);
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels <= kFreePixels) return;
  const uint64_t bytes = sourceBytes > 0 ? static_cast<uint64_t>(sourceBytes) : 0;
  const uint64_t perByte = pixelsPerByte > 0 ? static_cast<uint64_t>(pixelsPerByte) : 1;
  // pixels <= kMaxPixels, so bytes * perByte need only be compared up to it.
  if (bytes >= kMaxPixels || perByte >= kMaxPixels || bytes * perByte >= pixels) return;
  throw EOutOfResources("Picture too large for its data");
}

void Bitmap32::SetSize(int32_t width, int32_t height) {
  CheckPixelLimit(width, height);
  if (width == width_ && height == height_) return;
  if (width == 0 || height == 0) {
    pixels_.clear();
    pixels_.shrink_to_fit();
  } else {
    pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
  }
  width_ = width;
  height_ = height;
}

void Bitmap32::Allocate(int32_t width, int32_t height) {
  CheckPixelLimit(width, height);
  if (width == 0 || height == 0) {
    SetSize(width, height);
    return;
  }
  pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  width_ = width;
  height_ = height;
}

void Bitmap32::Clear(uint32_t color) { std::fill(pixels_.begin(), pixels_.end(), color); }

void Bitmap32::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width_);
  bottom = std::min(bottom, height_);
  if (left >= right || top >= bottom) return;
  for (int32_t y = top; y < bottom; ++y) std::fill(Row(y) + left, Row(y) + right, color);
}

void Bitmap32::ResetAlpha() {
  for (uint32_t& p : pixels_) p |= 0xFF000000u;
}

void Bitmap32::FlipHorz() {
  for (int32_t y = 0; y < height_; ++y) std::reverse(Row(y), Row(y) + width_);
}

void Bitmap32::FlipVert() {
  for (int32_t y = 0, z = height_ - 1; y < z; ++y, --z) std::swap_ranges(Row(y), Row(y) + width_, Row(z));
}

void Bitmap32::Rotate180() { std::reverse(pixels_.begin(), pixels_.end()); }

void Bitmap32::Rotate90() {
  // (x, y) of the W x H source goes to (H - 1 - y, x) of the H x W result.
  const int32_t w = width_, h = height_;
  PixelVector out(pixels_.size());
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* src = Row(y);
    const int32_t nx = h - 1 - y;
    for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(x) * h + nx] = src[x];
  }
  pixels_.swap(out);
  width_ = h;
  height_ = w;
}

void Bitmap32::Rotate270() {
  // (x, y) of the W x H source goes to (y, W - 1 - x) of the H x W result.
  const int32_t w = width_, h = height_;
  PixelVector out(pixels_.size());
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* src = Row(y);
    for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(w - 1 - x) * h + y] = src[x];
  }
  pixels_.swap(out);
  width_ = h;
  height_ = w;
}

// ---- combining ---------------------------------------------------------------

namespace {

// round(v / 255) for 0 <= v <= 255 * 255 (never a tie: 255 is odd).
inline uint32_t Div255(uint32_t v) { return (v + 128 + ((v + 128) >> 8)) >> 8; }

inline uint32_t BlendPixel(uint32_t s, uint32_t c) {
  const uint32_t a = s >> 24;
  if (a == 255) return s;
  if (a == 0) return c;
  uint32_t r = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t sc = (s >> shift) & 0xFF, cc = (c >> shift) & 0xFF;
    // c + (s - c) * a / 255 == (c * (255 - a) + s * a) / 255
    r |= Div255(cc * (255 - a) + sc * a) << shift;
  }
  return r;
}

// Combines count source pixels with the target row by the draw mode.
void CombineRow(DrawMode mode, const uint32_t* src, uint32_t* dst, int32_t count) {
  switch (mode) {
    case DrawMode::Opaque:
      std::copy(src, src + count, dst);
      break;
    case DrawMode::Blend:
      for (int32_t i = 0; i < count; ++i) dst[i] = BlendPixel(src[i], dst[i]);
      break;
    case DrawMode::Transparent:
      for (int32_t i = 0; i < count; ++i)
        if (src[i] != 0) dst[i] = src[i];
      break;
  }
}

void ResampleNearest(const Bitmap32& src, Bitmap32& dst) {
  const int32_t sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  std::vector<int32_t> xs(static_cast<size_t>(dw));
  for (int32_t x = 0; x < dw; ++x)
    xs[x] = std::min<int32_t>(sw - 1, static_cast<int32_t>((int64_t(2) * x + 1) * sw / (int64_t(2) * dw)));
  for (int32_t y = 0; y < dh; ++y) {
    const int32_t sy = std::min<int32_t>(sh - 1, static_cast<int32_t>((int64_t(2) * y + 1) * sh / (int64_t(2) * dh)));
    const uint32_t* s = src.Row(sy);
    uint32_t* d = dst.Row(y);
    for (int32_t x = 0; x < dw; ++x) d[x] = s[xs[x]];
  }
}

}  // namespace

void Bitmap32::DrawTo(Bitmap32& target) const { DrawTo(target, 0, 0, target.Width(), target.Height()); }

void Bitmap32::DrawTo(Bitmap32& target, int32_t left, int32_t top, int32_t right, int32_t bottom) const {
  if (Empty() || target.Empty() || right <= left || bottom <= top) return;
  const int64_t rw = int64_t(right) - left, rh = int64_t(bottom) - top;
  // The visible part of the rectangle.
  const int32_t cl = std::max(left, 0), ct = std::max(top, 0);
  const int32_t cr = std::min(right, target.Width()), cb = std::min(bottom, target.Height());
  if (cl >= cr || ct >= cb) return;

  const bool stretch = rw != width_ || rh != height_;
  if (stretch && drawMode_ == DrawMode::Opaque && left == 0 && top == 0 && right == target.Width() &&
      bottom == target.Height()) {
    // Opaque onto the whole target: resampled straight into it.
    if (resampler_ == Resampler::Lanczos)
      ResampleLanczos(*this, target);
    else
      ResampleNearest(*this, target);
    return;
  }
  const Bitmap32* src = this;
  Bitmap32 stretched;
  if (stretch) {
    CheckPixelLimit(rw, rh);
    stretched.Allocate(static_cast<int32_t>(rw), static_cast<int32_t>(rh));
    if (resampler_ == Resampler::Lanczos)
      ResampleLanczos(*this, stretched);
    else
      ResampleNearest(*this, stretched);
    src = &stretched;
  }
  for (int32_t y = ct; y < cb; ++y)
    CombineRow(drawMode_, src->Row(y - top) + (cl - left), target.Row(y) + cl, cr - cl);
}

// ---- Lanczos -----------------------------------------------------------------

double LanczosKernel(double x) {
  x = std::fabs(x);
  if (x >= 3.0) return 0.0;
  if (x < 1e-12) return 1.0;
  const double px = std::numbers::pi * x;
  return (std::sin(px) / px) * (std::sin(px / 3.0) / (px / 3.0));
}

namespace {

// The four channels of one pixel as floats: one SSE2 register on x86 (a
// multiply and an add per tap, byte conversion by unpacking), a plain struct
// elsewhere.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
using F4 = __m128;
inline F4 Splat(float w) { return _mm_set1_ps(w); }
inline F4 MulAdd(F4 acc, F4 w, F4 v) { return _mm_add_ps(acc, _mm_mul_ps(w, v)); }
inline F4 Mul(F4 w, F4 v) { return _mm_mul_ps(w, v); }
inline F4 Load4(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_cvtsi32_si128(word);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero));
}
inline F4 Load4(const float* p) { return _mm_loadu_ps(p); }
inline void Store4(float* p, F4 v) { _mm_storeu_ps(p, v); }
inline void Store4(uint8_t* p, F4 v) {
  // Clamp, round half up (independent of the host's rounding mode) and pack.
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i i = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
  const __m128i w = _mm_packs_epi32(i, i);
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(p, &word, 4);
}
#else
struct F4 {
  float v[4];
};
inline F4 Splat(float w) { return F4{{w, w, w, w}}; }
inline F4 MulAdd(F4 a, F4 w, F4 x) {
  return F4{{a.v[0] + w.v[0] * x.v[0], a.v[1] + w.v[1] * x.v[1], a.v[2] + w.v[2] * x.v[2], a.v[3] + w.v[3] * x.v[3]}};
}
inline F4 Mul(F4 w, F4 x) { return F4{{w.v[0] * x.v[0], w.v[1] * x.v[1], w.v[2] * x.v[2], w.v[3] * x.v[3]}}; }
inline F4 Load4(const uint8_t* p) { return F4{{float(p[0]), float(p[1]), float(p[2]), float(p[3])}}; }
inline F4 Load4(const float* p) { return F4{{p[0], p[1], p[2], p[3]}}; }
inline void Store4(float* p, F4 v) { std::memcpy(p, v.v, sizeof v.v); }
inline uint8_t ToByte(float v) {
  v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
  return static_cast<uint8_t>(static_cast<int>(v + 0.5f));
}
inline void Store4(uint8_t* p, F4 v) {
  p[0] = ToByte(v.v[0]), p[1] = ToByte(v.v[1]), p[2] = ToByte(v.v[2]), p[3] = ToByte(v.v[3]);
}
#endif

// For each target index: the first source index and the normalised weights
// of a contiguous run of source indices (taps beyond the edges are folded
// onto the edge pixel, which is what clamping the index does).
struct Contributions {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<size_t> offset;  // into weights
  std::vector<float> weights;  // each weight four times, one per channel
  int32_t uniformCount = 0;    // the count of every target index when they are all the same, else 0
};

// Tap counts up to this have unrolled loops (see the AVX2 forms).
constexpr int32_t kMostUnrolledTaps = 14;

// Most weights one direction's table may hold (16 bytes each).
constexpr size_t kMaxTaps = size_t(1) << 22;

// The kernel sampled finely once, read with linear interpolation: building
// the weights of a large reduction then costs no sine per tap (the error,
// below 1e-7, is far under what 8-bit channels can show).
class KernelTable {
 public:
  static constexpr int kPerUnit = 4096;
  KernelTable() : values_(3 * kPerUnit + 2) {
    for (size_t i = 0; i < values_.size(); ++i) values_[i] = LanczosKernel(static_cast<double>(i) / kPerUnit);
  }
  double operator()(double x) const {
    x = std::fabs(x) * kPerUnit;
    if (x >= 3.0 * kPerUnit) return 0.0;
    const auto i = static_cast<size_t>(x);
    const double f = x - static_cast<double>(i);
    return values_[i] + (values_[i + 1] - values_[i]) * f;
  }

 private:
  std::vector<double> values_;
};

Contributions BuildContributions(int32_t srcLen, int32_t dstLen) {
  static const KernelTable kernel;
  Contributions c;
  c.first.resize(static_cast<size_t>(dstLen));
  c.count.resize(static_cast<size_t>(dstLen));
  c.offset.resize(static_cast<size_t>(dstLen));
  const double scale = static_cast<double>(srcLen) / dstLen;
  const double stretch = scale > 1.0 ? scale : 1.0;  // widen the kernel when shrinking
  const double support = 3.0 * stretch;
  // About six taps per source pixel when shrinking: only a picture thousands
  // of times longer than its target in one direction needs too many.
  if (static_cast<double>(dstLen) * (2.0 * std::ceil(support) + 1.0) > static_cast<double>(kMaxTaps))
    throw EOutOfResources("Resampling too large");
  std::vector<double> w;
  for (int32_t i = 0; i < dstLen; ++i) {
    const double centre = (i + 0.5) * scale - 0.5;
    const int64_t jlo = static_cast<int64_t>(std::floor(centre - support)) + 1;
    const int64_t jhi = static_cast<int64_t>(std::ceil(centre + support)) - 1;
    const int32_t lo = static_cast<int32_t>(std::clamp<int64_t>(jlo, 0, srcLen - 1));
    const int32_t hi = static_cast<int32_t>(std::clamp<int64_t>(jhi, 0, srcLen - 1));
    w.assign(static_cast<size_t>(hi - lo + 1), 0.0);
    double sum = 0.0;
    for (int64_t j = jlo; j <= jhi; ++j) {
      const double k = kernel((static_cast<double>(j) - centre) / stretch);
      if (k == 0.0) continue;
      const int64_t jc = std::clamp<int64_t>(j, lo, hi);
      w[static_cast<size_t>(jc - lo)] += k;
      sum += k;
    }
    if (sum == 0.0) {  // cannot happen for this kernel; keep the nearest pixel
      std::fill(w.begin(), w.end(), 0.0);
      w[static_cast<size_t>(std::clamp<int64_t>(std::llround(centre), lo, hi) - lo)] = 1.0;
      sum = 1.0;
    }
    // Trim zero weights at both ends so the loops do no useless work.
    size_t b = 0, e = w.size();
    while (b + 1 < e && w[b] == 0.0) ++b;
    while (e - 1 > b && w[e - 1] == 0.0) --e;
    c.first[i] = lo + static_cast<int32_t>(b);
    c.count[i] = static_cast<int32_t>(e - b);
    c.offset[i] = c.weights.size();  // in floats
    for (size_t k = b; k < e; ++k) c.weights.insert(c.weights.end(), 4, static_cast<float>(w[k] / sum));
  }
  // A few taps each (enlarging, small reductions): the indices near the
  // edges, which have fewer, get zero weights up to the most any has, so
  // that every index has the same count and the loops can be unrolled.
  const int32_t most = *std::max_element(c.count.begin(), c.count.end());
  if (most <= kMostUnrolledTaps && most <= srcLen) {
    std::vector<float> padded;
    padded.reserve(static_cast<size_t>(dstLen) * static_cast<size_t>(most) * 4);
    for (int32_t i = 0; i < dstLen; ++i) {
      const int32_t missing = most - c.count[i];
      // Zeros after the taps where the source allows, else before them.
      const int32_t before = c.first[i] + most <= srcLen ? 0 : missing;
      const size_t at = padded.size();
      padded.insert(padded.end(), static_cast<size_t>(before) * 4, 0.0f);
      padded.insert(padded.end(), c.weights.begin() + static_cast<std::ptrdiff_t>(c.offset[i]),
                    c.weights.begin() + static_cast<std::ptrdiff_t>(c.offset[i] + static_cast<size_t>(c.count[i]) * 4));
      padded.insert(padded.end(), static_cast<size_t>(missing - before) * 4, 0.0f);
      c.first[i] -= before;
      c.count[i] = most;
      c.offset[i] = at;
    }
    c.weights.swap(padded);
    c.uniformCount = most;
  }
  return c;
}

// Tables for the same lengths are built once and kept, a few of them per
// thread: a batch of thumbnails of one size uses the same two again and
// again. Large tables (big reductions) are built afresh each time.
std::shared_ptr<const Contributions> CachedContributions(int32_t srcLen, int32_t dstLen) {
  struct Entry {
    int32_t src = -1, dst = -1;
    std::shared_ptr<const Contributions> table;
  };
  constexpr size_t kEntries = 4;
  constexpr size_t kMaxCachedFloats = size_t(1) << 16;
  static ZAN_THREAD_LOCAL Entry entries[kEntries];
  static ZAN_THREAD_LOCAL size_t next = 0;
  for (const Entry& e : entries)
    if (e.src == srcLen && e.dst == dstLen) return e.table;
  auto table = std::make_shared<const Contributions>(BuildContributions(srcLen, dstLen));
  if (table->weights.size() <= kMaxCachedFloats) {
    Entry& e = entries[next++ % kEntries];
    e = Entry{srcLen, dstLen, table};
  }
  return table;
}

// Sums n taps of weights w over pixels p, p + stride, ... Two accumulators
// halve the chain of dependent additions.
inline F4 Convolve(const float* w, const float* const* rows, size_t at, int32_t n) {
  F4 a0 = Mul(Load4(w), Load4(rows[0] + at));
  if (n == 1) return a0;
  F4 a1 = Mul(Load4(w + 4), Load4(rows[1] + at));
  int32_t k = 2;
  for (; k + 1 < n; k += 2) {
    a0 = MulAdd(a0, Load4(w + 4 * k), Load4(rows[k] + at));
    a1 = MulAdd(a1, Load4(w + 4 * k + 4), Load4(rows[k + 1] + at));
  }
  if (k < n) a0 = MulAdd(a0, Load4(w + 4 * k), Load4(rows[k] + at));
  return MulAdd(a0, Splat(1.0f), a1);
}

template <typename In>
inline F4 ConvolveRow(const float* w, const In* p, int32_t n) {
  F4 a0 = Mul(Load4(w), Load4(p));
  if (n == 1) return a0;
  F4 a1 = Mul(Load4(w + 4), Load4(p + 4));
  int32_t k = 2;
  for (; k + 1 < n; k += 2) {
    a0 = MulAdd(a0, Load4(w + 4 * k), Load4(p + 4 * k));
    a1 = MulAdd(a1, Load4(w + 4 * k + 4), Load4(p + 4 * k + 4));
  }
  if (k < n) a0 = MulAdd(a0, Load4(w + 4 * k), Load4(p + 4 * k));
  return MulAdd(a0, Splat(1.0f), a1);
}

#if defined(ZAN_AVX2_DISPATCH)
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

#define ZAN_AVX2 __attribute__((target("avx2,fma")))

ZAN_AVX2 inline void Store8(float* p, __m256 v) { _mm256_storeu_ps(p, v); }
ZAN_AVX2 inline void Store8(uint8_t* p, __m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  const __m256i i = _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
}

// count bytes (a multiple of 4) to floats.
ZAN_AVX2 void BytesToFloatsAvx2(const uint8_t* s, size_t count, float* f) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    _mm256_storeu_ps(f + i, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b)));
  }
  for (; i < count; i += 4) Store4(f + i, Load4(s + i));
}

// One target pixel: n taps over consecutive source pixels, two per register.
ZAN_AVX2 inline __m128 ConvolveRowAvx2(const float* w, const float* p, int32_t n) {
  __m256 acc = _mm256_setzero_ps();
  int32_t k = 0;
  for (; k + 1 < n; k += 2) acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 4 * k), _mm256_loadu_ps(p + 4 * k), acc);
  __m128 r = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
  if (k < n) r = _mm_fmadd_ps(_mm_loadu_ps(w + 4 * k), _mm_loadu_ps(p + 4 * k), r);
  return r;
}

// Taps summed into one register per target pixel: two pixels' sums are
// folded and stored together.
ZAN_AVX2 inline __m256 ConvolveRowWideAvx2(const float* w, const float* p, int32_t n) {
  __m256 acc = _mm256_setzero_ps();
  int32_t k = 0;
  for (; k + 1 < n; k += 2) acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 4 * k), _mm256_loadu_ps(p + 4 * k), acc);
  if (k < n)
    acc = _mm256_fmadd_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + 4 * k)),
                          _mm256_castps128_ps256(_mm_loadu_ps(p + 4 * k)), acc);
  return acc;
}

// The same with the number of taps known when compiling: no loop.
template <int N>
ZAN_AVX2 inline __m256 ConvolveRowFixedAvx2(const float* w, const float* p, int32_t) {
  __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(w), _mm256_loadu_ps(p));
  for (int k = 2; k + 1 < N; k += 2) acc = _mm256_fmadd_ps(_mm256_loadu_ps(w + 4 * k), _mm256_loadu_ps(p + 4 * k), acc);
  if constexpr (N % 2 == 1)
    acc = _mm256_fmadd_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + 4 * (N - 1))),
                          _mm256_castps128_ps256(_mm_loadu_ps(p + 4 * (N - 1))), acc);
  return acc;
}

template <typename Out, __m256 (*Convolve)(const float*, const float*, int32_t)>
ZAN_AVX2 inline void HorizontalRowsWithAvx2(const float* f, const Contributions& c, int32_t dstW, Out* d) {
  const float* weights = c.weights.data();
  const size_t* offset = c.offset.data();
  const int32_t* first = c.first.data();
  const int32_t* count = c.count.data();
  int32_t x = 0;
  for (; x + 1 < dstW; x += 2) {
    const __m256 a = Convolve(weights + offset[x], f + static_cast<size_t>(first[x]) * 4, count[x]);
    const __m256 b = Convolve(weights + offset[x + 1], f + static_cast<size_t>(first[x + 1]) * 4, count[x + 1]);
    // Low halves of a and b side by side plus their high halves: pixel x, then x + 1.
    const __m256 sum = _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
    Store8(d + static_cast<size_t>(x) * 4, sum);
  }
  for (; x < dstW; ++x) {
    const __m128 v = ConvolveRowAvx2(c.weights.data() + c.offset[x], f + static_cast<size_t>(c.first[x]) * 4, c.count[x]);
    Store4(d + static_cast<size_t>(x) * 4, v);
  }
}

template <typename Out>
ZAN_AVX2 void HorizontalRowsAvx2(const float* f, const Contributions& c, int32_t dstW, Out* d) {
  // Enlargements and small reductions have the same few taps everywhere.
  switch (c.uniformCount) {
    case 4:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<4>>(f, c, dstW, d);
    case 5:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<5>>(f, c, dstW, d);
    case 6:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<6>>(f, c, dstW, d);
    case 7:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<7>>(f, c, dstW, d);
    case 8:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<8>>(f, c, dstW, d);
    case 9:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<9>>(f, c, dstW, d);
    case 10:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<10>>(f, c, dstW, d);
    case 11:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<11>>(f, c, dstW, d);
    case 12:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<12>>(f, c, dstW, d);
    case 13:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<13>>(f, c, dstW, d);
    case 14:
      return HorizontalRowsWithAvx2<Out, ConvolveRowFixedAvx2<14>>(f, c, dstW, d);
    default:
      return HorizontalRowsWithAvx2<Out, ConvolveRowWideAvx2>(f, c, dstW, d);
  }
}

// The same with the number of rows known when compiling: weights in
// registers, no inner loop.
template <int N, typename Out>
ZAN_AVX2 void VerticalRowFixedAvx2(const float* w, const float* const* rows, size_t pixels, Out* d) {
  __m256 wk[N];
  const float* r[N];
  for (int k = 0; k < N; ++k) wk[k] = _mm256_broadcast_ss(w + 4 * k), r[k] = rows[k];
  const size_t floats = pixels * 4;
  size_t x = 0;
  for (; x + 16 <= floats; x += 16) {
    __m256 a = _mm256_mul_ps(wk[0], _mm256_loadu_ps(r[0] + x)), b = _mm256_mul_ps(wk[0], _mm256_loadu_ps(r[0] + x + 8));
    for (int k = 1; k < N; ++k) {
      a = _mm256_fmadd_ps(wk[k], _mm256_loadu_ps(r[k] + x), a);
      b = _mm256_fmadd_ps(wk[k], _mm256_loadu_ps(r[k] + x + 8), b);
    }
    Store8(d + x, a);
    Store8(d + x + 8, b);
  }
  for (; x < floats; x += 4) {
    __m128 a = _mm_mul_ps(_mm256_castps256_ps128(wk[0]), _mm_loadu_ps(r[0] + x));
    for (int k = 1; k < N; ++k) a = _mm_fmadd_ps(_mm256_castps256_ps128(wk[k]), _mm_loadu_ps(r[k] + x), a);
    Store4(d + x, a);
  }
}

// One target row as the weighted sum of n source rows: four pixels per step.
template <typename Out>
ZAN_AVX2 void VerticalRowAvx2(const float* w, const float* const* rows, int32_t n, size_t pixels, Out* d) {
  switch (n) {
    case 4:
      return VerticalRowFixedAvx2<4>(w, rows, pixels, d);
    case 5:
      return VerticalRowFixedAvx2<5>(w, rows, pixels, d);
    case 6:
      return VerticalRowFixedAvx2<6>(w, rows, pixels, d);
    case 7:
      return VerticalRowFixedAvx2<7>(w, rows, pixels, d);
    case 8:
      return VerticalRowFixedAvx2<8>(w, rows, pixels, d);
    case 9:
      return VerticalRowFixedAvx2<9>(w, rows, pixels, d);
    case 10:
      return VerticalRowFixedAvx2<10>(w, rows, pixels, d);
    case 11:
      return VerticalRowFixedAvx2<11>(w, rows, pixels, d);
    case 12:
      return VerticalRowFixedAvx2<12>(w, rows, pixels, d);
    case 13:
      return VerticalRowFixedAvx2<13>(w, rows, pixels, d);
    case 14:
      return VerticalRowFixedAvx2<14>(w, rows, pixels, d);
    default:
      break;
  }
  const size_t floats = pixels * 4;
  size_t x = 0;
  for (; x + 16 <= floats; x += 16) {
    __m256 wk = _mm256_broadcast_ss(w);
    __m256 a = _mm256_mul_ps(wk, _mm256_loadu_ps(rows[0] + x)), b = _mm256_mul_ps(wk, _mm256_loadu_ps(rows[0] + x + 8));
    for (int32_t k = 1; k < n; ++k) {
      wk = _mm256_broadcast_ss(w + 4 * k);
      a = _mm256_fmadd_ps(wk, _mm256_loadu_ps(rows[k] + x), a);
      b = _mm256_fmadd_ps(wk, _mm256_loadu_ps(rows[k] + x + 8), b);
    }
    Store8(d + x, a);
    Store8(d + x + 8, b);
  }
  for (; x < floats; x += 4) {
    __m128 a = _mm_mul_ps(_mm_broadcast_ss(w), _mm_loadu_ps(rows[0] + x));
    for (int32_t k = 1; k < n; ++k) a = _mm_fmadd_ps(_mm_broadcast_ss(w + 4 * k), _mm_loadu_ps(rows[k] + x), a);
    Store4(d + x, a);
  }
}
#endif

// Byte rows to float rows.
inline void BytesToFloats(const uint8_t* s, size_t count, float* f) {
#if defined(ZAN_AVX2_DISPATCH)
  if (HasAvx2()) {
    BytesToFloatsAvx2(s, count, f);
    return;
  }
#endif
  for (size_t i = 0; i < count; i += 4) Store4(f + i, Load4(s + i));
}

// Rows are arrays of interleaved B, G, R, A channels. In is uint8_t or float;
// Out is float (an intermediate, kept unrounded and unclamped) or uint8_t
// (the final picture, rounded and clamped).
template <typename In, typename Out>
void HorizontalPass(const In* in, size_t inStride, int32_t rows, const Contributions& c, int32_t dstW, Out* out,
                    size_t outStride) {
  // Byte rows are converted to floats once, not once per tap.
  std::vector<float> line;
  if constexpr (std::is_same_v<In, uint8_t>) line.resize(inStride);
  for (int32_t y = 0; y < rows; ++y) {
    const In* s = in + static_cast<size_t>(y) * inStride;
    const float* f;
    if constexpr (std::is_same_v<In, uint8_t>) {
      BytesToFloats(s, inStride, line.data());
      f = line.data();
    } else {
      f = s;
    }
    Out* d = out + static_cast<size_t>(y) * outStride;
#if defined(ZAN_AVX2_DISPATCH)
    if (HasAvx2()) {
      HorizontalRowsAvx2(f, c, dstW, d);
      continue;
    }
#endif
    for (int32_t x = 0; x < dstW; ++x) {
      const float* w = c.weights.data() + c.offset[x];
      Store4(d + static_cast<size_t>(x) * 4, ConvolveRow(w, f + static_cast<size_t>(c.first[x]) * 4, c.count[x]));
    }
  }
}

// One target row as the weighted sum of n source rows, over pixels pixels.
template <typename Out>
void VerticalRow(const float* w, const float* const* rows, int32_t n, size_t pixels, Out* d) {
#if defined(ZAN_AVX2_DISPATCH)
  if (HasAvx2()) {
    VerticalRowAvx2(w, rows, n, pixels, d);
    return;
  }
#endif
  size_t x = 0;
  // Two pixels at a time share each weight load.
  for (; x + 1 < pixels; x += 2) {
    const size_t at = x * 4;
    F4 wk = Load4(w);
    F4 a = Mul(wk, Load4(rows[0] + at)), b = Mul(wk, Load4(rows[0] + at + 4));
    for (int32_t k = 1; k < n; ++k) {
      wk = Load4(w + 4 * k);
      a = MulAdd(a, wk, Load4(rows[k] + at));
      b = MulAdd(b, wk, Load4(rows[k] + at + 4));
    }
    Store4(d + at, a);
    Store4(d + at + 4, b);
  }
  if (x < pixels) Store4(d + x * 4, Convolve(w, rows, x * 4, n));
}

// Floats the vertical pass may hold in its ring of converted rows.
constexpr size_t kRingFloats = size_t(1) << 22;

// Each target row is a weighted sum of a few source rows; the loop runs along
// the rows over contiguous samples. Byte rows are first converted to floats,
// each once: the windows of source rows only move down, so a ring of as many
// rows as the widest window holds every row in use. A ring that would be
// large is avoided by working in vertical strips.
template <typename In, typename Out>
void VerticalPass(const In* in, size_t inStride, int32_t pixels, const Contributions& c, int32_t dstH, Out* out,
                  size_t outStride) {
  const size_t total = static_cast<size_t>(pixels);
  std::vector<const float*> rows;
  if constexpr (std::is_same_v<In, uint8_t>) {
    const size_t ringRows = static_cast<size_t>(*std::max_element(c.count.begin(), c.count.end()));
    const size_t strip = std::clamp<size_t>(kRingFloats / (ringRows * 4), 1, total);
    std::vector<float> ring(ringRows * strip * 4);
    std::vector<int32_t> ringRow(ringRows);
    for (size_t x0 = 0; x0 < total; x0 += strip) {
      const size_t width = std::min(strip, total - x0);
      std::fill(ringRow.begin(), ringRow.end(), -1);  // the source row in each slot
      for (int32_t y = 0; y < dstH; ++y) {
        const int32_t n = c.count[y];
        rows.resize(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k) {
          const int32_t r = c.first[y] + k;
          const size_t slot = static_cast<size_t>(r) % ringRows;
          float* f = ring.data() + slot * strip * 4;
          if (ringRow[slot] != r) {
            const uint8_t* src = in + static_cast<size_t>(r) * inStride + x0 * 4;
            BytesToFloats(src, width * 4, f);
            ringRow[slot] = r;
          }
          rows[k] = f;
        }
        VerticalRow(c.weights.data() + c.offset[y], rows.data(), n, width,
                    out + static_cast<size_t>(y) * outStride + x0 * 4);
      }
    }
  } else {
    for (int32_t y = 0; y < dstH; ++y) {
      const int32_t n = c.count[y];
      rows.resize(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) rows[k] = in + static_cast<size_t>(c.first[y] + k) * inStride;
      VerticalRow(c.weights.data() + c.offset[y], rows.data(), n, total, out + static_cast<size_t>(y) * outStride);
    }
  }
}

}  // namespace

void ResampleLanczos(const Bitmap32& src, Bitmap32& dst) {
  const int32_t sw = src.Width(), sh = src.Height(), dw = dst.Width(), dh = dst.Height();
  if (dst.Empty()) return;
  if (src.Empty()) {
    dst.Clear(0);
    return;
  }
  const auto* sbytes = reinterpret_cast<const uint8_t*>(src.Bits());
  auto* dbytes = reinterpret_cast<uint8_t*>(dst.Bits());
  const size_t sstride = static_cast<size_t>(sw) * 4, dstride = static_cast<size_t>(dw) * 4;

  // At scale 1 with integer centres the kernel is the identity: skip that pass.
  if (sw == dw && sh == dh) {
    std::copy(src.Bits(), src.Bits() + static_cast<size_t>(sw) * sh, dst.Bits());
    return;
  }
  if (sw == dw) {
    VerticalPass(sbytes, sstride, sw, *CachedContributions(sh, dh), dh, dbytes, dstride);
    return;
  }
  if (sh == dh) {
    HorizontalPass(sbytes, sstride, sh, *CachedContributions(sw, dw), dw, dbytes, dstride);
    return;
  }

  const std::shared_ptr<const Contributions> tableX = CachedContributions(sw, dw);
  const std::shared_ptr<const Contributions> tableY = CachedContributions(sh, dh);
  const Contributions& cx = *tableX;
  const Contributions& cy = *tableY;
  // Pick the cheaper order; the intermediate stays in floating point so no
  // rounding or clamping happens between the passes.
  const double tapsX = static_cast<double>(cx.weights.size()) / 4 / dw;
  const double tapsY = static_cast<double>(cy.weights.size()) / 4 / dh;
  const double costHFirst = double(sh) * dw * tapsX + double(dw) * dh * tapsY;
  const double costVFirst = double(sw) * dh * tapsY + double(dw) * dh * tapsX;
  // The intermediate holds dw x sh or sw x dh pixels; the product of the two
  // is that of source and target, so the smaller one never exceeds the larger
  // picture. Let memory overrule speed when one is much larger than the other.
  const double tmpH = double(dw) * sh, tmpV = double(sw) * dh;
  bool hFirst = costHFirst <= costVFirst;
  if (hFirst && tmpH > 4 * tmpV && tmpH > double(kRingFloats)) hFirst = false;
  if (!hFirst && tmpV > 4 * tmpH && tmpV > double(kRingFloats)) hFirst = true;
  if (hFirst) {
    std::vector<float, UninitializedAllocator<float>> tmp(dstride * static_cast<size_t>(sh));
    HorizontalPass(sbytes, sstride, sh, cx, dw, tmp.data(), dstride);
    VerticalPass(static_cast<const float*>(tmp.data()), dstride, dw, cy, dh, dbytes, dstride);
  } else {
    std::vector<float, UninitializedAllocator<float>> tmp(sstride * static_cast<size_t>(dh));
    VerticalPass(sbytes, sstride, sw, cy, dh, tmp.data(), sstride);
    HorizontalPass(static_cast<const float*>(tmp.data()), sstride, dh, cx, dw, dbytes, dstride);
  }
}

// ---- whole-factor reduction as rows arrive ------------------------------------

RowReducer::RowReducer(int32_t width, int32_t height, int32_t factor)
    : width_(width), height_(height), factor_(factor < 1 ? 1 : factor) {
  // Sums of up to factor^2 bytes per channel must fit 32 bits.
  if (factor_ > 4096) throw EOutOfResources("Reduction too large");
  out_.SetSize(ReducedLength(width_, factor_), ReducedLength(height_, factor_));
  sums_.assign(static_cast<size_t>(out_.Width()) * 4, 0);
}

void RowReducer::AddRow(const uint32_t* row) {
  if (rowsIn_ >= height_) return;
  ++rowsIn_;
  if (factor_ == 1) {
    std::copy(row, row + width_, out_.Row(rowsOut_++));
    return;
  }
  uint32_t* s = sums_.data();
  for (int32_t x = 0; x < width_; ++x) {
    const uint32_t c = row[x];
    uint32_t* t = s + static_cast<size_t>(x / factor_) * 4;
    t[0] += c & 0xFF;
    t[1] += (c >> 8) & 0xFF;
    t[2] += (c >> 16) & 0xFF;
    t[3] += c >> 24;
  }
  if (++rowsInBlock_ == factor_ || rowsIn_ == height_) Flush();
}

void RowReducer::Flush() {
  uint32_t* d = out_.Row(rowsOut_++);
  const int32_t outW = out_.Width();
  for (int32_t x = 0; x < outW; ++x) {
    const int32_t cols = std::min(factor_, width_ - x * factor_);
    const uint32_t n = static_cast<uint32_t>(cols) * static_cast<uint32_t>(rowsInBlock_);
    uint32_t* t = sums_.data() + static_cast<size_t>(x) * 4;
    uint32_t p = 0;
    for (int c = 0; c < 4; ++c) p |= ((t[c] + n / 2) / n) << (8 * c);
    d[x] = p;
  }
  std::fill(sums_.begin(), sums_.end(), 0u);
  rowsInBlock_ = 0;
}

Bitmap32 RowReducer::Take() { return std::move(out_); }

}  // namespace zan
