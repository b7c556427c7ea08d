// TIFF pictures through libtiff, read from our own streams (never from a
// path). The decoder picks one directory, converts its rows to RGBA as they
// arrive and reduces them at once by a whole factor, so a large picture never
// needs its full-size buffer; everything it allocates is taken from the
// caller's allowance first.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap32.h"
#include "platform/decode_allowance.h"
#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

struct TiffPicture {
  // The picture reduced by `factor` (rows as stored, orientation not
  // applied); blend draw mode when the directory has an alpha sample.
  Bitmap32 bitmap;
  // The directory's Orientation tag (1 when it has none).
  int32_t orientation = 1;
  // Which directory was decoded: its size and factor.
  int32_t width = 0;
  int32_t height = 0;
  int32_t factor = 1;
  // Rows that could not be read (the rest of a damaged picture is blank).
  bool incomplete = false;
};

// Decodes the TIFF file that starts at the stream's position: the first
// directory of a kind we can show (bilevel, grey, palette, RGB, CMYK,
// YCbCr; colour-filter-array and other raw data are not pictures), or a
// smaller reduced-resolution directory (NewSubfileType bit 0, in the chain
// or among the first directory's SubIFDs) that still covers the box. The
// reduction factor is the largest whole number that keeps the picture
// covering the box. Raises zan::Exception when there is nothing to show and
// EOutOfResources when the allowance does not suffice. The picture's pixels
// are weighed against the request's file and charged to its work allowance
// (limits) before any is decoded.
TiffPicture TiffDecode(TStream& stream, int32_t boxWidth, int32_t boxHeight, DecodeAllowance& allowance,
                       const TzanDecodeLimits& limits = {});

}  // namespace zan
