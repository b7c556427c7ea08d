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
  // Keeps `count` bytes from the stream as the picture (raises EReadError
  // when fewer remain); the type and MIME type are the caller's.
  void LoadPictureBytes(TStream& AStream, int64_t count);

  uint32_t FPictureType = 0;
  std::string FMIMEType;
  std::string FDescription;
  uint32_t FWidth = 0, FHeight = 0;
  int64_t FLength = 0;
  // Among pictures of the same rank (front covers, or the others), a lower
  // value is shown first (Matroska's cover.* before small_cover.*).
  int32_t FPriority = 0;
};

// Decodes base64 text (standard alphabet; '=' padding optional; no other
// characters) into ATarget, whose budget is charged for the bytes before
// they are written; work is charged to ABudget. False when the text is not
// base64 (ATarget is then empty).
bool DecodeBase64(const uint8_t* AText, size_t ACount, TzanMemoryStream& ATarget, TzanBudget* ABudget);

// Keeps the thumbnail of the picture to show among AOwner's picture
// children (see above) and frees the others' bytes. With AFrontFirst false
// the first known picture is shown whatever its type. Only the children
// from AFirst on (ACount of them; all when negative) are candidates.
void ChooseCover(TzanMetaObject& AOwner, bool AFrontFirst = true, int32_t AFirst = 0, int32_t ACount = -1);

// Reads the ID3v2 tag at the stream's position through the ID3 unit (a tag
// that claims to reach past AEnd, when AEnd is not negative, is not read)
// and adds a picture node to
// AOwner for each attached picture: APIC frames of version 3 and 4 tags,
// and PIC frames of version 2.2 tags with the setting ID3v22Pictures. A tag
// that is damaged gives the pictures read before the damage. Returns the
// tag's major version (0 when there is no tag).
int LoadID3Pictures(TStream& AStream, TzanMetaObject& AOwner, int64_t AEnd = -1);

// APEv2 tags (at the end of MP3, APE, WavPack and Musepack files, before
// an ID3v1 trailer when there is one): the binary items "Cover Art (...)"
// (a file name, a zero byte, then the picture) become picture nodes of
// AOwner, their picture types named by the key ("Cover Art (Front)" is 3).
// Returns whether a tag was found.
bool LoadApeTagPictures(TStream& AStream, TzanMetaObject& AOwner);
// Whether the stream ends with an APEv2 tag that holds a cover item. The
// position is restored.
bool HasApeCover(TStream& AStream, TzanBudget* ABudget);

// Reads Vorbis comments (vendor, count, then "NAME=value" entries, lengths
// little-endian) from the stream to its end and adds a picture node to
// AOwner for each METADATA_BLOCK_PICTURE and COVERART comment (COVERART
// takes the MIME type of a COVERARTMIME comment that comes before it). A
// picture whose text is not base64 or whose block lies is left out; a
// count or length that runs past the end stops the reading (EReadError).
void LoadVorbisComments(TStream& AStream, TzanMetaObject& AOwner);

const TzanMetaFileSegmentClass& AudioPictureClass();

// Registers the audio file classes (see audio_files.h).
void RegisterAudioUnit();

}  // namespace zan
