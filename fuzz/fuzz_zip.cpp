// Feeds arbitrary bytes to the ZIP-packaged document class: recognition
// (the archive's directory), loading (the last preview entry inflated
// within the request's budget) and the preview drawn into a small box.
// Inputs are given the "PK" signature when they lack it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "front/choice.h"
#include "front/pipeline.h"
#include "fuzz_common.h"
#include "platform/gdi.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes;
  if (size < 2 || data[0] != 'P' || data[1] != 'K') bytes.assign({'P', 'K'});
  bytes.insert(bytes.end(), data, data + size);
  zan::TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  zan::TzanBudget budget{int64_t(bytes.size())};
  ZanHBITMAP bmp = zan::RegisteredFileToThumbnail(stream, 40, 40, &budget);
  if (bmp != nullptr) zanGdiDeleteObject(bmp);
  if (budget.Held() != 0) __builtin_trap();
  return 0;
}
