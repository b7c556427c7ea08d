#include <algorithm>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/hooks.h"

namespace zan {

void RegisterAudioUnit() {
  for (const TzanMetaFileClass* cls : {&FlacFileClass(), &OggFileClass(), &AsfFileClass()}) {
    RegisterMetaFileClass(*cls);
    // A cover smaller than the box keeps its size, as ID3 pictures do.
    auto& noEnlarge = Hooks().noEnlargeClasses;
    if (std::find(noEnlarge.begin(), noEnlarge.end(), cls) == noEnlarge.end()) noEnlarge.push_back(cls);
  }
}

}  // namespace zan
