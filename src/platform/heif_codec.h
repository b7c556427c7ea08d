// HEIF and AVIF pictures through libheif (HEVC by libde265, AV1 by dav1d),
// read from our own streams, never from a path. libheif composes grids,
// applies the transform properties (rotation, mirroring, clean aperture)
// and the alpha plane; the decoder then reduces the picture by a whole
// factor while copying it out. Only this file and its source include
// libheif's headers.
#pragma once

#include <cstdint>

#include "platform/bitmap32.h"
#include "platform/decode_allowance.h"
#include "platform/stream.h"
#include "platform/work.h"

namespace zan {

struct HeifPicture {
  // The primary image as libheif delivers it (upright, cropped), reduced
  // by `factor`; blend draw mode when it has alpha.
  Bitmap32 bitmap;
  int32_t width = 0;   // before the reduction
  int32_t height = 0;
  int32_t factor = 1;
  bool alpha = false;
};

// What decoding a width x height picture takes: the decoded planes (at
// bitsPerSample, with alpha when it has one) and the interleaved copy
// libheif converts them into.
int64_t HeifDecodeBytes(int64_t width, int64_t height, int32_t bitsPerSample, bool alpha);

// Decodes the primary image of the HEIF or AVIF file that fills the stream
// from its position to its end. `reduce(width, height)` gives the whole
// factor for the picture's size once it is known. A coded picture larger
// than the size its properties declare (encoders pad to whole blocks) is
// cut to that size: the picture lies at the top left of what was coded,
// wherever `transform` (the orientation code of the rotation and mirroring
// libheif applies) puts that corner. `codedPixels` is what the coded
// pictures hold by their own headers (-1 when unknown: the file is not
// decoded); the memory taken counts the larger of it and the declared size. Before libheif decodes, the
// memory it will take is taken from the allowance and its pixels are charged
// to `work` as drawing (null: unlimited). Damaged coded data (a last tile
// cut short) gives what the decoder could make of it. Raises zan::Exception
// when the file cannot be read or decoded, EOutOfResources when the allowance
// does not suffice.
template <class Reduce>
HeifPicture HeifDecode(TStream& stream, int32_t transform, int64_t codedPixels, Reduce reduce, DecodeAllowance& allowance,
                       TzanWorkAllowance* work);

// The same with the factor function as a plain pointer and context.
HeifPicture HeifDecodeWith(TStream& stream, int32_t transform, int64_t codedPixels,
                           int32_t (*reduce)(void* context, int32_t width, int32_t height), void* context,
                           DecodeAllowance& allowance, TzanWorkAllowance* work);

template <class Reduce>
HeifPicture HeifDecode(TStream& stream, int32_t transform, int64_t codedPixels, Reduce reduce, DecodeAllowance& allowance,
                       TzanWorkAllowance* work) {
  return HeifDecodeWith(
      stream, transform, codedPixels, [](void* context, int32_t w, int32_t h) { return (*static_cast<Reduce*>(context))(w, h); },
      &reduce, allowance, work);
}

}  // namespace zan
