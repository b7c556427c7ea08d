// Cover pictures of audio files. FLAC keeps them in PICTURE metadata blocks;
// Ogg streams keep the same block, base64-coded, in a comment
// (METADATA_BLOCK_PICTURE), or the bare picture file base64-coded in the
// older COVERART comment. Each picture found becomes a node; once the file is
// read, the one shown keeps its bytes as the file's preview: the first front
// cover (picture type 3) whose bytes are a picture we know, else the first
// other such picture, in file order. Audio covers are never enlarged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// The picture type of a front cover.
inline constexpr uint32_t kFrontCover = 3;
// What COVERART pictures, which record no type, are counted as.
inline constexpr uint32_t kUntypedPicture = 0;

// One cover picture: its description and, while the file is read, its
// bytes as the node's thumbnail stream.
class TzanAudioPicture : public TzanMetaFileSegment {
 public:
  using TzanMetaFileSegment::TzanMetaFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Picture"; }
  // "type 3, image/png, 16x16, 85 bytes".
  std::string GetValue() const override;

  // Reads a FLAC picture block's body (from the stream's position to AEnd,
  // the stream's end when negative): type, MIME type, description, size,
  // depth, colours, then the picture's bytes, kept as the node's thumbnail.
  // Every length is checked against what remains of the block; raises
  // EReadError when one lies.
  void LoadPictureBlock(TStream& AStream, int64_t AEnd = -1);
  // Reads a WM/Picture attribute's value (from the stream's position to
  // AEnd): picture type, a 32-bit size, the MIME type and description
  // (UTF-16 texts ending with a zero unit), then the picture, kept as the
  // node's thumbnail. Raises EReadError when a length lies.
  void LoadWMPicture(TStream& AStream, int64_t AEnd);
  // Keeps a bare picture file of `count` bytes from the stream (COVERART).
  void LoadBarePicture(TStream& AStream, int64_t count, const std::string& AMIMEType);

  uint32_t FPictureType = 0;
  std::string FMIMEType;
  std::string FDescription;
  uint32_t FWidth = 0, FHeight = 0;
  int64_t FLength = 0;
};

// Decodes base64 text (standard alphabet; '=' padding optional; no other
// characters) into ATarget, whose budget is charged for the bytes before
// they are written; work is charged to ABudget. False when the text is not
// base64 (ATarget is then empty).
bool DecodeBase64(const uint8_t* AText, size_t ACount, TzanMemoryStream& ATarget, TzanBudget* ABudget);

// Keeps the thumbnail of the picture to show among AFile's pictures (see
// above) and frees the others' bytes.
void ChooseCover(TzanMetaFile& AFile);

// Reads Vorbis comments (vendor, count, then "NAME=value" entries, lengths
// little-endian) from the stream to its end and adds a picture node to
// AOwner for each METADATA_BLOCK_PICTURE and COVERART comment (COVERART
// takes the MIME type of a COVERARTMIME comment that comes before it). A
// picture whose text is not base64 or whose block lies is left out; a
// count or length that runs past the end stops the reading (EReadError).
void LoadVorbisComments(TStream& AStream, TzanMetaObject& AOwner);

const TzanMetaFileSegmentClass& AudioPictureClass();

// Registers the FLAC, Ogg and ASF file classes.
void RegisterAudioUnit();

}  // namespace zan
