// A 32-bit bitmap: top-down rows of pixels stored as little-endian words
// 0xAARRGGBB (bytes B, G, R, A in memory), with a draw mode that says how it
// combines with another bitmap and a resampler used when drawn at another size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zan {

// Largest picture we decode or create, in pixels.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// Raises EOutOfResources when w x h pixels exceed kMaxPixels (or are negative).
void CheckPixelLimit(int64_t width, int64_t height);

// Pictures up to this many pixels are always allowed by CheckPixelBudget.
inline constexpr uint64_t kFreePixels = uint64_t(1) << 22;
// CheckPixelLimit, and also raises EOutOfResources when a picture is out of
// proportion to the sourceBytes that describe it: above kFreePixels, at most
// pixelsPerByte pixels per byte. Keeps a tiny hostile header from claiming a
// huge allocation that the data could never fill.
void CheckPixelBudget(int64_t width, int64_t height, int64_t sourceBytes, int64_t pixelsPerByte);

// An allocator whose resize leaves new elements of plain types unwritten:
// pixel buffers that a decoder or resampler fills whole are not zeroed first.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using PixelVector = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

enum class DrawMode {
  Opaque,       // the source replaces the target, alpha included
  Blend,        // c + (s - c) * a / 255 on every channel
  Transparent,  // transparent black leaves the target, anything else replaces it
};

enum class Resampler {
  Nearest,  // the default: no filtering
  Lanczos,  // separable Lanczos kernel of window 3
};

class Bitmap32 {
 public:
  Bitmap32() = default;
  Bitmap32(int32_t width, int32_t height) { SetSize(width, height); }

  // Resizes to width x height (contents undefined after a change; zero when
  // new). Raises EOutOfResources above kMaxPixels.
  void SetSize(int32_t width, int32_t height);
  // Resizes to width x height leaving the pixels unwritten, for a caller
  // that writes every one of them next. Raises like SetSize.
  void Allocate(int32_t width, int32_t height);
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  uint32_t* Bits() { return pixels_.data(); }
  const uint32_t* Bits() const { return pixels_.data(); }
  uint32_t* Row(int32_t y) { return pixels_.data() + static_cast<size_t>(y) * width_; }
  const uint32_t* Row(int32_t y) const { return pixels_.data() + static_cast<size_t>(y) * width_; }
  uint32_t Pixel(int32_t x, int32_t y) const { return Row(y)[x]; }
  void SetPixel(int32_t x, int32_t y, uint32_t c) { Row(y)[x] = c; }

  void Clear(uint32_t color);
  // Fills [left, right) x [top, bottom), clipped to the bitmap, opaquely.
  void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t color);
  // Sets every alpha byte to 255.
  void ResetAlpha();

  void FlipHorz();   // mirror left-right
  void FlipVert();   // mirror top-bottom
  void Rotate90();   // a quarter turn clockwise: (x, y) -> (H - 1 - y, x)
  void Rotate180();
  void Rotate270();  // a quarter turn counter-clockwise: (x, y) -> (y, W - 1 - x)

  DrawMode GetDrawMode() const { return drawMode_; }
  void SetDrawMode(DrawMode m) { drawMode_ = m; }
  Resampler GetResampler() const { return resampler_; }
  void SetResampler(Resampler r) { resampler_ = r; }

  // Draws this bitmap onto the whole of target: copied pixel for pixel when
  // the sizes match, otherwise stretched through the resampler; each
  // resulting pixel meets the target by this bitmap's draw mode.
  void DrawTo(Bitmap32& target) const;
  // Draws this bitmap into the rectangle [left, right) x [top, bottom) of
  // target (clipped), the same way.
  void DrawTo(Bitmap32& target, int32_t left, int32_t top, int32_t right, int32_t bottom) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  PixelVector pixels_;
  DrawMode drawMode_ = DrawMode::Opaque;
  Resampler resampler_ = Resampler::Nearest;
};

// Reduces a picture by a whole factor as its rows arrive, top to bottom:
// each result pixel is the mean of a factor x factor block (blocks at the
// right and bottom edges are cut short and take the mean of what they
// hold), each channel on its own. Only one row of sums is held, never the
// picture. A factor of 1 copies.
class RowReducer {
 public:
  RowReducer(int32_t width, int32_t height, int32_t factor);
  void AddRow(const uint32_t* row);  // width pixels
  // The reduced picture, once every row was added (rows not added are
  // transparent black). Draw mode and resampler stay at their defaults.
  Bitmap32 Take();
  static int32_t ReducedLength(int32_t length, int32_t factor) { return (length + factor - 1) / factor; }

 private:
  void Flush();
  int32_t width_, height_, factor_;
  int32_t rowsIn_ = 0, rowsInBlock_ = 0, rowsOut_ = 0;
  std::vector<uint32_t> sums_;  // four channels per result pixel
  Bitmap32 out_;
};

// The Lanczos kernel with window 3: sinc(x) * sinc(x / 3) for |x| < 3, else 0.
double LanczosKernel(double x);

// Resamples src to a dstW x dstH picture with the Lanczos kernel (separable;
// when shrinking, the kernel is widened by the reduction factor; weights are
// normalised; edges clamped). Channels are filtered independently.
void ResampleLanczos(const Bitmap32& src, Bitmap32& dst);

}  // namespace zan
