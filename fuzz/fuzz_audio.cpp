// Audio covers: FLAC metadata blocks and Ogg pages (Vorbis, Opus and FLAC
// header packets, Vorbis comments, base64 pictures), parsed within a
// request's budget, then the chosen cover listed. An input that starts
// with neither signature is read both ways, so the block and page walks get
// the mutations.
#include <cstring>
#include <vector>

#include "audio/audio_files.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool flac = size >= 4 && std::memcmp(data, "fLaC", 4) == 0;
  const bool ogg = size >= 4 && std::memcmp(data, "OggS", 4) == 0;
  if (flac || !ogg) zan::fuzz::ParseAndList(zan::FlacFileClass(), data, size);
  if (ogg || !flac) zan::fuzz::ParseAndList(zan::OggFileClass(), data, size);
  // Without a signature the FLAC reader stops at once: give it one.
  if (!flac && !ogg) {
    std::vector<uint8_t> file(data, data + size);
    file.insert(file.begin(), {'f', 'L', 'a', 'C'});
    zan::fuzz::ParseAndList(zan::FlacFileClass(), file.data(), file.size());
  }
  return 0;
}
