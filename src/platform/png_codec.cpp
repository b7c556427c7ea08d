// PNG through libpng. libpng reports errors by calling our error function,
// which must not return; it longjmps to the setjmp of a small function that
// holds no object with a destructor, and only that function's caller raises
// the C++ exception. The stream callbacks catch whatever the stream raises
// and report it through png_error, so no C++ exception crosses libpng.
#include <png.h>
#include <zlib.h>
#if defined(ZAN_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/fast_deflate.h"

namespace zan {

int PngImage::Channels() const {
  switch (colorType) {
    case kGrey:
    case kPalette:
      return 1;
    case kGreyAlpha:
      return 2;
    case kRGB:
      return 3;
    case kRGBA:
      return 4;
    default:
      return 0;
  }
}

void PngImage::Allocate() {
  CheckPixelLimit(width, height);
  samples.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(Channels()), 0);
}

namespace {

// Largest side libpng accepts from a file, and the largest ancillary chunk it
// may allocate (text, ICC profiles, ...).
constexpr png_uint_32 kMaxSide = 1u << 24;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
// A deflated row of 1-bit samples can describe at most about 8 x 1032 pixels
// per byte; beyond kFreePixels a picture must be backed by that much data.
constexpr int64_t kPixelsPerByte = 16384;

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  TStream* stream = nullptr;
  char message[256] = "";
};

void OnError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(st->message, sizeof st->message, "%s", msg ? msg : "PNG error");
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void OnRead(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  int64_t n = 0;
  bool failed = false;
  try {
    n = st->stream->Read(data, static_cast<int64_t>(length));
  } catch (...) {
    failed = true;
  }
  if (failed || n != static_cast<int64_t>(length)) png_error(png, "Read error: PNG data ends early");
}

void OnWrite(png_structp png, png_bytep data, size_t length) {
  auto* st = static_cast<PngState*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    st->stream->WriteBuffer(data, static_cast<int64_t>(length));
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(png, "Write error");
}

void OnFlush(png_structp) {}

[[noreturn]] void Raise(const PngState& st) {
  throw Exception(std::string("PNG error: ") + (st.message[0] ? st.message : "unknown"));
}

// What the header says, read before any sample is allocated.
struct PngHeader {
  png_uint_32 width, height;
  int bitDepth, colorType, interlace;
};

bool ReadInfoImpl(PngState& st, PngHeader& h) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_user_limits(st.png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(st.png, kMaxChunkBytes);
  png_set_chunk_cache_max(st.png, 1000);
  png_read_info(st.png, st.info);
  png_get_IHDR(st.png, st.info, &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlace, nullptr, nullptr);
  return true;
}

// Sets up the transformations and copies palette and transparency.
bool ReadTablesImpl(PngState& st, const PngHeader& h, PngImage& img) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_structp png = st.png;
  png_infop info = st.info;
  if (h.bitDepth == 16) png_set_strip_16(png);
  if (h.bitDepth < 8) png_set_packing(png);  // one sample per byte, values unscaled
  png_set_interlace_handling(png);

  if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp pal = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &pal, &count) & PNG_INFO_PLTE) {
      img.palette.resize(static_cast<size_t>(count));
      for (int i = 0; i < count; ++i) img.palette[i] = PngColor{pal[i].red, pal[i].green, pal[i].blue};
    }
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_bytep alpha = nullptr;
    int count = 0;
    png_color_16p colour = nullptr;
    png_get_tRNS(png, info, &alpha, &count, &colour);
    const int shift = h.bitDepth == 16 ? 8 : 0;  // samples lose their low byte
    if (h.colorType == PNG_COLOR_TYPE_PALETTE) {
      if (alpha && count > 0) img.paletteAlpha.assign(alpha, alpha + count);
    } else if (colour && h.colorType == PNG_COLOR_TYPE_GRAY) {
      img.hasTransparentColor = true;
      img.transparentGrey = static_cast<uint16_t>(colour->gray >> shift);
    } else if (colour && h.colorType == PNG_COLOR_TYPE_RGB) {
      img.hasTransparentColor = true;
      img.transparentRgb = PngColor{static_cast<uint8_t>(colour->red >> shift),
                                    static_cast<uint8_t>(colour->green >> shift),
                                    static_cast<uint8_t>(colour->blue >> shift)};
    }
  }
  png_read_update_info(png, info);
  return true;
}

bool ReadRowsImpl(PngState& st, png_bytepp rows) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_read_image(st.png, rows);
  return true;
}

// One row of a file that is not interlaced.
bool ReadRowImpl(PngState& st, png_bytep row) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_read_row(st.png, row, nullptr);
  return true;
}

bool ReadEndImpl(PngState& st) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_read_end(st.png, nullptr);
  return true;
}

}  // namespace

void PngReadRows(TStream& stream, PngImage& img, const std::function<void(const PngImage&)>& onHeader,
                 const std::function<void(int32_t y, const uint8_t* samples)>& onRow,
                 const TzanDecodeLimits& limits) {
  PngState st;
  st.stream = &stream;
  const int64_t sourceBytes = stream.Remaining();
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &st, OnError, OnWarning);
  if (!st.png) throw EOutOfResources("PNG error: cannot create reader");
  struct Cleanup {
    PngState& s;
    ~Cleanup() { png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr); }
  } cleanup{st};
  st.info = png_create_info_struct(st.png);
  if (!st.info) throw EOutOfResources("PNG error: cannot create reader");
  png_set_read_fn(st.png, &st, OnRead);

  PngHeader h{};
  if (!ReadInfoImpl(st, h)) Raise(st);
  img = PngImage{};
  img.width = static_cast<int32_t>(h.width);
  img.height = static_cast<int32_t>(h.height);
  img.colorType = h.colorType;
  img.bitDepth = h.bitDepth == 16 ? 8 : h.bitDepth;
  limits.Admit(img.width, img.height, sourceBytes, kPixelsPerByte);
  if (!ReadTablesImpl(st, h, img)) Raise(st);
  const size_t rowBytes = static_cast<size_t>(img.width) * static_cast<size_t>(img.Channels());
  if (img.Channels() == 0 || png_get_rowbytes(st.png, st.info) != rowBytes)
    throw Exception("PNG error: unexpected row layout");
  onHeader(img);
  if (h.interlace == PNG_INTERLACE_NONE) {
    std::vector<uint8_t> row(rowBytes);
    for (int32_t y = 0; y < img.height; ++y) {
      if (!ReadRowImpl(st, row.data())) Raise(st);
      onRow(y, row.data());
    }
  } else {
    // The passes of an interlaced file fill the whole picture before any
    // row is complete.
    std::vector<uint8_t> all(rowBytes * static_cast<size_t>(img.height));
    std::vector<png_bytep> rows(static_cast<size_t>(img.height));
    for (int32_t y = 0; y < img.height; ++y) rows[y] = all.data() + rowBytes * static_cast<size_t>(y);
    if (!ReadRowsImpl(st, rows.data())) Raise(st);
    for (int32_t y = 0; y < img.height; ++y) onRow(y, rows[y]);
  }
  // The chunks after the image data matter only for where the stream ends;
  // a file that stops after its pixels is still a good picture.
  ReadEndImpl(st);
}

PngImage PngRead(TStream& stream, const TzanDecodeLimits& limits) {
  PngImage img;
  size_t rowBytes = 0;
  PngReadRows(
      stream, img,
      [&](const PngImage& header) {
        // Sized once the header is checked; every byte is written below.
        rowBytes = static_cast<size_t>(header.width) * static_cast<size_t>(header.Channels());
        img.samples.resize(rowBytes * static_cast<size_t>(header.height));
      },
      [&](int32_t y, const uint8_t* samples) {
        std::memcpy(img.samples.data() + rowBytes * static_cast<size_t>(y), samples, rowBytes);
      },
      limits);
  return img;
}

namespace {

bool WriteImpl(PngState& st, const PngImage& image, int level, png_bytepp rows) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_structp png = st.png;
  png_infop info = st.info;
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
               image.bitDepth, image.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Up to 256 entries; libpng keeps its own copies of palette and tRNS.
  png_color pal[256];
  if (image.colorType == PngImage::kPalette) {
    const size_t n = image.palette.size() < 256 ? image.palette.size() : 256;
    for (size_t i = 0; i < n; ++i) pal[i] = png_color{image.palette[i].r, image.palette[i].g, image.palette[i].b};
    png_set_PLTE(png, info, pal, static_cast<int>(n));
    if (!image.paletteAlpha.empty()) {
      png_byte alpha[256];
      const size_t na = image.paletteAlpha.size() < n ? image.paletteAlpha.size() : n;
      for (size_t i = 0; i < na; ++i) alpha[i] = image.paletteAlpha[i];
      png_set_tRNS(png, info, alpha, static_cast<int>(na), nullptr);
    }
  } else if (image.hasTransparentColor &&
             (image.colorType == PngImage::kGrey || image.colorType == PngImage::kRGB)) {
    png_color_16 c{};
    c.gray = image.transparentGrey;
    c.red = image.transparentRgb.r;
    c.green = image.transparentRgb.g;
    c.blue = image.transparentRgb.b;
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  png_write_info(png, info);
  if (image.bitDepth < 8) png_set_packing(png);  // our samples are one per byte
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

void PngWrite(TStream& stream, const PngImage& image, int level) {
  const int ch = image.Channels();
  if (image.width <= 0 || image.height <= 0 || ch == 0) throw Exception("PNG error: invalid image");
  if (image.bitDepth != 1 && image.bitDepth != 2 && image.bitDepth != 4 && image.bitDepth != 8)
    throw Exception("PNG error: unsupported bit depth");
  CheckPixelLimit(image.width, image.height);
  if (image.samples.size() < static_cast<size_t>(image.width) * image.height * ch)
    throw Exception("PNG error: too few samples");
  if (level < 0) level = 0;
  if (level > 9) level = 9;

  PngState st;
  st.stream = &stream;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &st, OnError, OnWarning);
  if (!st.png) throw EOutOfResources("PNG error: cannot create writer");
  struct Cleanup {
    PngState& s;
    ~Cleanup() { png_destroy_write_struct(&s.png, s.info ? &s.info : nullptr); }
  } cleanup{st};
  st.info = png_create_info_struct(st.png);
  if (!st.info) throw EOutOfResources("PNG error: cannot create writer");
  png_set_write_fn(st.png, &st, OnWrite, OnFlush);

  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.PixelPtr(0, y));
  if (!WriteImpl(st, image, level, rows.data())) Raise(st);
}

// ---- fast writer ---------------------------------------------------------------

namespace {

// 0xAARRGGBB words as R, G, B, A bytes in the low to high bytes.
inline uint32_t ArgbToRgbaBytes(uint32_t c) {
  return ((c >> 16) & 0xFFu) | (c & 0xFF00FF00u) | ((c & 0xFFu) << 16);
}

// Each row as PNG stores it with the Sub filter: the filter byte 1, then
// every sample minus the same sample of the pixel to its left (mod 256).
void FilterRowsSub(const uint32_t* pixels, int32_t width, int32_t height, bool alpha, uint8_t* out) {
  const size_t channels = alpha ? 4 : 3;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
    *out++ = 1;
    uint32_t left = 0;  // R, G, B, A of the previous pixel in the low bytes
    int32_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: swap R and B within each word, then subtract
    // the words moved one pixel along (bytewise, so without borrows).
    __m128i previous = _mm_setzero_si128();
    const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m128i low = _mm_set1_epi32(0xFF);
    alignas(16) uint8_t lanes[16];
    for (; x + 4 <= width; x += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
      const __m128i rgba = _mm_or_si128(_mm_and_si128(c, keep),
                                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(c, 16), low),
                                                     _mm_slli_epi32(_mm_and_si128(c, low), 16)));
      const __m128i shifted = _mm_or_si128(_mm_slli_si128(rgba, 4), _mm_srli_si128(previous, 12));
      const __m128i d = _mm_sub_epi8(rgba, shifted);
      previous = rgba;
      if (alpha) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), d);
        out += 16;
      } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), d);
        for (int k = 0; k < 4; ++k) {
          out[0] = lanes[4 * k], out[1] = lanes[4 * k + 1], out[2] = lanes[4 * k + 2];
          out += 3;
        }
      }
    }
    if (x > 0) left = ArgbToRgbaBytes(row[x - 1]);
#endif
    for (; x < width; ++x) {
      const uint32_t rgba = ArgbToRgbaBytes(row[x]);
      // Bytewise subtraction without borrows between the bytes.
      const uint32_t diff = ((rgba | 0x80808080u) - (left & 0x7F7F7F7Fu)) ^ ((~rgba ^ left) & 0x80808080u);
      left = rgba;
      out[0] = static_cast<uint8_t>(diff);
      out[1] = static_cast<uint8_t>(diff >> 8);
      out[2] = static_cast<uint8_t>(diff >> 16);
      if (alpha) out[3] = static_cast<uint8_t>(diff >> 24);
      out += channels;
    }
  }
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One chunk: length, type, data, CRC of type and data.
void WriteChunk(TStream& stream, const char type[4], const uint8_t* data, size_t size) {
  uint8_t head[8];
  PutBE32(head, static_cast<uint32_t>(size));
  std::memcpy(head + 4, type, 4);
#if defined(ZAN_HAVE_LIBDEFLATE)
  uint32_t crc = libdeflate_crc32(0, type, 4);
  if (size != 0) crc = libdeflate_crc32(crc, data, size);
#else
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib takes lengths as 32-bit numbers: feed large data in pieces.
  for (size_t done = 0; done < size;) {
    const size_t n = size - done < (size_t(1) << 30) ? size - done : (size_t(1) << 30);
    crc = crc32(crc, data + done, static_cast<uInt>(n));
    done += n;
  }
#endif
  uint8_t tail[4];
  PutBE32(tail, static_cast<uint32_t>(crc));
  stream.WriteBuffer(head, 8);
  if (size != 0) stream.WriteBuffer(data, static_cast<int64_t>(size));
  stream.WriteBuffer(tail, 4);
}

// The filtered rows as a zlib stream.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw, int level) {
#if defined(ZAN_HAVE_LIBDEFLATE)
  // One compressor per level and thread, kept: allocating one costs more
  // than compressing a thumbnail.
  struct Compressors {
    libdeflate_compressor* byLevel[10] = {};
    ~Compressors() {
      for (libdeflate_compressor* c : byLevel)
        if (c != nullptr) libdeflate_free_compressor(c);
    }
  };
  thread_local Compressors compressors;
  libdeflate_compressor*& c = compressors.byLevel[level];
  if (c == nullptr) c = libdeflate_alloc_compressor(level);
  if (c == nullptr) throw EOutOfResources("PNG error: cannot create compressor");
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
  const size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
  if (n == 0) throw Exception("PNG error: compression failed");
  out.resize(n);
  return out;
#else
  z_stream z{};
  // Run-length matching suits filtered image rows and is the fastest search.
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, level == 0 ? Z_DEFAULT_STRATEGY : Z_RLE) != Z_OK)
    throw EOutOfResources("PNG error: cannot create compressor");
  std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  const size_t n = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw Exception("PNG error: compression failed");
  out.resize(n);
  return out;
#endif
}

}  // namespace

void PngWriteArgb(TStream& stream, const uint32_t* pixels, int32_t width, int32_t height, bool alpha, int level) {
  if (pixels == nullptr || width <= 0 || height <= 0) throw Exception("PNG error: invalid image");
  CheckPixelLimit(width, height);
  if (level < 0) level = 0;
  if (level > 9) level = 9;
  const size_t channels = alpha ? 4 : 3;
  const size_t rowBytes = 1 + static_cast<size_t>(width) * channels;
#if !defined(ZAN_HAVE_LIBDEFLATE)
  // zlib takes one 32-bit length for the whole input.
  if (rowBytes * static_cast<size_t>(height) > 0xFFFFFFFFu) throw EOutOfResources("PNG error: image too large");
#endif
  std::vector<uint8_t> raw(rowBytes * static_cast<size_t>(height));
  FilterRowsSub(pixels, width, height, alpha, raw.data());
  // Level 1, the tools' default, codes the filtered bytes with a Huffman
  // code alone: on thumbnails string matching finds little and costs most.
  const std::vector<uint8_t> idat = level == 1 ? ZlibCompressHuffmanOnly(raw.data(), raw.size()) : Deflate(raw, level);

  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  stream.WriteBuffer(kSignature, 8);
  uint8_t ihdr[13];
  PutBE32(ihdr, static_cast<uint32_t>(width));
  PutBE32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;                                                          // bit depth
  ihdr[9] = static_cast<uint8_t>(alpha ? PngImage::kRGBA : PngImage::kRGB);  // colour type
  ihdr[10] = 0;                                                         // deflate
  ihdr[11] = 0;                                                         // adaptive filtering
  ihdr[12] = 0;                                                         // not interlaced
  WriteChunk(stream, "IHDR", ihdr, sizeof ihdr);
  WriteChunk(stream, "IDAT", idat.data(), idat.size());
  WriteChunk(stream, "IEND", nullptr, 0);
}

}  // namespace zan
