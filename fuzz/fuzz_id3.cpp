// Feeds arbitrary bytes to the ID3 reader as if they were an audio file,
// then through the audio-tag source (the first picture decoded into a small
// box), all within one request's budget.
#include <cstddef>
#include <cstdint>

#include "front/pipeline.h"
#include "fuzz_common.h"
#include "id3/id3.h"
#include "meta/hooks.h"
#include "platform/gdi.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zan::fuzz::Initialize();
  // Version 2.2 pictures are taken too (setting ID3v22Pictures), and front
  // covers are looked for (setting FrontCoverFirst).
  zan::Hooks().id3v22Pictures = true;
  zan::Hooks().frontCoverFirst = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zan::TReadOnlyMemoryStream stream(data, size);
  zan::TzanBudget budget{int64_t(size)};
  {
    zan::TzanID3 tag(&budget);
    zan::fuzz::Expected([&] { tag.LoadFromStream(stream); });
    for (int32_t i = 0; i < tag.Count(); ++i) (void)tag.Items(i)->Value();
  }
  if (budget.Held() != 0) __builtin_trap();  // every item gave its bytes back
  zan::fuzz::Expected([&] {
    stream.SetPosition(0);
    zan::TzanMemoryStream picture;
    picture.SetBudget(&budget);
    (void)zan::AudioTagPicture(stream, budget, picture);
  });
  return 0;
}
