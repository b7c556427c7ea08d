// Audio covers: FLAC metadata blocks, Ogg pages (Vorbis, Opus and FLAC
// header packets, Vorbis comments, base64 pictures), ASF header objects
// (content descriptors, the metadata library, WM/Picture values), the ID3v2
// tags of AIFF and DSF files, APEv2 tags (APE, WavPack, Musepack, MP3) and
// Matroska's SeekHead and attachments, parsed
// within a request's budget, then the chosen cover listed. An input that
// starts with none of the signatures is read by each class after its own
// signature, so every walk gets the mutations.
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zan::TzanMetaFileClass* classes[] = {
      &zan::FlacFileClass(),     &zan::OggFileClass(),      &zan::AsfFileClass(),      &zan::AiffFileClass(),
      &zan::DsfFileClass(),      &zan::ApeFileClass(),      &zan::WavPackFileClass(),  &zan::MusepackFileClass(),
      &zan::Mp3ApeFileClass(),   &zan::MatroskaFileClass()};
  bool signed_ = false;
  for (const zan::TzanMetaFileClass* cls : classes) {
    const std::string sign = cls->GetSignature();
    if (size >= sign.size() && std::memcmp(data, sign.data(), sign.size()) == 0) {
      zan::fuzz::ParseAndList(*cls, data, size);
      signed_ = true;
    }
  }
  if (signed_) return 0;
  for (const zan::TzanMetaFileClass* cls : classes) {
    const std::string sign = cls->GetSignature();
    std::vector<uint8_t> file(sign.begin(), sign.end());
    file.insert(file.end(), data, data + size);
    zan::fuzz::ParseAndList(*cls, file.data(), file.size());
  }
  return 0;
}
