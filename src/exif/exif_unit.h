// Registration of the EXIF and TIFF unit, and the front end's orientation
// look-ups it provides.
#pragma once

#include <cstdint>

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// Registers the Photoshop-resources entry class (tag 34377) with the EXIF
// entry-class list, TzanTiffIIFile and TzanTiffMMFile with the file
// registry, the Exif and MPF segment classes with the JPEG segment
// registry, and the front end's orientation hooks.
void RegisterExifUnit();

// The orientation code of the JPEG at the stream's position: the IFD0 tag
// 274 of its first Exif segment that has one, else 0. May raise; the
// position is not restored. What the look-up holds and does is charged to
// the budget when one is given (else to its own, sized from the stream).
int32_t JpegExifOrientation(TStream& AStream);
int32_t JpegExifOrientation(TStream& AStream, TzanBudget* ABudget);

// The orientation code of a parsed file's main image: the IFD0 tag 274 of
// its first Exif segment that has one, or of its TIFF structure; 0 when it
// has none.
int32_t MainImageOrientation(TzanMetaFile& AFile);

}  // namespace zan
