// The audio files whose cover pictures we read: FLAC (its metadata blocks)
// and Ogg (Vorbis, Opus and FLAC streams: their header packets, gathered
// across pages). Only the tag bytes are read, never the audio.
#pragma once

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// "fLaC", then metadata blocks (a byte of last-block flag and type, a 24-bit
// length, the body) up to the last one. PICTURE blocks (type 6) become
// picture nodes. An ID3v2 tag before "fLaC", as some taggers write, is
// passed over.
class TzanFlacFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

// Ogg pages of the first logical stream whose first packet is a Vorbis,
// Opus or FLAC identification header. Its comment packet (Vorbis, Opus) or
// its metadata-block packets (FLAC) give the pictures. The pages' data is
// gathered only until those packets are complete, within the budget.
class TzanOggFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

const TzanMetaFileClass& FlacFileClass();
const TzanMetaFileClass& OggFileClass();

}  // namespace zan
