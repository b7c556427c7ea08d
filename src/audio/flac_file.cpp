#include <cstring>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/budget.h"

namespace zan {

namespace {

constexpr uint8_t kPictureBlock = 6;

// How far an ID3v2 tag at the stream's position reaches (header, body and
// footer), or 0 when there is none. The position is restored.
int64_t ID3v2Length(TStream& AStream) {
  PositionGuard guard(AStream);
  uint8_t h[10];
  if (AStream.Read(h, 10) != 10 || std::memcmp(h, "ID3", 3) != 0) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const int64_t body = (int64_t(h[6]) << 21) | (int64_t(h[7]) << 14) | (int64_t(h[8]) << 7) | h[9];
  return 10 + body + ((h[5] & 0x10) != 0 ? 10 : 0);
}

class TzanFlacFileClass : public TFileClassOf<TzanFlacFile> {
 public:
  const char* ClassName() const override { return "TzanFlacFile"; }
  std::string GetFileType() const override { return "FLAC"; }
  std::string GetSignature() const override { return "fLaC"; }
  bool IsFile(TStream& AStream) const override {
    AStream.Skip(ID3v2Length(AStream));
    char b[4];
    return AStream.Read(b, 4) == 4 && std::memcmp(b, "fLaC", 4) == 0;
  }
};
const TzanFlacFileClass kFlacFileClass;

}  // namespace

const TzanMetaFileClass& FlacFileClass() { return kFlacFileClass; }
const TzanMetaFileClass& TzanFlacFile::GetClass() const { return kFlacFileClass; }

void TzanFlacFile::DoLoadFromStream(TStream& AStream) {
  try {
    AStream.Skip(ID3v2Length(AStream));
    char sign[4];
    AStream.ReadBuffer(sign, 4);
    if (std::memcmp(sign, "fLaC", 4) != 0) throw EzanMetaException("Not a FLAC file");
    for (bool last = false; !last;) {
      if (Budget() != nullptr) Budget()->ChargeWork(4);
      uint8_t h[4];
      AStream.ReadBuffer(h, 4);
      last = (h[0] & 0x80) != 0;
      const int64_t length = (int64_t(h[1]) << 16) | (int64_t(h[2]) << 8) | h[3];
      // A block that claims more than the file holds ends the reading.
      if (length > AStream.Remaining()) break;
      const int64_t end = AStream.Position() + length;
      if ((h[0] & 0x7F) == kPictureBlock) {
        auto* picture = static_cast<TzanAudioPicture*>(AudioPictureClass().Create(this));
        picture->FStreamOffset = AStream.Position();
        try {
          picture->LoadPictureBlock(AStream, end);
        } catch (const EzanWorkExhausted&) {
          throw;
        } catch (const Exception&) {
          // A block that lies about one of its lengths: left out.
          TzanMetaObject::Free(picture);
        }
      }
      AStream.SetPosition(end);
    }
  } catch (const Exception&) {
    // The pictures read before a damaged or cut block, or before the budget
    // ran out, are kept.
  }
  ChooseCover(*this);
}

}  // namespace zan
