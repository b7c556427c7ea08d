// The phone and web codec libraries as the Windows modules link them
// (libheif with libde265 and dav1d, libwebp with its demuxer, libjxl's
// decoder), run under Wine by CTest:  zan_codec_checks DIR
// DIR holds small files that codec_inputs.sh made on Linux with the
// libraries' own encoders, the pictures they were made from, and what the
// libraries' own tools decode them to there (PNG). Each file is decoded from
// memory here and must give the same size and the same pixels: exactly, or
// within a case's stated tolerance. The 32-bit build runs every case again
// with the stack at each 4-byte offset from 16-byte alignment, as hosts built
// by other compilers call the module.
#include <windows.h>

#include <jxl/decode.h>
#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "misaligned_call.h"

namespace {

// A picture as RGBA samples of `bits` bits each (8, or the coded depth of a
// deeper HEIF picture).
struct Image {
  int width = 0, height = 0, bits = 8;
  std::vector<uint16_t> rgba;
};

enum class Kind { kHeif, kWebp, kWebpAnimation, kJxl };

struct Case {
  const wchar_t* file;
  Kind kind;
  int frame;                // of an animation
  const wchar_t* expected;  // PNG: the Linux tool's decode, or the source of a lossless file
  int tolerance;            // largest difference allowed in any sample
  const char* what;
};

// Lossy JPEG XL is decoded in floating point with the best SIMD target the
// processor offers; the modules' libjxl stops at SSE4 (see
// cmake/windows-deps/hwy.cmake), so its rounding may differ from djxl's by 1.
const Case kCases[] = {
    {L"photo.heic", Kind::kHeif, 0, L"photo.heic.png", 0, "HEVC, 8 bits, alpha, odd size (libde265)"},
    {L"deep.heic", Kind::kHeif, 0, L"deep.heic.png", 0, "HEVC, 10 bits, alpha (libde265)"},
    {L"photo.avif", Kind::kHeif, 0, L"photo.avif.png", 0, "AV1, 8 bits, alpha, odd size (dav1d)"},
    {L"lossy.webp", Kind::kWebp, 0, L"lossy.webp.png", 0, "lossy WebP with alpha"},
    {L"lossless.webp", Kind::kWebp, 0, L"source.png", 0, "lossless WebP"},
    {L"anim.webp", Kind::kWebpAnimation, 0, L"source.png", 0, "animated WebP, first frame (demuxer)"},
    {L"anim.webp", Kind::kWebpAnimation, 1, L"frame2.png", 0, "animated WebP, second frame (demuxer)"},
    {L"lossless.jxl", Kind::kJxl, 0, L"source.png", 0, "lossless JPEG XL (modular)"},
    {L"lossy.jxl", Kind::kJxl, 0, L"lossy.jxl.png", 1, "lossy JPEG XL (VarDCT, SIMD)"},
};

std::vector<uint8_t> ReadAll(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// ---- PNG (the expected pictures), through libpng ----------------------------
struct PngSource {
  const uint8_t* data;
  size_t left;
};

void ReadPngBytes(png_structp png, png_bytep out, png_size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > source->left) png_error(png, "truncated");
  std::memcpy(out, source->data, n);
  source->data += n;
  source->left -= n;
}

// Any PNG as RGBA at its own depth (8 or 16 bits).
bool DecodePng(const std::vector<uint8_t>& bytes, Image& out, std::string& why) {
  PngSource source{bytes.data(), bytes.size()};
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    why = "libpng cannot start";
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    why = "libpng does not read it";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadPngBytes);
  png_read_info(png, info);
  png_set_expand(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xffff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  out.width = int(png_get_image_width(png, info));
  out.height = int(png_get_image_height(png, info));
  out.bits = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  pixels.resize(rowBytes * size_t(out.height));
  rows.resize(size_t(out.height));
  for (int y = 0; y < out.height; ++y) rows[size_t(y)] = pixels.data() + rowBytes * size_t(y);
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  const size_t samples = size_t(out.width) * size_t(out.height) * 4;
  out.rgba.resize(samples);
  for (size_t i = 0; i < samples; ++i) {
    out.rgba[i] = out.bits == 16 ? uint16_t(pixels[2 * i] << 8 | pixels[2 * i + 1]) : pixels[i];
  }
  return true;
}

// ---- the codecs under test ------------------------------------------------------
// HEIF and AVIF: the primary image, as RGBA at 8 bits, or at its own depth
// (little-endian samples) when that is deeper, as heif-convert writes it.
bool DecodeHeif(const std::vector<uint8_t>& bytes, Image& out, std::string& why) {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  bool ok = false;
  heif_error error = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr);
  if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(context, &handle);
  if (error.code == heif_error_Ok) {
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle) > 8;
    error = heif_decode_image(handle, &image, heif_colorspace_RGB,
                              deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA, nullptr);
    if (error.code == heif_error_Ok) {
      int stride = 0;
      const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
      out.width = heif_image_get_width(image, heif_channel_interleaved);
      out.height = heif_image_get_height(image, heif_channel_interleaved);
      out.bits = deep ? heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) : 8;
      out.rgba.resize(size_t(out.width) * size_t(out.height) * 4);
      for (int y = 0; y < out.height; ++y) {
        const uint8_t* row = plane + size_t(stride) * size_t(y);
        uint16_t* to = &out.rgba[size_t(y) * size_t(out.width) * 4];
        for (int i = 0; i < out.width * 4; ++i) to[i] = deep ? uint16_t(row[2 * i] | row[2 * i + 1] << 8) : row[i];
      }
      ok = plane != nullptr;
    }
  }
  if (!ok) why = error.code != heif_error_Ok ? error.message : "no interleaved plane";
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  return ok;
}

void FromRgba8(const uint8_t* rgba, int width, int height, Image& out) {
  out.width = width;
  out.height = height;
  out.bits = 8;
  out.rgba.assign(rgba, rgba + size_t(width) * size_t(height) * 4);
}

bool DecodeWebp(const std::vector<uint8_t>& bytes, Image& out, std::string& why) {
  int width = 0, height = 0;
  uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &width, &height);
  if (!rgba) {
    why = "WebPDecodeRGBA failed";
    return false;
  }
  FromRgba8(rgba, width, height, out);
  WebPFree(rgba);
  return true;
}

// Frame `frame` of an animation, composed on its canvas by the demuxer's
// animation decoder.
bool DecodeWebpFrame(const std::vector<uint8_t>& bytes, int frame, Image& out, std::string& why) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    why = "WebPAnimDecoderOptionsInit failed";
    return false;
  }
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  if (!decoder) {
    why = "WebPAnimDecoderNew failed";
    return false;
  }
  WebPAnimInfo info;
  bool ok = WebPAnimDecoderGetInfo(decoder, &info) && info.frame_count == 2;
  why = ok ? "" : "not an animation of two frames";
  for (int i = 0; ok && i <= frame; ++i) {
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    ok = WebPAnimDecoderGetNext(decoder, &canvas, &timestamp);
    if (!ok) why = "WebPAnimDecoderGetNext failed";
    if (ok && i == frame) FromRgba8(canvas, int(info.canvas_width), int(info.canvas_height), out);
  }
  WebPAnimDecoderDelete(decoder);
  return ok;
}

bool DecodeJxl(const std::vector<uint8_t>& bytes, Image& out, std::string& why) {
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  std::vector<uint8_t> pixels;
  bool ok = decoder && JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) == JXL_DEC_SUCCESS &&
            JxlDecoderSetInput(decoder, bytes.data(), bytes.size()) == JXL_DEC_SUCCESS;
  bool done = false;
  why = "JxlDecoder setup failed";
  if (ok) JxlDecoderCloseInput(decoder);
  while (ok && !done) {
    switch (JxlDecoderProcessInput(decoder)) {
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        ok = JxlDecoderGetBasicInfo(decoder, &info) == JXL_DEC_SUCCESS;
        out.width = int(info.xsize);
        out.height = int(info.ysize);
        break;
      }
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
        size_t size = 0;
        ok = JxlDecoderImageOutBufferSize(decoder, &format, &size) == JXL_DEC_SUCCESS &&
             size == size_t(out.width) * size_t(out.height) * 4;
        if (ok) {
          pixels.resize(size);
          ok = JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size) == JXL_DEC_SUCCESS;
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        break;
      case JXL_DEC_SUCCESS:
        done = true;
        break;
      default:
        why = "JxlDecoderProcessInput failed";
        ok = false;
    }
  }
  if (decoder) JxlDecoderDestroy(decoder);
  if (ok) FromRgba8(pixels.data(), out.width, out.height, out);
  return ok;
}

// ---- the checks -----------------------------------------------------------------
struct Context {
  std::wstring dir;
  bool quiet = false;  // the repeated runs report failures only
};

int g_failures = 0;

void Report(const Context& c, bool ok, const std::string& what) {
  if (!ok || !c.quiet) std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++g_failures;
}

std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// `actual` against `expected`: the same size, and every sample within
// `tolerance` (expected samples of 16 bits are brought to actual's depth:
// the tools replicate a sample's top bits into the low ones).
bool Compare(const Image& actual, const Image& expected, int tolerance, std::string& result) {
  char text[200];
  if (actual.width != expected.width || actual.height != expected.height) {
    std::snprintf(text, sizeof text, "%dx%d, expected %dx%d", actual.width, actual.height, expected.width,
                  expected.height);
    result = text;
    return false;
  }
  const int shift = expected.bits - actual.bits;
  if (shift < 0) {
    std::snprintf(text, sizeof text, "%d-bit samples against %d-bit ones", actual.bits, expected.bits);
    result = text;
    return false;
  }
  int worst = 0;
  size_t worstAt = 0;
  for (size_t i = 0; i < actual.rgba.size(); ++i) {
    const int difference = std::abs(int(actual.rgba[i]) - int(expected.rgba[i] >> shift));
    if (difference > worst) {
      worst = difference;
      worstAt = i;
    }
  }
  const size_t pixel = worstAt / 4;
  std::snprintf(text, sizeof text, "%dx%d at %d bits, largest difference %d (allowed %d)", actual.width,
                actual.height, actual.bits, worst, tolerance);
  result = text;
  if (worst > tolerance) {
    std::snprintf(text, sizeof text, "; at pixel (%d, %d) channel %d: %d, expected %d",
                  int(pixel % size_t(actual.width)), int(pixel / size_t(actual.width)), int(worstAt % 4),
                  int(actual.rgba[worstAt]), int(expected.rgba[worstAt] >> shift));
    result += text;
  }
  return worst <= tolerance;
}

void RunCase(const Context& c, const Case& k) {
  const std::string name = Narrow(k.file) + (k.kind == Kind::kWebpAnimation ? " frame " + std::to_string(k.frame) : "");
  const std::vector<uint8_t> bytes = ReadAll(c.dir + L"\\" + k.file);
  const std::vector<uint8_t> expectedBytes = ReadAll(c.dir + L"\\" + k.expected);
  Image expected, actual;
  std::string why;
  if (bytes.empty() || !DecodePng(expectedBytes, expected, why)) {
    Report(c, false, name + ": its file or " + Narrow(k.expected) + " cannot be read " + why);
    return;
  }
  bool decoded = false;
  switch (k.kind) {
    case Kind::kHeif:
      decoded = DecodeHeif(bytes, actual, why);
      break;
    case Kind::kWebp:
      decoded = DecodeWebp(bytes, actual, why);
      break;
    case Kind::kWebpAnimation:
      decoded = DecodeWebpFrame(bytes, k.frame, actual, why);
      break;
    case Kind::kJxl:
      decoded = DecodeJxl(bytes, actual, why);
      break;
  }
  if (!decoded) {
    Report(c, false, name + " (" + k.what + "): not decoded: " + why);
    return;
  }
  std::string result;
  const bool same = Compare(actual, expected, k.tolerance, result);
  Report(c, same, name + " (" + k.what + ") against " + Narrow(k.expected) + ": " + result);
}

// stdcall, so that the 32-bit build can call it through CallMisaligned.
uint32_t __stdcall RunAll(const Context* c) {
  for (const Case& k : kCases) RunCase(*c, k);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zan_codec_checks DIR\n");
    return 2;
  }
  Context c{argv[1]};
  RunAll(&c);
#if defined(__i386__)
  c.quiet = true;
  for (uint32_t offset = 4; offset < 16; offset += 4) {
    const int before = g_failures;
    const uint32_t seen = CallMisaligned(reinterpret_cast<const void*>(&StackAtCall), nullptr, 0, offset) & 15u;
    const uint32_t args[] = {uint32_t(reinterpret_cast<uintptr_t>(&c))};
    CallMisaligned(reinterpret_cast<const void*>(&RunAll), args, 1, offset);
    std::printf("%s every case again, called with the stack %u bytes past 16-byte alignment (%u seen)\n",
                g_failures == before && seen == offset ? "ok  " : "FAIL", offset, seen);
    if (seen != offset) ++g_failures;
  }
#endif
  std::printf("%d failure(s)\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}
