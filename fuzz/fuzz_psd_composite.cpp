// The merged picture of Photoshop documents: the sections before it (colour
// mode data, resources, the layer section's count), the row byte counts,
// PackBits rows, every mode and depth, and the reduction, within the memory
// and work a request of the input's size may spend.
#include <cstddef>
#include <cstdint>

#include "meta/budget.h"
#include "platform/psd_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream stream(data, size);
  // The reduction factor comes from the last byte.
  const int32_t factor = size > 0 ? 1 + data[size - 1] % 9 : 1;
  zan::DecodeLimit allowance(zan::TzanBudget::LimitForFileSize(static_cast<int64_t>(size)),
                             zan::TzanWorkAllowance::LimitForFileSize(static_cast<int64_t>(size)));
  try {
    const zan::PsdPicture picture =
        zan::PsdDecodeComposite(stream, [factor](int32_t, int32_t) { return factor; }, allowance);
    volatile uint32_t sink = 0;
    for (int32_t y = 0; y < picture.bitmap.Height(); ++y) sink = sink + picture.bitmap.Row(y)[0];
    if (allowance.Held() != int64_t(picture.bitmap.Width()) * picture.bitmap.Height() * 4) __builtin_trap();
  } catch (const zan::Exception&) {
    if (allowance.Held() != 0) __builtin_trap();  // nothing stays taken after a failure
  }
  return 0;
}
