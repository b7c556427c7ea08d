// The audio files whose cover pictures we read: FLAC (its metadata blocks),
// Ogg (Vorbis, Opus and FLAC streams: their header packets, gathered across
// pages) and ASF (its header's attributes). Only the tag bytes are read, never the audio.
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

// ASF (WMA, WMV): the header object's Extended Content Description object
// and the Metadata Library objects of its Header Extension object; their
// WM/Picture attributes (picture type, size, MIME type and description as
// UTF-16 texts, then the picture) become picture nodes.
class TzanAsfFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

const TzanMetaFileClass& FlacFileClass();
const TzanMetaFileClass& AsfFileClass();
const TzanMetaFileClass& OggFileClass();

}  // namespace zan
