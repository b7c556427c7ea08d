// FlashPix segments of JPEG files: contents lists, stream data joined
// across segments, property sets built over entry data, and the previews
// they hold. Inputs that do not start a JPEG become the payload of one
// APP2 "FPXR" segment run: each 0xFE 0xFE pair in them starts a new one.
#include <vector>

#include "fuzz_common.h"
#include "jpeg/jpeg_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    zan::fuzz::ParseAndList(zan::JpegFileClass(), data, size);
    return 0;
  }
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  size_t start = 0;
  auto flush = [&](size_t end) {
    const size_t n = std::min<size_t>(end - start, 65000);
    const size_t length = n + 7;
    jpeg.insert(jpeg.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length), 'F', 'P', 'X', 'R', 0});
    jpeg.insert(jpeg.end(), data + start, data + start + n);
  };
  for (size_t i = 0; i + 1 < size; ++i) {
    if (data[i] == 0xFE && data[i + 1] == 0xFE) {
      flush(i);
      start = i + 2;
      ++i;
    }
  }
  flush(size);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  zan::fuzz::ParseAndList(zan::JpegFileClass(), jpeg.data(), jpeg.size());
  return 0;
}
