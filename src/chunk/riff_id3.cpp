/*
 * Reads an ID3 chunk's embedded tag pictures and chooses the cover, for chunks named in either
 * case spelling.
 */
#include "chunk/riff_id3.h"

#include "audio/audio_picture.h"

namespace zan {

namespace {

class TzanRIFFFileID3ChunkClass : public TChunkClassOf<TzanRIFFFileID3Chunk> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileID3Chunk"; }
  TzanRIFFID GetID() const override { return kRiffId3Lower; }
  // Both spellings are claimed, though GetID names only the lower-case one.
  bool IsChunk(TzanRIFFID AID, TzanRIFFSize, TStream&) const override {
    return AID == kRiffId3Lower || AID == kRiffId3Upper;
  }
};

}  // namespace

const TzanChunkFileChunkClass& RIFFFileID3ChunkClass() {
  static const TzanRIFFFileID3ChunkClass c;
  return c;
}

const TzanMetaFileSegmentClass& TzanRIFFFileID3Chunk::GetClass() const { return RIFFFileID3ChunkClass(); }

void TzanRIFFFileID3Chunk::LoadChunkData(TStream& AStream) {
  // The window ends with the chunk, so the tag cannot reach past it.
  try {
    LoadID3Pictures(AStream, *this);
  } catch (...) {
    // The cover is chosen even when reading fails partway, so pictures read before the error still
    // count; the exception then goes on.
    ChooseCover(*this);
    throw;
  }
  ChooseCover(*this);
}

}  // namespace zan
