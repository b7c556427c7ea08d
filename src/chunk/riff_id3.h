// The ID3v2 tag that WAV files keep in an "id3 " (or "ID3 ") chunk: its
// attached pictures, read by the ID3 unit, become the chunk's picture
// children, and the one to show (the front cover first, then the others in
// tag order) keeps its bytes. Audio covers are never enlarged.
#pragma once

#include "chunk/chunk_file.h"

namespace zan {

inline constexpr TzanRIFFID kRiffId3Lower = RiffId("id3 ");
inline constexpr TzanRIFFID kRiffId3Upper = RiffId("ID3 ");

class TzanRIFFFileID3Chunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void LoadChunkData(TStream& AStream) override;
};

const TzanChunkFileChunkClass& RIFFFileID3ChunkClass();

}  // namespace zan
