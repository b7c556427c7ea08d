// Icon and cursor files: the directory, DIB and PNG images with their
// palettes and masks, the choice of the image for a box and its conversion
// to a PNG image, as the front end's icon decoder does. The box comes from
// the last byte.
#include "fuzz_common.h"
#include "icon/icon.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t box = size >= 1 ? 1 + data[size - 1] % 256 : 32;
  zan::TReadOnlyMemoryStream stream(data, size);
  zan::fuzz::Expected([&] {
    zan::PngImage png;
    if (zan::IconStreamToPng(stream, box, box, png) &&
        png.samples.size() != static_cast<size_t>(png.width) * png.height * png.Channels())
      __builtin_trap();
  });
  return 0;
}
