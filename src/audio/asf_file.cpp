#include <cstring>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/budget.h"

namespace zan {

namespace {

// Object GUIDs as they are stored (the first three fields little-endian).
using TGuid = uint8_t[16];
const TGuid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                             0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const TGuid kExtendedContentDescription = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                           0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
const TGuid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const TGuid kMetadataLibrary = {0x94, 0x1C, 0x23, 0x44, 0x98, 0x94, 0xD1, 0x49,
                                0xA1, 0x41, 0x1D, 0x13, 0x4E, 0x45, 0x70, 0x54};

// "WM/Picture" in UTF-16LE, with and without its terminating zero unit.
constexpr char kPictureName[] = "W\0M\0/\0P\0i\0c\0t\0u\0r\0e\0";
constexpr size_t kPictureNameBytes = sizeof kPictureName - 1;

constexpr uint16_t kBinaryValue = 1;

class TzanAsfFileClass : public TFileClassOf<TzanAsfFile> {
 public:
  const char* ClassName() const override { return "TzanAsfFile"; }
  std::string GetFileType() const override { return "ASF"; }
  std::string GetSignature() const override { return std::string(reinterpret_cast<const char*>(kHeaderObject), 16); }
};
const TzanAsfFileClass kAsfFileClass;

// Whether the attribute name (its bytes, at the stream's position) is
// WM/Picture; the position is left after the name.
bool IsPictureName(TStream& AStream, uint32_t ALength) {
  if (ALength != kPictureNameBytes && ALength != kPictureNameBytes + 2) {
    AStream.Skip(ALength);
    return false;
  }
  char name[kPictureNameBytes + 2] = {};
  AStream.ReadBuffer(name, ALength);
  return std::memcmp(name, kPictureName, kPictureNameBytes) == 0 &&
         (ALength == kPictureNameBytes || (name[kPictureNameBytes] == 0 && name[kPictureNameBytes + 1] == 0));
}

class TAsfReader {
 public:
  TAsfReader(TzanMetaFile& AFile, TStream& AStream) : FFile(AFile), FStream(AStream) {}

  // The objects from the stream's position to AEnd; nested once, for the
  // header extension.
  void Objects(int64_t AEnd, bool AInExtension) {
    while (AEnd - FStream.Position() >= 24) {
      Charge(24);
      uint8_t guid[16];
      FStream.ReadBuffer(guid, 16);
      const uint64_t size = uint64_t(FStream.ReadU32LE()) | (uint64_t(FStream.ReadU32LE()) << 32);
      const int64_t start = FStream.Position() - 24;
      if (size < 24 || size > uint64_t(AEnd - start)) return;
      const int64_t end = start + int64_t(size);
      if (!AInExtension && std::memcmp(guid, kExtendedContentDescription, 16) == 0) {
        ContentDescriptors(end);
      } else if (!AInExtension && std::memcmp(guid, kHeaderExtension, 16) == 0 && end - FStream.Position() >= 22) {
        FStream.Skip(18);  // a reserved GUID and a reserved field
        const uint32_t dataSize = FStream.ReadU32LE();
        if (dataSize <= uint64_t(end - FStream.Position())) Objects(FStream.Position() + dataSize, true);
      } else if (AInExtension && std::memcmp(guid, kMetadataLibrary, 16) == 0) {
        LibraryRecords(end);
      }
      FStream.SetPosition(end);
    }
  }

 private:
  void Charge(int64_t AUnits) {
    if (FFile.Budget() != nullptr) FFile.Budget()->ChargeWork(AUnits);
  }

  // Name length, name, value type, value length (16 bits), value.
  void ContentDescriptors(int64_t AEnd) {
    if (AEnd - FStream.Position() < 2) return;
    const uint16_t count = FStream.ReadU16LE();
    for (uint16_t i = 0; i < count && AEnd - FStream.Position() >= 2; ++i) {
      Charge(6);
      const uint16_t nameLength = FStream.ReadU16LE();
      if (int64_t(nameLength) + 4 > AEnd - FStream.Position()) return;
      const bool picture = IsPictureName(FStream, nameLength);
      const uint16_t type = FStream.ReadU16LE();
      const uint16_t valueLength = FStream.ReadU16LE();
      if (int64_t(valueLength) > AEnd - FStream.Position()) return;
      Attribute(picture && type == kBinaryValue, FStream.Position() + valueLength);
    }
  }

  // Language, stream, name length, value type, value length (32 bits),
  // name, value.
  void LibraryRecords(int64_t AEnd) {
    if (AEnd - FStream.Position() < 2) return;
    const uint16_t count = FStream.ReadU16LE();
    for (uint16_t i = 0; i < count && AEnd - FStream.Position() >= 12; ++i) {
      Charge(12);
      FStream.Skip(4);
      const uint16_t nameLength = FStream.ReadU16LE();
      const uint16_t type = FStream.ReadU16LE();
      const uint32_t valueLength = FStream.ReadU32LE();
      if (int64_t(nameLength) + int64_t(valueLength) > AEnd - FStream.Position()) return;
      const bool picture = IsPictureName(FStream, nameLength);
      Attribute(picture && type == kBinaryValue, FStream.Position() + valueLength);
    }
  }

  // A WM/Picture value becomes a picture node; the stream goes to AEnd.
  void Attribute(bool APicture, int64_t AEnd) {
    if (APicture) {
      Charge(AEnd - FStream.Position());
      TzanAudioPicture* picture = nullptr;
      try {
        picture = static_cast<TzanAudioPicture*>(AudioPictureClass().Create(&FFile));
        picture->FStreamOffset = FStream.Position();
        picture->LoadWMPicture(FStream, AEnd);
      } catch (const EzanWorkExhausted&) {
        throw;
      } catch (const Exception&) {
        // A value that lies about a length, or a picture beyond the budget.
        if (picture != nullptr) TzanMetaObject::Free(picture);
      }
    }
    FStream.SetPosition(AEnd);
  }

  TzanMetaFile& FFile;
  TStream& FStream;
};

}  // namespace

const TzanMetaFileClass& AsfFileClass() { return kAsfFileClass; }
const TzanMetaFileClass& TzanAsfFile::GetClass() const { return kAsfFileClass; }

void TzanAsfFile::DoLoadFromStream(TStream& AStream) {
  try {
    // The header object: GUID, size, object count, two reserved bytes,
    // then its objects.
    uint8_t guid[16];
    AStream.ReadBuffer(guid, 16);
    if (std::memcmp(guid, kHeaderObject, 16) != 0) throw EzanMetaException("Not an ASF file");
    const uint64_t size = uint64_t(AStream.ReadU32LE()) | (uint64_t(AStream.ReadU32LE()) << 32);
    AStream.Skip(6);
    const int64_t end = size > uint64_t(AStream.Position() + AStream.Remaining())
                            ? AStream.Position() + AStream.Remaining()
                            : int64_t(size);
    TAsfReader(*this, AStream).Objects(end, false);
  } catch (const Exception&) {
    // The pictures read before a damaged object, or before the budget ran
    // out, are kept.
  }
  ChooseCover(*this);
}

}  // namespace zan
