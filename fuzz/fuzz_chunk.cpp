// Chunk files: RIFF camera videos (DISP, movi frames, JUNK chunks with OLYM
// items or camera blocks, ncdt lists), animated cursors and palettes. An
// input that starts with "RIFF" is parsed by the class the registry chooses
// for it; any other input becomes the chunks of a RIFF file whose form type
// the first byte picks, so the chunk walk itself gets the mutations.
#include <cstring>
#include <vector>

#include "chunk/riff_acon_pal.h"
#include "chunk/riff_file.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
    zan::TReadOnlyMemoryStream probe(data, size);
    const zan::TzanMetaFileClass* cls = zan::FindMetaFileClass(probe);
    zan::fuzz::ParseAndList(cls != nullptr ? *cls : zan::RIFFFileClass(), data, size);
    return 0;
  }
  if (size == 0) return 0;
  static const char* const kForms[] = {"AVI ", "PAL ", "ACON"};
  const char* form = kForms[data[0] % 3];
  const uint32_t body = static_cast<uint32_t>(size - 1 + 4);
  std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', uint8_t(body), uint8_t(body >> 8), uint8_t(body >> 16),
                               uint8_t(body >> 24)};
  riff.insert(riff.end(), form, form + 4);
  riff.insert(riff.end(), data + 1, data + size);
  const zan::TzanMetaFileClass& cls = data[0] % 3 == 1   ? static_cast<const zan::TzanMetaFileClass&>(zan::PalFileClass())
                                      : data[0] % 3 == 2 ? static_cast<const zan::TzanMetaFileClass&>(zan::AniFileClass())
                                                         : static_cast<const zan::TzanMetaFileClass&>(zan::RIFFFileClass());
  zan::fuzz::ParseAndList(cls, riff.data(), riff.size());
  return 0;
}
