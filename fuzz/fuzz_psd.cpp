// Photoshop documents and their image resources. An input that starts with
// the document signature is parsed as it is; any other input becomes the
// resource section of a minimal document, so the resource list itself (block
// headers, names, sizes, thumbnail resources) gets the mutations.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "jpeg/psd_file.h"

namespace {

void PutBE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "8BPS", 4) == 0) {
    zan::fuzz::ParseAndList(zan::PsdFileClass(), data, size);
    return 0;
  }
  std::vector<uint8_t> psd = {'8', 'B', 'P', 'S'};
  PutBE(psd, 1, 2);          // version
  psd.resize(psd.size() + 6);  // reserved
  PutBE(psd, 3, 2);          // channels
  PutBE(psd, 64, 4);         // rows
  PutBE(psd, 64, 4);         // columns
  PutBE(psd, 8, 2);          // depth
  PutBE(psd, 3, 2);          // RGB
  PutBE(psd, 0, 4);          // no colour mode data
  PutBE(psd, static_cast<uint32_t>(size), 4);
  psd.insert(psd.end(), data, data + size);
  zan::fuzz::ParseAndList(zan::PsdFileClass(), psd.data(), psd.size());
  return 0;
}
