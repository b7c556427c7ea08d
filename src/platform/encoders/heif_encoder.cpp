/*
 * Encodes a Bitmap32 to HEIF bytes in memory with libheif: the pixels are copied into an
 * interleaved 8-bit RGB or RGBA image, encoded as HEVC or AV1 at the requested quality, optionally
 * given a thumbnail and Exif, and the whole context is written into a vector through a writer
 * callback. The libheif objects are held by unique_ptrs with their release functions, and Check
 * turns a libheif error into an Exception, so a failing step throws while the unique_ptrs release
 * what they hold.
 */
#include <libheif/heif.h>

#include <memory>
#include <string>

#include "platform/encoders.h"

namespace zan {

namespace {

void Check(const heif_error& error) {
  if (error.code != heif_error_Ok)
    throw Exception(std::string("HEIF encoder: ") + (error.message != nullptr ? error.message : "error"));
}

struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct OptionsDeleter {
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Appends every chunk libheif hands over to the vector given as userdata and reports success.
heif_error WriteToVector(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::vector<uint8_t> HeifEncode(const Bitmap32& image, const HeifEncodeOptions& options) {
  // heif_init runs once per process, on the first call; a function-local static is initialised
  // only once even with concurrent callers.
  static const bool initialised = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;
  std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  Check(heif_context_get_encoder_for_format(ctx.get(), options.av1 ? heif_compression_AV1 : heif_compression_HEVC,
                                            &rawEncoder));
  std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
  Check(heif_encoder_set_lossy_quality(encoder.get(), options.quality));

  heif_image* rawImage = nullptr;
  // Interleaved RGBA holds 4 bytes a pixel and RGB 3; the copy loop below writes the same layout.
  Check(heif_image_create(image.Width(), image.Height(), heif_colorspace_RGB,
                          options.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage));
  std::unique_ptr<heif_image, ImageDeleter> picture(rawImage);
  Check(heif_image_add_plane(picture.get(), heif_channel_interleaved, image.Width(), image.Height(), 8));
  int stride = 0;
  // Rows start stride bytes apart, which may be more than width times bytes per pixel, so each row
  // is addressed from plane by stride.
  uint8_t* plane = heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
  for (int32_t y = 0; y < image.Height(); ++y) {
    uint8_t* p = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int32_t x = 0; x < image.Width(); ++x) {
      // The bitmap packs alpha, red, green, blue from the high byte down: 0x80FF2000 becomes R
      // 255, G 32, B 0 and, with alpha, A 128.
      const uint32_t c = image.Pixel(x, y);
      *p++ = uint8_t(c >> 16);
      *p++ = uint8_t(c >> 8);
      *p++ = uint8_t(c);
      if (options.alpha) *p++ = uint8_t(c >> 24);
    }
  }

  std::unique_ptr<heif_encoding_options, OptionsDeleter> encoding(heif_encoding_options_alloc());
  encoding->save_alpha_channel = options.alpha ? 1 : 0;
  encoding->image_orientation = static_cast<heif_orientation>(options.orientation);
  // Odd sizes are cropped with a clean-aperture property, not a grid.
  encoding->macOS_compatibility_workaround = 0;
  heif_image_handle* rawHandle = nullptr;
  Check(heif_context_encode_image(ctx.get(), picture.get(), encoder.get(), encoding.get(), &rawHandle));
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(rawHandle);
  // The thumbnail stays in the context; only the handle returned for it is released.
  if (options.thumbnail > 0) {
    heif_image_handle* thumb = nullptr;
    Check(heif_context_encode_thumbnail(ctx.get(), picture.get(), handle.get(), encoder.get(), encoding.get(),
                                        options.thumbnail, &thumb));
    if (thumb != nullptr) heif_image_handle_release(thumb);
  }
  if (!options.exif.empty()) {
    // The item's bytes are an offset of 0 and the TIFF structure; libheif
    // writes the offset itself.
    Check(heif_context_add_exif_metadata(ctx.get(), handle.get(), options.exif.data(),
                                         static_cast<int>(options.exif.size())));
  }
  std::vector<uint8_t> out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = &WriteToVector;
  Check(heif_context_write(ctx.get(), &writer, &out));
  return out;
}

}  // namespace zan
