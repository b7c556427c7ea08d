/*
 * Turns cover pictures found in audio tags into TzanAudioPicture nodes and picks the one kept as
 * the file's preview. Each loader checks its lengths against the bytes left, charges the node's
 * budget, then copies the picture into the node's thumbnail stream and rewinds it to 0.
 * LoadVorbisComments scans comment entries, base64-decodes the picture ones with DecodeBase64 and
 * passes the bytes to LoadPictureBlock or LoadBarePicture. A picture that fails is dropped, but an
 * exhausted work allowance is passed on. ChooseCover frees every thumbnail but the chosen one, so
 * it runs after all pictures are added.
 */
#include "audio/audio_picture.h"

#include <algorithm>
#include <cstring>

#include "meta/budget.h"

namespace zan {

namespace {

class TzanAudioPictureClass : public TSegmentClassOf<TzanAudioPicture> {
 public:
  const char* ClassName() const override { return "TzanAudioPicture"; }
};
// The one class object: GetClass returns it and LoadVorbisComments creates nodes through it.
const TzanAudioPictureClass kAudioPictureClass;

// A 32-bit length read from the stream, refused when more than what remains
// before AEnd (the stream's end when negative).
uint32_t CheckedLength(TStream& AStream, bool ABigEndian, int64_t AEnd = -1) {
  const uint32_t n = ABigEndian ? AStream.ReadU32BE() : AStream.ReadU32LE();
  // Example: with AEnd 100 and the position at 60, 40 bytes remain, so a length of 41 throws.
  const int64_t left = AEnd < 0 ? AStream.Remaining() : AEnd - AStream.Position();
  if (int64_t(n) > left) throw EReadError("Length beyond its block");
  return n;
}

std::string ReadText(TStream& AStream, uint32_t ACount) {
  std::string text(ACount, '\0');
  if (ACount > 0) AStream.ReadBuffer(text.data(), ACount);
  return text;
}

// Maps a standard base64 character to its 6-bit value; '=' and every other byte give -1, which
// DecodeBase64 takes as text that is not base64.
int8_t Base64Value(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return int8_t(c - 'A');
  if (c >= 'a' && c <= 'z') return int8_t(c - 'a' + 26);
  if (c >= '0' && c <= '9') return int8_t(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Only ASCII a-z in the text is upper-cased, so AKey must be written in capitals; a length
// mismatch fails before any byte is compared.
bool SameKey(const uint8_t* AText, size_t ACount, const char* AKey) {
  const size_t n = std::strlen(AKey);
  if (ACount != n) return false;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = AText[i];
    if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
    if (c != uint8_t(AKey[i])) return false;
  }
  return true;
}

// Whether the picture's bytes are a kind the decoders know.
bool KnownPicture(const TzanMetaObject& ANode) {
  if (!ANode.HasOwnThumbnail()) return false;
  TzanMemoryStream& bytes = *ANode.FThumbnailStream;
  // The type check reads through a separate view over the thumbnail's memory.
  TReadOnlyMemoryStream view(bytes.Memory(), static_cast<size_t>(bytes.Size()));
  const std::string kind = GetGraphicFileType(view);
  // An empty kind or "dat" counts as unknown, so ChooseCover never shows such bytes.
  return !kind.empty() && kind != "dat";
}

}  // namespace

const TzanMetaFileSegmentClass& AudioPictureClass() { return kAudioPictureClass; }
const TzanMetaFileSegmentClass& TzanAudioPicture::GetClass() const { return kAudioPictureClass; }

std::string TzanAudioPicture::GetValue() const {
  return "type " + std::to_string(FPictureType) + ", " + (FMIMEType.empty() ? "?" : FMIMEType) + ", " +
         std::to_string(FWidth) + "x" + std::to_string(FHeight) + ", " + std::to_string(FLength) + " bytes";
}

void TzanAudioPicture::LoadPictureBlock(TStream& AStream, int64_t AEnd) {
  if (AEnd < 0) AEnd = AStream.Position() + AStream.Remaining();
  // The fixed part is eight 32-bit fields: type, two text lengths, four size fields and the
  // picture length.
  if (AEnd - AStream.Position() < 32) throw EReadError("Picture block too short");
  FPictureType = AStream.ReadU32BE();
  // The MIME text must leave 24 bytes for the description length and the five fields after it, and
  // the description must leave 20 for the last five; a 40-byte block allows a MIME text of at most
  // 8 bytes.
  FMIMEType = ReadText(AStream, CheckedLength(AStream, true, AEnd - 24));
  FDescription = ReadText(AStream, CheckedLength(AStream, true, AEnd - 20));
  FWidth = AStream.ReadU32BE();
  FHeight = AStream.ReadU32BE();
  AStream.ReadU32BE();  // depth
  AStream.ReadU32BE();  // colours of an indexed picture
  // Checked against the block's true end, so bytes after the picture are allowed and left unread.
  FLength = CheckedLength(AStream, true, AEnd);
  if (Budget() != nullptr) Budget()->ChargeWork(FLength);
  TzanMemoryStream& thumb = ReserveThumbnail(FLength);
  thumb.CopyFrom(AStream, FLength);
  thumb.SetPosition(0);
}

void TzanAudioPicture::LoadWMPicture(TStream& AStream, int64_t AEnd) {
  // The picture size comes before the texts but is checked only once both texts are passed,
  // against what then remains.
  FPictureType = AStream.ReadU8();
  const uint32_t length = AStream.ReadU32LE();
  // The two texts: ASCII is all a MIME type needs; the description is
  // passed over.
  for (std::string* text : {&FMIMEType, static_cast<std::string*>(nullptr)}) {
    for (;;) {
      // A text without its zero unit throws here instead of reading past the attribute.
      if (AStream.Position() + 2 > AEnd) throw EReadError("Text beyond its attribute");
      const uint16_t unit = AStream.ReadU16LE();
      if (unit == 0) break;
      // The MIME type keeps at most 255 characters, units of 0x80 and up stored as '?'; with the
      // null target the description's units are dropped.
      if (text != nullptr && text->size() < 255) text->push_back(unit < 0x80 ? char(unit) : '?');
    }
  }
  if (int64_t(length) > AEnd - AStream.Position()) throw EReadError("Picture beyond its attribute");
  FLength = length;
  if (Budget() != nullptr) Budget()->ChargeWork(FLength);
  TzanMemoryStream& thumb = ReserveThumbnail(FLength);
  thumb.CopyFrom(AStream, FLength);
  thumb.SetPosition(0);
}

void TzanAudioPicture::LoadBarePicture(TStream& AStream, int64_t count, const std::string& AMIMEType) {
  FPictureType = kUntypedPicture;
  FMIMEType = AMIMEType;
  FLength = count;
  if (count > AStream.Remaining()) throw EReadError("Picture beyond its comment");
  if (Budget() != nullptr) Budget()->ChargeWork(count);
  TzanMemoryStream& thumb = ReserveThumbnail(count);
  thumb.CopyFrom(AStream, count);
  thumb.SetPosition(0);
}

void TzanAudioPicture::LoadPictureBytes(TStream& AStream, int64_t count) {
  if (count < 0 || count > AStream.Remaining()) throw EReadError("Picture beyond its item");
  FLength = count;
  if (Budget() != nullptr) Budget()->ChargeWork(count);
  TzanMemoryStream& thumb = ReserveThumbnail(count);
  thumb.CopyFrom(AStream, count);
  thumb.SetPosition(0);
}

bool DecodeBase64(const uint8_t* AText, size_t ACount, TzanMemoryStream& ATarget, TzanBudget* ABudget) {
  ATarget.Clear();
  if (ABudget != nullptr) ABudget->ChargeWork(int64_t(ACount));
  // Padding only at the end, at most two characters.
  size_t end = ACount;
  // Example: "TWE=" leaves end 3; a third '=' stays and later fails as a character outside the
  // alphabet.
  for (int pad = 0; pad < 2 && end > 0 && AText[end - 1] == '='; ++pad) --end;
  // One leftover character holds only 6 bits, less than a byte, so no base64 text ends that way.
  if ((end & 3) == 1) return false;
  ATarget.Reserve(int64_t(end / 4 * 3 + 2));
  // Each group of 4 characters gives 3 bytes and a tail of 2 or 3 gives 1 or 2: "TWE" gives 0*3+2
  // = 2 bytes.
  ATarget.SetSize(int64_t(end / 4 * 3 + ((end & 3) == 0 ? 0 : (end & 3) - 1)));
  uint8_t* out = static_cast<uint8_t*>(ATarget.Memory());
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < end; ++i) {
    const int8_t v = Base64Value(AText[i]);
    if (v < 0) {
      ATarget.Clear();
      return false;
    }
    // Only the low held+8 bits matter, so bits shifted out of the top are never needed; the bits
    // under 8 left at the end are padding and are dropped.
    bits = (bits << 6) | uint32_t(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      *out++ = uint8_t(bits >> held);
    }
  }
  ATarget.SetPosition(0);
  return true;
}

void ChooseCover(TzanMetaObject& AFile, bool AFrontFirst, int32_t AFirst, int32_t ACount) {
  TzanMetaObject* chosen = nullptr;
  // A negative ACount takes every item to the end; otherwise the window is clipped to the item
  // count.
  const int32_t end = ACount < 0 ? AFile.ItemCount() : std::min(AFile.ItemCount(), AFirst + ACount);
  // The lowest rank wins (front covers first when AFrontFirst, then the
  // picture's priority); ties go to the picture met first.
  int64_t chosenRank = 0;
  for (int32_t i = std::max(AFirst, 0); i < end; ++i) {
    auto* picture = dynamic_cast<TzanAudioPicture*>(AFile.Items(i));
    if (picture == nullptr || !KnownPicture(*picture)) continue;
    // Example with AFrontFirst: a front cover of priority 1 ranks 1 and any other type of priority
    // 0 ranks 4294967296, so the front cover wins; without AFrontFirst only priority counts.
    const int64_t rank =
        (AFrontFirst && picture->FPictureType != kFrontCover ? int64_t(1) << 32 : 0) + int64_t(picture->FPriority);
    if (chosen == nullptr || rank < chosenRank) {
      chosen = picture;
      chosenRank = rank;
    }
  }
  // Items outside the window lose their thumbnails too; with no known picture every thumbnail is
  // cleared.
  for (int32_t i = 0; i < AFile.ItemCount(); ++i)
    if (AFile.Items(i) != chosen) AFile.Items(i)->ClearThumbnail();
}

void LoadVorbisComments(TStream& AStream, TzanMetaObject& AOwner) {
  TzanBudget* budget = AOwner.Budget();
  AStream.Skip(CheckedLength(AStream, false));  // vendor
  const uint32_t count = AStream.ReadU32LE();
  std::string coverArtMIME;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = CheckedLength(AStream, false);
    if (budget != nullptr) budget->ChargeWork(4);
    // Only the key is read of comments that hold no picture.
    uint8_t head[32];
    // 32 bytes hold the longest key, METADATA_BLOCK_PICTURE, and its '='; a longer key finds no
    // '=' and is skipped.
    const auto headCount = static_cast<uint32_t>(std::min<uint32_t>(length, sizeof head));
    AStream.ReadBuffer(head, headCount);
    const auto* eq = static_cast<const uint8_t*>(std::memchr(head, '=', headCount));
    if (eq == nullptr) {
      AStream.Skip(length - headCount);
      continue;
    }
    const size_t keyLength = size_t(eq - head);
    const bool block = SameKey(head, keyLength, "METADATA_BLOCK_PICTURE");
    const bool bare = SameKey(head, keyLength, "COVERART");
    // The length check in SameKey keeps COVERART from matching COVERARTMIME.
    const bool mime = SameKey(head, keyLength, "COVERARTMIME");
    if (!block && !bare && !mime) {
      AStream.Skip(length - headCount);
      continue;
    }
    const uint32_t valueLength = length - uint32_t(keyLength + 1);
    // Moves back to the byte after '='. Example: length 100 with key COVERART: 32 bytes were read,
    // the stream moves back 32-9 = 23 and valueLength is 91.
    AStream.Skip(-int64_t(headCount - keyLength - 1));
    if (mime) {
      // Only a COVERART entry after this one takes the MIME type; text past 255 bytes is skipped.
      coverArtMIME = ReadText(AStream, std::min<uint32_t>(valueLength, 255));
      AStream.Skip(valueLength - std::min<uint32_t>(valueLength, 255));
      continue;
    }
    // The text is held while it is decoded; a picture that does not fit
    // the budget is passed over.
    const int64_t entryEnd = AStream.Position() + valueLength;
    TzanAudioPicture* picture = nullptr;
    try {
      TzanMemoryStream decoded;
      decoded.SetBudget(budget);
      {
        // The inner scope frees the text and ends its charge before the picture copies the decoded
        // bytes.
        const TzanBudgetCharge held(budget, valueLength);
        std::vector<uint8_t> text(valueLength);
        AStream.ReadBuffer(text.data(), valueLength);
        // The value was read in full, so skipping leaves the stream at the next entry.
        if (!DecodeBase64(text.data(), text.size(), decoded, budget)) continue;
      }
      picture = static_cast<TzanAudioPicture*>(kAudioPictureClass.Create(&AOwner));
      if (block) {
        picture->LoadPictureBlock(decoded);
      } else {
        picture->LoadBarePicture(decoded, decoded.Size(), coverArtMIME);
      }
    } catch (const EzanWorkExhausted&) {
      // A spent work allowance ends all reading, so unlike other errors it is passed on.
      throw;
    } catch (const Exception&) {
      // A block that lies about a length, or a picture beyond the budget:
      // that picture is left out.
      if (picture != nullptr) TzanMetaObject::Free(picture);
      // The failed load may have stopped anywhere inside the value, so the position is set to the
      // next entry.
      AStream.SetPosition(entryEnd);
    }
  }
}

}  // namespace zan
