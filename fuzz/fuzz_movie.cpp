// Movies, audio files and CR3 raw files (the box-structured files that are
// not HEIF pictures): arbitrary bytes parsed by the class that claims them
// among these, or, for bytes none claims, by the class the first byte
// names; the previews listed and
// sized, and the first two decoded into a small box within the request's
// budget, as the choice would try them.
#include "fuzz_common.h"
#include "isobmff/movie_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zan::TzanMetaFileClass* classes[] = {&zan::MovieFileClass(), &zan::M4aFileClass(), &zan::Cr3FileClass()};
  zan::fuzz::ParseOneOfAndDecode(classes, sizeof classes / sizeof classes[0], data, size);
  return 0;
}
