// The JPEG segment walk: markers and their lengths, the APPn preview
// segments of the camera makers, Exif (APP1) and Photoshop (APP13) groups,
// then the listing of every preview the tree holds.
#include "fuzz_common.h"
#include "jpeg/jpeg_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::fuzz::ParseAndList(zan::JpegFileClass(), data, size);
  return 0;
}
