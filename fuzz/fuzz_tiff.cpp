// TIFF and Exif: the image file directories of a TIFF file in either byte
// order (sub-directories, strips, the JPEG thumbnail, the Photoshop tag) and
// the listing of its previews. The byte order mark picks the class.
#include "exif/tiff_file.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool bigEndian = size >= 2 && data[0] == 'M' && data[1] == 'M';
  zan::fuzz::ParseAndList(bigEndian ? zan::TiffMMFileClass() : zan::TiffIIFileClass(), data, size);
  return 0;
}
