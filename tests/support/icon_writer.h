// The ICO and CUR writer, for the tests: the module only reads icons.
#pragma once

#include "icon/icon.h"
#include "platform/stream.h"

namespace zan::test {

// Writes an ICO file (a CUR file for a cursor) of the icon's non-empty
// images: DIB images as information header, palette, colour and mask rows;
// images read from PNG as their PNG bytes.
void WriteIconFile(const TzanIcon& icon, TStream& stream);

}  // namespace zan::test
