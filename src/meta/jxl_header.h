// The first fields of a JPEG XL codestream, read without a decoder: the
// picture's size (the size header right after the two signature bytes) and
// the orientation that opens the image metadata. The sniffers size a
// codestream with it, and the container's reader records the orientation
// on the codestream it offers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/stream.h"

namespace zan {

// The bare codestream's signature, and the 12-byte signature box that opens
// the container.
inline constexpr uint8_t kJxlCodestreamSignature[2] = {0xFF, 0x0A};
inline constexpr uint8_t kJxlContainerSignature[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

struct JxlCodestreamHeader {
  // As stored: before the orientation turns the picture upright.
  uint32_t width = 0;
  uint32_t height = 0;
  // 1 to 8, numbered as the EXIF Orientation tag.
  int32_t orientation = 1;
};

// Reads the header from the first bytes of a codestream (its signature
// included); false when they are too few or are no codestream. Every size
// the header can express (up to 2^30 on each side) is reported as is.
bool ReadJxlCodestreamHeader(const uint8_t* data, size_t size, JxlCodestreamHeader& header);

// The codestream's first bytes wherever the stream holds them: the stream
// itself when it is a bare codestream; in a container, the body of the
// 'jxlc' box or the bodies of the 'jxlp' parts, in order, after the
// signature box. At most `count` bytes are copied into `out`; returns how
// many. Reads from the stream's position, walks at most a few dozen boxes,
// allocates nothing; the position is not restored. Raises on read errors.
size_t JxlCodestreamStart(TStream& stream, uint8_t* out, size_t count);

}  // namespace zan
