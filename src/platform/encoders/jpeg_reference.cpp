// libjpeg's own decode with its block smoothing switched off, for the
// tests' comparisons: the picture libjpeg makes from exactly the
// coefficients a progressive file holds, without the AC coefficients it
// would otherwise estimate for scans it has not got.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/encoders.h"

namespace zan {

namespace {

// pub first, so the cast from cinfo->err reaches the jump buffer and the message.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnEmitMessage(j_common_ptr, int) {}

struct State {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  bool created = false;
};

bool DecodeImpl(State& st, const uint8_t* data, size_t size, int scale, bool smoothing, Bitmap32& out,
                std::vector<uint8_t>& row) {
  // Objects with destructors live in the caller; out and row are passed in so a longjmp here skips
  // nothing.
  if (setjmp(st.err.jump)) return false;
  jpeg_create_decompress(&st.cinfo);
  st.created = true;
  jpeg_mem_src(&st.cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&st.cinfo, TRUE);
  st.cinfo.scale_num = 1;
  // scale is the denominator of the output size: 2 gives a half-size picture.
  st.cinfo.scale_denom = static_cast<unsigned int>(scale);
  st.cinfo.dct_method = JDCT_ISLOW;
  st.cinfo.do_block_smoothing = smoothing ? TRUE : FALSE;
  const bool cmyk = st.cinfo.jpeg_color_space == JCS_CMYK || st.cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK and YCCK both come out as CMYK samples converted by hand below; anything else decodes
  // straight into the bitmap's BGRA rows.
  st.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&st.cinfo);
  out.SetSize(static_cast<int32_t>(st.cinfo.output_width), static_cast<int32_t>(st.cinfo.output_height));
  row.resize(static_cast<size_t>(st.cinfo.output_width) * 4);
  const bool inverted = st.cinfo.saw_Adobe_marker;
  while (st.cinfo.output_scanline < st.cinfo.output_height) {
    uint32_t* dst = out.Row(static_cast<int32_t>(st.cinfo.output_scanline));
    JSAMPROW r = cmyk ? row.data() : reinterpret_cast<JSAMPROW>(dst);
    jpeg_read_scanlines(&st.cinfo, &r, 1);
    if (!cmyk) continue;
    for (JDIMENSION x = 0; x < st.cinfo.output_width; ++x) {
      uint32_t c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
      // Samples are brought to the Adobe form, 255 for no ink, then C, M and Y are each scaled by
      // K with rounding: C 200 and K 128 give (25600 + 127) / 255 = 100.
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      dst[x] = 0xFF000000u | (((c * k + 127) / 255) << 16) | (((m * k + 127) / 255) << 8) | ((y * k + 127) / 255);
    }
  }
  jpeg_finish_decompress(&st.cinfo);
  return true;
}

}  // namespace

Bitmap32 JpegDecodeReference(const uint8_t* data, size_t size, int scale, bool blockSmoothing) {
  // Holder frees State on return or throw and destroys the decompressor only after
  // jpeg_create_decompress.
  struct Holder {
    State* st = new State();
    ~Holder() {
      if (st->created) jpeg_destroy_decompress(&st->cinfo);
      delete st;
    }
  } holder;
  State& st = *holder.st;
  jpeg_std_error(&st.err.pub);
  // error_exit formats the message and jumps back to DecodeImpl, which returns false; warnings are
  // dropped.
  st.err.pub.error_exit = OnErrorExit;
  st.err.pub.emit_message = OnEmitMessage;
  st.err.message[0] = '\0';
  st.cinfo.err = &st.err.pub;
  Bitmap32 out;
  std::vector<uint8_t> row;
  if (!DecodeImpl(st, data, size, scale, blockSmoothing, out, row))
    throw Exception(std::string("JPEG error: ") + st.err.message);
  return out;
}

}  // namespace zan
