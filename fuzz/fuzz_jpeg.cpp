// The JPEG segment walk: markers and their lengths, the APPn preview
// segments of the camera makers, Exif (APP1), Multi-Picture Format (APP2)
// and Photoshop (APP13) groups, then the listing of every preview the tree
// holds.
#include "fuzz_common.h"
#include "jpeg/jpeg_file.h"
#include "meta/hooks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  // The index is read only with its setting on.
  zan::Hooks().mpfPreviews = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::fuzz::ParseAndList(zan::JpegFileClass(), data, size);
  return 0;
}
