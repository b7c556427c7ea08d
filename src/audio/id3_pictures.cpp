// The attached pictures of an ID3v2 tag kept in another container (a WAV
// or AIFF chunk, the metadata a DSF file points to, the start of an MP3
// file), read by the ID3 unit and made picture nodes.
#include <string>

#include "audio/audio_picture.h"
#include "id3/id3.h"
#include "meta/hooks.h"

namespace zan {

namespace {

std::string Ascii(const std::u16string& AText) {
  std::string out;
  for (char16_t c : AText) {
    if (out.size() >= 255) break;
    out.push_back(c < 0x80 ? char(c) : '?');
  }
  return out;
}

// A picture node holding the bytes of APicture; a picture beyond the budget
// is left out (the work allowance running out is passed on).
void AddPicture(TzanMetaObject& AOwner, uint32_t AType, const std::string& AMIMEType, TzanMemoryStream& APicture) {
  if (APicture.GetSize() == 0) return;
  TzanAudioPicture* picture = nullptr;
  try {
    picture = static_cast<TzanAudioPicture*>(AudioPictureClass().Create(&AOwner));
    picture->FPictureType = AType;
    picture->FMIMEType = AMIMEType;
    APicture.SetPosition(0);
    picture->LoadPictureBytes(APicture, APicture.GetSize());
  } catch (const EzanWorkExhausted&) {
    throw;
  } catch (const Exception&) {
    if (picture != nullptr) TzanMetaObject::Free(picture);
  }
}

}  // namespace

int LoadID3Pictures(TStream& AStream, TzanMetaObject& AOwner, int64_t AEnd) {
  if (!TzanID3v22Header::IsExist(AStream)) return 0;
  if (AEnd >= 0) {
    // A tag that claims more than its container holds is not read.
    PositionGuard guard(AStream);
    uint8_t h[10];
    if (AStream.Read(h, 10) != 10 || ((h[6] | h[7] | h[8] | h[9]) & 0x80) != 0) return 0;
    const int64_t body = (int64_t(h[6]) << 21) | (int64_t(h[7]) << 14) | (int64_t(h[8]) << 7) | h[9];
    if (body > AEnd - AStream.Position()) return 0;
  }
  int version = 0;
  // The tag's items are held only while the pictures are copied out.
  TzanID3 tag(AOwner.Budget());
  try {
    tag.LoadID32FromStream(AStream);
  } catch (const EzanWorkExhausted&) {
    throw;
  } catch (const Exception&) {
    // The frames read before the damage are used.
  }
  version = tag.MajorVersion();
  for (int32_t i = 0; i < tag.Count(); ++i) {
    if (auto* apic = dynamic_cast<TzanID3v23APICTag*>(tag.Items(i))) {
      AddPicture(AOwner, apic->FPictureType, Ascii(apic->FMIMEType), apic->FPicture);
    } else if (auto* pic = dynamic_cast<TzanID3v22PICTag*>(tag.Items(i)); pic != nullptr && CurrentParseOptions().id3v22Pictures) {
      AddPicture(AOwner, pic->FPictureType, pic->FImageFormat, pic->FPicture);
    }
  }
  return version;
}

}  // namespace zan
