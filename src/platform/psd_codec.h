// The merged picture of a Photoshop document (the image data section at the
// end of the file), for documents that carry no thumbnail resource. Our own
// reader: the channels are stored one after the other, so each channel is
// read through its own cursor and the rows are put together and reduced as
// they arrive; the picture is never held at full size.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/bitmap32.h"
#include "platform/decode_allowance.h"
#include "platform/stream.h"

namespace zan {

struct PsdPicture {
  // The picture reduced by `factor` (blend draw mode when it has alpha).
  Bitmap32 bitmap;
  int32_t width = 0;
  int32_t height = 0;
  int32_t factor = 1;
};

// Decodes the merged picture of the document (PSD, or the large-document
// variant PSB) that starts at the stream's position: raw or PackBits rows;
// 8 or 16 bits a sample; RGB, CMYK, grayscale, duotone (shown as its
// grayscale), indexed (with its transparent index) and bitmap (1 bit).
// When the layer section says so (a negative layer count), the first
// channel beyond the colour channels is the picture's transparency, and the
// colours, stored blended with white, are taken back out of it.
//
// A document that holds a thumbnail resource (1033 or 1036) is not decoded:
// its thumbnail is its preview. `reduction` is asked the whole factor for
// the picture's size (capped at 4096). Memory is taken from the allowance
// before it is allocated, and the samples read are charged to its work
// allowance before decoding. Raises zan::Exception when there is no
// picture to show: a thumbnail resource, an unsupported mode or depth, a
// header that does not hold up, or composite data that the file does not
// hold whole.
PsdPicture PsdDecodeComposite(TStream& stream, const std::function<int32_t(int32_t width, int32_t height)>& reduction,
                              DecodeAllowance& allowance);

}  // namespace zan
