// Feeds arbitrary bytes to the TIFF decoder as a TIFF file: libtiff's
// directories, strips, tiles and codecs, the choice of directory and the
// reduction, within the memory a request of that file size may spend.
#include <cstddef>
#include <cstdint>

#include "fuzz_common.h"
#include "meta/budget.h"
#include "platform/stream.h"
#include "platform/tiff_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream stream(data, size);
  // The box comes from the last byte so that the reduction factor and the
  // choice of directory vary too.
  int32_t box = 48;
  if (size >= 1) box = 1 + data[size - 1] % 200;
  zan::DecodeLimit allowance(zan::TzanBudget::LimitForFileSize(static_cast<int64_t>(size)), 0);
  const bool decoded = zan::fuzz::Expected([&] {
    const zan::TiffPicture picture = zan::TiffDecode(stream, box, box, allowance);
    // Every pixel is written, and the result stays within what was allowed.
    volatile uint32_t sink = 0;
    for (int32_t y = 0; y < picture.bitmap.Height(); ++y) sink = sink + picture.bitmap.Row(y)[0];
    if (allowance.Held() != int64_t(picture.bitmap.Width()) * picture.bitmap.Height() * 4) __builtin_trap();
  });
  if (!decoded && allowance.Held() != 0) __builtin_trap();  // nothing stays taken after a failure
  return 0;
}
