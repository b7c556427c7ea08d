// Feeds arbitrary bytes to the EPS file classes (text and binary header),
// then tries the previews they give as the front end would. Inputs that do
// not start with either signature are given one, chosen by the first byte,
// so that the fuzzer spends its time inside the parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "docs/epsf_file.h"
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
  const bool binary = size > 0 && (data[0] & 1) != 0;
  if (binary && (size < 4 || std::memcmp(data, "\xC5\xD0\xD3\xC6", 4) != 0)) {
    bytes.assign({0xC5, 0xD0, 0xD3, 0xC6});
  } else if (!binary && (size < 11 || std::memcmp(data, "%!PS-Adobe-", 11) != 0)) {
    const char* sig = "%!PS-Adobe-";
    bytes.assign(sig, sig + 11);
  }
  bytes.insert(bytes.end(), data, data + size);
  zan::TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  zan::TzanBudget budget{int64_t(bytes.size())};
  ZanHBITMAP bmp = zan::RegisteredFileToThumbnail(stream, 40, 40, &budget);
  if (bmp != nullptr) zanGdiDeleteObject(bmp);
  if (budget.Held() != 0) __builtin_trap();  // the tree gave its bytes back
  return 0;
}
