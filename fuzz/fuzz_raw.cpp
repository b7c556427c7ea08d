// Raw camera files of their own layouts (RAF, RW2, ORF, CRW, MRW, X3F):
// arbitrary bytes parsed by the class the registry picks among them, or,
// for bytes no raw class claims, by the class the first byte names (the
// layouts' own checks then meet the mutations); the previews listed and
// sized, and the first two decoded into a small box within the request's
// budget, as the choice would try them.
#include "fuzz_common.h"
#include "raw/raw_files.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zan::TzanMetaFileClass* classes[] = {&zan::RafFileClass(), &zan::Rw2FileClass(), &zan::OrfFileClass(),
                                             &zan::CrwFileClass(), &zan::MrwFileClass(), &zan::X3fFileClass()};
  zan::fuzz::ParseOneOfAndDecode(classes, sizeof classes / sizeof classes[0], data, size);
  return 0;
}
