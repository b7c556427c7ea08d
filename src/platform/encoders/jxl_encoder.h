// JPEG XL writers through libjxl's encoder, for the tests, the benchmarks and
// the fuzz seeds (never built into the module): bare codestreams of a
// picture, lossy or lossless, with alpha, an orientation or progressive
// passes; and a codestream with a preview frame, which libjxl's encoder does
// not write, made by writing the header ourselves in front of frames the
// encoder made.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap32.h"

namespace zan {

struct JxlEncodeOptions {
  float distance = 1.0f;     // 0: lossless (modular)
  int effort = 3;            // 1 (fastest) to 9
  bool alpha = false;        // keep the picture's alpha as an alpha channel
  bool grey = false;         // one colour channel (the green byte)
  int32_t orientation = 1;   // 1..8, stored in the header
  bool progressive = false;  // the 1/8 pass as a frame of its own and AC in passes
};

// A bare codestream of the picture. Raises zan::Exception when libjxl
// refuses.
std::vector<uint8_t> JxlEncode(const Bitmap32& image, const JxlEncodeOptions& options = {});

// The fields of the codestream header this library writes itself: 8-bit
// samples coded in XYB, sRGB, no extra channels, default transforms.
struct JxlHeaderFields {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t orientation = 1;
  uint32_t previewWidth = 0;  // 0: no preview frame
  uint32_t previewHeight = 0;
};
// The signature and header, padded to a whole byte: the first frame
// follows. Any size up to 2^30 on each side can be written.
std::vector<uint8_t> JxlHeaderBytes(const JxlHeaderFields& fields);

// Where a codestream's first frame starts (the end of its header), as
// libjxl reads it; raises when it cannot.
size_t JxlFirstFrameOffset(const std::vector<uint8_t>& codestream);

// What libjxl reads from a codestream's header (sizes as stored), for the
// tests to hold our own header reader against; false when libjxl finds no
// complete header.
struct JxlHeaderFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t orientation = 1;
  bool preview = false;
  uint32_t previewWidth = 0;
  uint32_t previewHeight = 0;
  bool alpha = false;
};
bool JxlReadHeaderFacts(const std::vector<uint8_t>& bytes, JxlHeaderFacts& facts);

// A lossy codestream of `image` whose header announces `preview` and whose
// preview frame is `preview` itself. Raises zan::Exception when the
// encoder's header differs from the one written here.
std::vector<uint8_t> JxlEncodeWithPreview(const Bitmap32& image, const Bitmap32& preview,
                                          const JxlEncodeOptions& options = {});

}  // namespace zan
