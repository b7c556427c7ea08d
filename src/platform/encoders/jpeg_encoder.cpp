// The JPEG encoder through libjpeg-turbo. As in the decoder, libjpeg's fatal
// errors leave through longjmp into a small function that holds no object
// with a destructor, and only then become a C++ exception.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/encoders.h"

namespace zan {

namespace {

// Size of the output buffer libjpeg fills before each write to the stream.
constexpr size_t kChunk = 4096;

// pub must stay first: libjpeg hands back cinfo->err, and the casts below turn that pointer into
// the whole ErrorMgr.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Jumps back to the setjmp in EncodeImpl, which then returns false.
[[noreturn]] void Bail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Keeps libjpeg's formatted message before leaving, since libjpeg's standard error_exit would end
// the process.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  Bail(cinfo);
}

void OnEmitMessage(j_common_ptr, int) {}
void OnOutputMessage(j_common_ptr) {}

void InitErrorMgr(ErrorMgr& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = OnErrorExit;
  err.pub.emit_message = OnEmitMessage;
  err.pub.output_message = OnOutputMessage;
  err.message[0] = '\0';
}

// Copies a C++ exception's message into the error manager and leaves libjpeg.
[[noreturn]] void BailWith(j_common_ptr cinfo, const char* what) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", what);
  Bail(cinfo);
}

[[noreturn]] void Raise(const ErrorMgr& err) {
  throw Exception(std::string("JPEG error: ") + (err.message[0] ? err.message : "unknown"));
}

// pub first, so cinfo->dest casts back to the whole DestMgr.
struct DestMgr {
  jpeg_destination_mgr pub;
  TStream* stream;
  JOCTET buffer[kChunk];
};

void DestInit(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestMgr*>(cinfo->dest);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kChunk;
}

// The longjmp happens after the catch block has finished, so no exception is in flight when the
// stack is left.
void DestWrite(j_compress_ptr cinfo, size_t count) {
  auto* dst = reinterpret_cast<DestMgr*>(cinfo->dest);
  bool failed = false;
  try {
    dst->stream->WriteBuffer(dst->buffer, static_cast<int64_t>(count));
  } catch (...) {
    failed = true;
  }
  if (failed) BailWith(reinterpret_cast<j_common_ptr>(cinfo), "Stream write error");
}

// Called when the buffer is full: all kChunk bytes go out and the buffer starts over.
boolean DestEmpty(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestMgr*>(cinfo->dest);
  DestWrite(cinfo, kChunk);
  dst->pub.next_output_byte = dst->buffer;
  dst->pub.free_in_buffer = kChunk;
  return TRUE;
}

// Flushes only the filled part: with 1000 bytes still free, 3096 bytes are written.
void DestTerm(j_compress_ptr cinfo) {
  auto* dst = reinterpret_cast<DestMgr*>(cinfo->dest);
  DestWrite(cinfo, kChunk - dst->pub.free_in_buffer);
}

struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  DestMgr dest;
  bool created;
};

// Ink of one BGRA pixel without black generation: C, M, Y from the colour,
// K = 0. Adobe files hold each sample inverted (255 = no ink).
void ToCmyk(const uint32_t* src, uint8_t* dst, int32_t width, bool inverted) {
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t p = src[x];
    const uint8_t r = static_cast<uint8_t>(p >> 16), g = static_cast<uint8_t>(p >> 8), b = static_cast<uint8_t>(p);
    uint8_t* q = dst + 4 * x;
    // Pure red 0xFFFF0000 gives 255, 0, 0, 255 inverted and 0, 255, 255, 0 plain.
    if (inverted) {
      q[0] = r, q[1] = g, q[2] = b, q[3] = 255;
    } else {
      q[0] = static_cast<uint8_t>(255 - r), q[1] = static_cast<uint8_t>(255 - g), q[2] = static_cast<uint8_t>(255 - b),
      q[3] = 0;
    }
  }
}

// Holds no object with a destructor, so the longjmp back to setjmp skips nothing; all other state
// lives in st and cmykRow, owned by JpegEncode.
bool EncodeImpl(EncodeState& st, const Bitmap32& image, const JpegEncodeOptions& options, uint8_t* cmykRow) {
  if (setjmp(st.err.jump)) return false;
  jpeg_create_compress(&st.cinfo);
  st.created = true;
  j_compress_ptr cinfo = &st.cinfo;
  cinfo->dest = &st.dest.pub;
  cinfo->image_width = static_cast<JDIMENSION>(image.Width());
  cinfo->image_height = static_cast<JDIMENSION>(image.Height());
  const JpegColor color = options.color;
  // The three CMYK-like choices feed 4-sample CMYK rows from ToCmyk; the others feed the bitmap's
  // BGRA rows unchanged.
  const bool cmyk = color == JpegColor::Cmyk || color == JpegColor::AdobeCmyk || color == JpegColor::AdobeYcck;
  cinfo->input_components = 4;
  cinfo->in_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  // jpeg_set_defaults reads in_color_space, so it has to follow it; the switch then changes only
  // the colour space stored in the file.
  jpeg_set_defaults(cinfo);
  switch (color) {
    case JpegColor::YCbCr:
      break;
    case JpegColor::Grey:
      jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
      break;
    case JpegColor::Cmyk:
      jpeg_set_colorspace(cinfo, JCS_CMYK);
      // jpeg_set_colorspace turns the Adobe marker on for CMYK, so plain CMYK switches it off
      // again.
      cinfo->write_Adobe_marker = FALSE;
      break;
    case JpegColor::AdobeCmyk:
      jpeg_set_colorspace(cinfo, JCS_CMYK);
      break;
    case JpegColor::AdobeYcck:
      jpeg_set_colorspace(cinfo, JCS_YCCK);
      break;
  }
  // TRUE keeps quantisation values within baseline range.
  jpeg_set_quality(cinfo, options.quality, TRUE);
  // The sampling applies to the first component of colour pictures; a grey
  // picture has its one component at 1 x 1 whatever is asked.
  if (cinfo->num_components > 1 && options.hSampling > 0 && options.vSampling > 0) {
    // For example 2 and 2 give the first component 2 x 2 against 1 x 1 for the rest.
    cinfo->comp_info[0].h_samp_factor = options.hSampling;
    cinfo->comp_info[0].v_samp_factor = options.vSampling;
    for (int c = 1; c < cinfo->num_components; ++c)
      cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
  }
  cinfo->restart_interval = static_cast<unsigned int>(options.restartInterval);
  if (options.progressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    const uint32_t* src = image.Row(static_cast<int32_t>(cinfo->next_scanline));
    JSAMPROW row;
    if (cmyk) {
      // AdobeCmyk and AdobeYcck take the inverted samples, plain Cmyk the direct ones.
      ToCmyk(src, cmykRow, image.Width(), color != JpegColor::Cmyk);
      row = cmykRow;
    } else {
      // BGRA rows go to libjpeg as they are; the cast drops const only for the JSAMPROW type.
      row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE*>(src));
    }
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

void JpegEncode(TStream& stream, const Bitmap32& image, int quality, JpegColor color, bool progressive) {
  JpegEncodeOptions options;
  options.quality = quality;
  options.color = color;
  options.progressive = progressive;
  JpegEncode(stream, image, options);
}

void JpegEncode(TStream& stream, const Bitmap32& image, const JpegEncodeOptions& given) {
  if (image.Empty()) throw Exception("JPEG error: empty image");
  JpegEncodeOptions options = given;
  // Quality is clamped to 1..100: 0 becomes 1, 150 becomes 100.
  if (options.quality < 1) options.quality = 1;
  if (options.quality > 100) options.quality = 100;
  // Holder frees the state on every exit, including the throw from Raise, and destroys the
  // compressor only once jpeg_create_compress has run.
  struct Holder {
    EncodeState* st = new EncodeState();
    ~Holder() {
      if (st->created) jpeg_destroy_compress(&st->cinfo);
      delete st;
    }
  } holder;
  EncodeState& st = *holder.st;
  InitErrorMgr(st.err);
  st.cinfo.err = &st.err.pub;
  st.created = false;
  st.dest.pub.init_destination = DestInit;
  st.dest.pub.empty_output_buffer = DestEmpty;
  st.dest.pub.term_destination = DestTerm;
  st.dest.stream = &stream;
  // Allocated here rather than in EncodeImpl so no vector sits in the frame that longjmp leaves.
  std::vector<uint8_t> cmykRow(static_cast<size_t>(image.Width()) * 4);
  if (!EncodeImpl(st, image, options, cmykRow.data())) Raise(st.err);
}

}  // namespace zan
