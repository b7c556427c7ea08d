#include "platform/heif_codec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/codec_library.h"

namespace zan {

namespace {

#define ZAN_HEIF_FUNCTIONS(X)                                                                              \
  X(heif_init)                                                                                            \
  X(heif_context_alloc) X(heif_context_free) X(heif_context_get_primary_image_handle)                     \
  X(heif_context_read_from_reader) X(heif_context_set_max_decoding_threads)                               \
  X(heif_context_set_maximum_image_size_limit) X(heif_decode_image) X(heif_decoding_options_alloc)         \
  X(heif_decoding_options_free) X(heif_image_get_height) X(heif_image_get_plane_readonly)                  \
  X(heif_image_get_width) X(heif_image_handle_get_height) X(heif_image_handle_get_luma_bits_per_pixel)     \
  X(heif_image_handle_get_width) X(heif_image_handle_has_alpha_channel) X(heif_image_handle_release)       \
  X(heif_image_release)
ZAN_CODEC_LIBRARY(Heif, ZAN_HEIF_FUNCTIONS, ZAN_SONAME_HEIF)

// libheif loaded and set up once per process (its plug-ins are built in;
// nothing else is loaded from disk). A machine without it reads no HEIF.
void EnsureHeifInit() {
  if (!HeifLoad()) throw Exception("HEIF: libheif not available: " + LastCodecLibraryError());
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

void Check(const heif_error& error) {
  if (error.code != heif_error_Ok) {
    if (error.code == heif_error_Memory_allocation_error) throw EOutOfResources("HEIF: out of memory");
    throw Exception(std::string("HEIF: ") + (error.message != nullptr ? error.message : "error"));
  }
}

// The stream, from the position it had when the decoder was called, as
// libheif's reader sees it.
struct StreamReader {
  TStream* stream;
  int64_t start;
  int64_t size;

  static int64_t GetPosition(void* self) {
    auto* r = static_cast<StreamReader*>(self);
    try {
      return r->stream->Position() - r->start;
    } catch (...) {
      return 0;
    }
  }
  static int Read(void* data, size_t size, void* self) {
    auto* r = static_cast<StreamReader*>(self);
    try {
      r->stream->ReadBuffer(data, static_cast<int64_t>(size));
      return 0;
    } catch (...) {
      return 1;
    }
  }
  static int Seek(int64_t position, void* self) {
    auto* r = static_cast<StreamReader*>(self);
    if (position < 0 || position > r->size) return 1;
    try {
      r->stream->SetPosition(r->start + position);
      return 0;
    } catch (...) {
      return 1;
    }
  }
  static heif_reader_grow_status WaitForFileSize(int64_t target, void* self) {
    return target <= static_cast<StreamReader*>(self)->size ? heif_reader_grow_status_size_reached
                                                             : heif_reader_grow_status_size_beyond_eof;
  }
};

}  // namespace

int64_t HeifDecodeBytes(int64_t width, int64_t height, int32_t bitsPerSample, bool alpha) {
  const int64_t pixels = width * height;
  // Planes at 4:2:0 (one and a half samples a pixel), as phones and cameras
  // write them; deeper samples take two bytes each and pass through an
  // interleaved 16-bit copy before the 8-bit one.
  const int64_t sampleBytes = bitsPerSample > 8 ? 2 : 1;
  int64_t perPixel2 = 3 * sampleBytes;  // twice the planes' bytes a pixel
  if (alpha) perPixel2 += 2 * sampleBytes;
  int64_t bytes = pixels * perPixel2 / 2;
  bytes += pixels * (alpha ? 4 : 3);
  if (sampleBytes == 2) bytes += pixels * (alpha ? 8 : 6);
  return bytes;
}

HeifPicture HeifDecodeWith(TStream& stream, int32_t transform, int64_t codedPixels,
                           int32_t (*reduce)(void* context, int32_t width, int32_t height), void* context,
                           DecodeAllowance& allowance, TzanWorkAllowance* work) {
  EnsureHeifInit();
  StreamReader source{&stream, stream.Position(), 0};
  source.size = stream.Size() - source.start;
  if (source.size <= 0) throw Exception("HEIF: empty");
  heif_reader reader{};
  reader.reader_api_version = 1;
  reader.get_position = &StreamReader::GetPosition;
  reader.read = &StreamReader::Read;
  reader.seek = &StreamReader::Seek;
  reader.wait_for_file_size = &StreamReader::WaitForFileSize;

  std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  if (!ctx) throw EOutOfResources("HEIF: out of memory");
  // No side longer than the allowance could hold as one row of output, and
  // never above libheif's own ceiling; tiles are decoded one after the other
  // in this thread.
  const int64_t sideLimit = std::clamp<int64_t>(allowance.Available() / 4, 1, 32768);
  heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(sideLimit));
  heif_context_set_max_decoding_threads(ctx.get(), 0);
  Check(heif_context_read_from_reader(ctx.get(), &reader, &source, nullptr));

  heif_image_handle* rawHandle = nullptr;
  Check(heif_context_get_primary_image_handle(ctx.get(), &rawHandle));
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
  const int32_t width = heif_image_handle_get_width(handle.get());
  const int32_t height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0) throw Exception("HEIF: no size");
  CheckPixelLimit(width, height);
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int32_t bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle.get()), 8);
  const int32_t factor = std::max(reduce(context, width, height), 1);
  const int64_t outBytes = int64_t(RowReducer::ReducedLength(width, factor)) *
                           RowReducer::ReducedLength(height, factor) * 4;
  // Coded pictures of unknown size could make the decoder take anything.
  if (codedPixels < 0) throw Exception("HEIF: coded picture size unknown");
  // Everything libheif and the copy will take, before either starts: the
  // coded pictures, and the composed picture where it is larger.
  const int64_t pixels = std::max<int64_t>(codedPixels, int64_t(width) * height);
  CheckPixelLimit(pixels, 1);
  allowance.Take(HeifDecodeBytes(pixels, 1, bits, alpha) + outBytes);
  // Every pixel is decoded, converted and copied.
  ChargeDrawingWork(work, pixels * 4);

  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) throw EOutOfResources("HEIF: out of memory");
  // Damaged coded data gives the picture the decoder could make of it.
  options->strict_decoding = 0;
  options->convert_hdr_to_8bit = 1;
  heif_image* rawImage = nullptr;
  Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
  std::unique_ptr<heif_image, ImageDeleter> image(rawImage);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int32_t codedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int32_t codedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || codedWidth <= 0 || codedHeight <= 0 || stride < codedWidth * (alpha ? 4 : 3))
    throw Exception("HEIF: unexpected picture layout");
  // The declared size where the coded one is larger (padding cut off), the
  // coded one where it is smaller.
  const int32_t outWidth = std::min(width, codedWidth);
  const int32_t outHeight = std::min(height, codedHeight);
  // Where the top-left corner of the coded picture went.
  const bool right = transform == 2 || transform == 3 || transform == 6 || transform == 7;
  const bool bottom = transform == 3 || transform == 4 || transform == 7 || transform == 8;
  const int32_t left = right ? codedWidth - outWidth : 0;
  const int32_t top = bottom ? codedHeight - outHeight : 0;
  RowReducer reducer(outWidth, outHeight, factor);
  std::vector<uint32_t> row(static_cast<size_t>(outWidth));
  const size_t pixelBytes = alpha ? 4 : 3;
  for (int32_t y = 0; y < outHeight; ++y) {
    const uint8_t* p = plane + static_cast<size_t>(y + top) * static_cast<size_t>(stride) + size_t(left) * pixelBytes;
    if (alpha) {
      for (int32_t x = 0; x < outWidth; ++x, p += 4)
        row[size_t(x)] = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    } else {
      for (int32_t x = 0; x < outWidth; ++x, p += 3)
        row[size_t(x)] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    reducer.AddRow(row.data());
  }
  HeifPicture picture;
  picture.bitmap = reducer.Take();
  picture.bitmap.SetDrawMode(alpha ? DrawMode::Blend : DrawMode::Opaque);
  picture.width = outWidth;
  picture.height = outHeight;
  picture.factor = factor;
  picture.alpha = alpha;
  return picture;
}

}  // namespace zan
