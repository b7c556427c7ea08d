// Files whose covers sit in an APEv2 tag at their end: Monkey's Audio,
// WavPack and Musepack files, and MP3 files that keep one beside (or
// instead of) the ID3v2 tag at their start.
#include <cstring>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/hooks.h"

namespace zan {

namespace {

template <class File>
class TzanApeClassOf : public TFileClassOf<File> {
 public:
  TzanApeClassOf(const char* AName, const char* AType, const char* ASignature)
      : FName(AName), FType(AType), FSignature(ASignature) {}
  const char* ClassName() const override { return FName; }
  std::string GetFileType() const override { return FType; }
  std::string GetSignature() const override { return FSignature; }

 private:
  const char* FName;
  const char* FType;
  const char* FSignature;
};

const TzanApeClassOf<TzanApeTaggedFile> kApeFileClass("TzanApeFile", "APE", "MAC ");
const TzanApeClassOf<TzanWavPackFile> kWavPackFileClass("TzanWavPackFile", "WavPack", "wvpk");

// Musepack: "MPCK" (stream version 8) or "MP+" (version 7).
class TzanMusepackFileClass : public TFileClassOf<TzanMusepackFile> {
 public:
  const char* ClassName() const override { return "TzanMusepackFile"; }
  std::string GetFileType() const override { return "Musepack"; }
  std::string GetSignature() const override { return "MPCK"; }
  std::string GetDetectString() const override {
    return SignatureToDetectString(0, "MPCK") + "|" + SignatureToDetectString(0, "MP+");
  }
  bool IsFile(TStream& AStream) const override {
    char b[4];
    if (AStream.Read(b, 4) != 4) return false;
    return std::memcmp(b, "MPCK", 4) == 0 || std::memcmp(b, "MP+", 3) == 0;
  }
};
const TzanMusepackFileClass kMusepackFileClass;

// MP3: an ID3v2 tag or an MPEG audio frame's sync bits first, and an APEv2
// tag with a cover at the end. Its detect term is the ID3 tag's.
class TzanMp3ApeFileClass : public TFileClassOf<TzanMp3ApeFile> {
 public:
  const char* ClassName() const override { return "TzanMp3ApeFile"; }
  std::string GetFileType() const override { return "MP3"; }
  std::string GetSignature() const override { return "ID3"; }
  bool IsFile(TStream& AStream) const override {
    uint8_t b[3];
    if (AStream.Read(b, 3) != 3) return false;
    const bool id3 = std::memcmp(b, "ID3", 3) == 0;
    const bool sync = b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
    return (id3 || sync) && HasApeCover(AStream, nullptr);
  }
};
const TzanMp3ApeFileClass kMp3ApeFileClass;

}  // namespace

const TzanMetaFileClass& ApeFileClass() { return kApeFileClass; }
const TzanMetaFileClass& WavPackFileClass() { return kWavPackFileClass; }
const TzanMetaFileClass& MusepackFileClass() { return kMusepackFileClass; }
const TzanMetaFileClass& Mp3ApeFileClass() { return kMp3ApeFileClass; }
const TzanMetaFileClass& TzanApeTaggedFile::GetClass() const { return kApeFileClass; }
const TzanMetaFileClass& TzanWavPackFile::GetClass() const { return kWavPackFileClass; }
const TzanMetaFileClass& TzanMusepackFile::GetClass() const { return kMusepackFileClass; }
const TzanMetaFileClass& TzanMp3ApeFile::GetClass() const { return kMp3ApeFileClass; }

void TzanApeTaggedFile::DoLoadFromStream(TStream& AStream) {
  try {
    LoadApeTagPictures(AStream, *this);
  } catch (const Exception&) {
    // The pictures read before the damage, or before the budget ran out,
    // are kept.
  }
  ChooseCover(*this);
}

void TzanMp3ApeFile::DoLoadFromStream(TStream& AStream) {
  int version = 0;
  int32_t id3Pictures = 0;
  try {
    AStream.SetPosition(0);
    version = LoadID3Pictures(AStream, *this);
    id3Pictures = ItemCount();
    LoadApeTagPictures(AStream, *this);
  } catch (const Exception&) {
    // What was read before the damage is kept.
  }
  if (CurrentParseOptions().frontCoverFirst || id3Pictures == 0) {
    ChooseCover(*this);
  } else {
    // As the audio-tag source shows the ID3v2 tag: a version 3 or 4 tag's
    // first picture, a version 2.2 tag's front cover first.
    ChooseCover(*this, version == 2, 0, id3Pictures);
  }
}

}  // namespace zan
