// WebP pictures through libwebp, decoded from memory and scaled while they
// are decoded, so that a large photo is never held at full size. Built when
// libwebp is at hand (ZAN_HAVE_WEBP); nothing outside src/platform/ sees its
// headers.
#pragma once

#include <cstdint>

#include "platform/bitmap32.h"
#include "platform/decode_allowance.h"
#include "platform/stream.h"

namespace zan {

struct WebpPicture {
  // The picture at the decoded size, blend draw mode when it has alpha
  // (an animation's canvas always has: what the first frame leaves
  // uncovered is transparent).
  Bitmap32 bitmap;
  // The picture's own size (an animation's canvas).
  int32_t width = 0;
  int32_t height = 0;
  bool animated = false;
};

// The smallest size of a width x height picture that covers the box in
// both directions (never larger than the picture): the size the decoder
// scales to.
void WebpCoveringSize(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t& outWidth,
                      int32_t& outHeight);

// Decodes the WebP file from the stream's position to its end: a still
// picture (lossy, lossy with an alpha chunk, or lossless), or the first
// frame of an animation drawn on a transparent canvas. Scaled during
// decoding to WebpCoveringSize. The file's bytes, the decoder's own buffers
// and the picture are taken from the allowance before they are allocated,
// and the picture's pixels at full size are charged to its work allowance
// before decoding; the picture's bytes stay taken when it is handed back.
// Raises zan::Exception when the file cannot be decoded.
WebpPicture WebpDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, DecodeAllowance& allowance);

}  // namespace zan
