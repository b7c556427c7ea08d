#include <algorithm>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/hooks.h"

namespace zan {

void RegisterAudioUnit() {
  // MP3 files with an APEv2 cover are asked last of these: a FLAC file may
  // start with an ID3v2 tag too.
  for (const TzanMetaFileClass* cls :
       {&Mp3ApeFileClass(), &FlacFileClass(), &OggFileClass(), &AsfFileClass(), &AiffFileClass(), &DsfFileClass(),
        &ApeFileClass(), &WavPackFileClass(), &MusepackFileClass(), &MatroskaFileClass()}) {
    RegisterMetaFileClass(*cls);
    // A cover smaller than the box keeps its size, as ID3 pictures do.
    auto& noEnlarge = Hooks().noEnlargeClasses;
    if (std::find(noEnlarge.begin(), noEnlarge.end(), cls) == noEnlarge.end()) noEnlarge.push_back(cls);
  }
  // Covers kept in other files' structures (the ID3 chunk of a WAV file).
  auto& noEnlargeSegments = Hooks().noEnlargeSegmentClasses;
  if (std::find(noEnlargeSegments.begin(), noEnlargeSegments.end(), &AudioPictureClass()) == noEnlargeSegments.end())
    noEnlargeSegments.push_back(&AudioPictureClass());
}

}  // namespace zan
