// The audio files whose cover pictures we read: FLAC (its metadata blocks),
// Ogg (Vorbis, Opus and FLAC streams: their header packets, gathered across
// pages), ASF (its header's attributes), AIFF and DSF (their ID3v2 tags),
// the files that keep APEv2 tags, and Matroska (its attachments). Only the
// tag bytes are read, never the audio.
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

// AIFF and AIFC ("FORM" files, chunk sizes big-endian): the ID3v2 tag of
// an "ID3 " (or "id3 ") chunk.
class TzanAiffFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

// DSF ("DSD " chunk first): the ID3v2 tag its metadata pointer names.
class TzanDsfFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

// Files whose covers are the binary items of an APEv2 tag at their end:
// Monkey's Audio ("MAC "), WavPack ("wvpk") and Musepack ("MPCK", "MP+").
class TzanApeTaggedFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};
class TzanWavPackFile : public TzanApeTaggedFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};
class TzanMusepackFile : public TzanApeTaggedFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
};

// MP3 files (an ID3v2 tag or an MPEG audio frame first) that end with an
// APEv2 tag holding a cover: the pictures of the ID3v2 tag, then those of
// the APEv2 tag. Without the setting FrontCoverFirst the ID3v2 tag's
// picture is shown as the audio-tag source would show it, and the APEv2
// tag's only when the ID3v2 tag has none.
class TzanMp3ApeFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

// Matroska and WebM (EBML): the attachments of the first Segment whose MIME
// type is an image, found through the SeekHead where there is one, else by
// walking the Segment's children (Clusters passed over by their sizes).
// A file named cover.* is shown first, then small_cover.*, then the others.
class TzanMatroskaFile : public TzanMetaFile {
 public:
  const TzanMetaFileClass& GetClass() const override;
  void DoLoadFromStream(TStream& AStream) override;
};

const TzanMetaFileClass& AiffFileClass();
const TzanMetaFileClass& DsfFileClass();
const TzanMetaFileClass& ApeFileClass();
const TzanMetaFileClass& WavPackFileClass();
const TzanMetaFileClass& MusepackFileClass();
const TzanMetaFileClass& Mp3ApeFileClass();
const TzanMetaFileClass& MatroskaFileClass();
const TzanMetaFileClass& FlacFileClass();
const TzanMetaFileClass& AsfFileClass();
const TzanMetaFileClass& OggFileClass();

}  // namespace zan
