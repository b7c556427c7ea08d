// Plain images: which decoder reads a stream, and decoding it (JPEG at the
// smallest DCT scale that still covers the box) into a thumbnail.
#pragma once

#include <cstdint>

#include "front/graphic.h"
#include "meta/budget.h"
#include "platform/gdi.h"
#include "platform/stream.h"

namespace zan {

// The decoder for the stream at its position, by its first bytes; the
// position is restored. Raises when fewer than 4 bytes remain.
GraphicKind GetGraphicClass(TStream& stream);

// Decodes the image at the stream's position into a thumbnail; null when it
// is not an image we read or cannot be decoded. Never raises. The budget is
// the request's: the decoders of libraries take their limits from it (pixels
// in proportion to the request's file, charged to its work allowance before
// they are decoded), and decoders that take memory in proportion to the
// picture (TIFF, JPEG, WebP, JPEG XL, the Photoshop composite, metafiles)
// charge it, and WebP, the composite and metafiles their work to its work
// allowance; without one they keep their own limits, sized from the stream.
// A JPEG XL picture is always turned by its codestream's own orientation,
// whatever is given. *cutShort (when given) tells whether the picture is a
// drawing that its work allowance cut short: the thumbnail of what was
// drawn, to be used only when nothing better is found (CutShortThumbnail).
ZanHBITMAP StreamToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                             bool enlarge, TzanBudget* budget = nullptr, bool* cutShort = nullptr);

// Holds the first thumbnail of a drawing that was cut short while the
// request goes on looking for a whole one; the held one is the answer when
// none is found. Deletes what it holds and is not taken.
class CutShortThumbnail {
 public:
  CutShortThumbnail() = default;
  ~CutShortThumbnail();
  CutShortThumbnail(const CutShortThumbnail&) = delete;
  CutShortThumbnail& operator=(const CutShortThumbnail&) = delete;
  // Keeps the bitmap when none is held yet; deletes it otherwise.
  void Offer(ZanHBITMAP bitmap);
  // The held bitmap, given up (null when none).
  ZanHBITMAP Take();

 private:
  ZanHBITMAP held_ = nullptr;
};

// The JPEG path of StreamToThumbnail; may raise. The decoder's memory and
// work are charged to the budget (without one, to its own, sized from the
// stream).
ZanHBITMAP JpegToThumbnail(TStream& stream, int32_t boxWidth, int32_t boxHeight, int32_t orientation,
                           bool enlarge, TzanBudget* budget = nullptr);

// The DCT scale divisor (8, 4, 2 or 1) for a JPEG of width x height in the box.
int JpegScaleFor(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight);

}  // namespace zan
