#include <cstring>
#include <memory>
#include <vector>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/budget.h"

namespace zan {

namespace {

enum class TOggCodec { None, Vorbis, Opus, Flac };

// The codec whose identification header starts the packet.
TOggCodec CodecOf(const uint8_t* AData, size_t ACount) {
  if (ACount >= 7 && std::memcmp(AData, "\x01vorbis", 7) == 0) return TOggCodec::Vorbis;
  if (ACount >= 8 && std::memcmp(AData, "OpusHead", 8) == 0) return TOggCodec::Opus;
  if (ACount >= 5 && std::memcmp(AData, "\x7F" "FLAC", 5) == 0) return TOggCodec::Flac;
  return TOggCodec::None;
}

class TzanOggFileClass : public TFileClassOf<TzanOggFile> {
 public:
  const char* ClassName() const override { return "TzanOggFile"; }
  std::string GetFileType() const override { return "Ogg"; }
  std::string GetSignature() const override { return "OggS"; }
};
const TzanOggFileClass kOggFileClass;

// Reads the pictures of one header packet (index from 0, the
// identification header) of the stream.
class TOggHeaderReader {
 public:
  TOggHeaderReader(TzanMetaFile& AFile, TOggCodec ACodec) : FFile(AFile), FCodec(ACodec) {}

  // Whether every packet that may hold pictures has been read.
  bool Done() const { return FDone; }

  void Packet(int64_t AIndex, const uint8_t* AData, size_t ACount) {
    if (AIndex == 0) {
      // FLAC in Ogg: "\x7FFLAC", version (2 bytes), the count of header
      // packets after this one (0: unknown), "fLaC", the STREAMINFO block.
      if (FCodec == TOggCodec::Flac && ACount >= 9) FFlacHeaders = (int64_t(AData[7]) << 8) | AData[8];
      return;
    }
    TReadOnlyMemoryStream packet(AData, ACount);
    switch (FCodec) {
      case TOggCodec::Vorbis:
      case TOggCodec::Opus: {
        FDone = true;
        const char* magic = FCodec == TOggCodec::Vorbis ? "\x03vorbis" : "OpusTags";
        const size_t magicLength = std::strlen(magic);
        if (ACount < magicLength || std::memcmp(AData, magic, magicLength) != 0) return;
        packet.Skip(int64_t(magicLength));
        LoadVorbisComments(packet, FFile);
        return;
      }
      case TOggCodec::Flac: {
        // Each further header packet is one metadata block.
        if (ACount < 4) {
          FDone = true;
          return;
        }
        const uint8_t type = AData[0] & 0x7F;
        FDone = (AData[0] & 0x80) != 0 || (FFlacHeaders > 0 && AIndex >= FFlacHeaders);
        const int64_t length = (int64_t(AData[1]) << 16) | (int64_t(AData[2]) << 8) | AData[3];
        if (length > int64_t(ACount) - 4) return;
        packet.Skip(4);
        if (type == 6) {
          auto* picture = static_cast<TzanAudioPicture*>(AudioPictureClass().Create(&FFile));
          try {
            picture->LoadPictureBlock(packet, 4 + length);
          } catch (const EzanWorkExhausted&) {
            throw;
          } catch (const Exception&) {
            TzanMetaObject::Free(picture);
          }
        } else if (type == 4) {
          TReadOnlyMemoryStream comments(AData + 4, static_cast<size_t>(length));
          LoadVorbisComments(comments, FFile);
        }
        return;
      }
      case TOggCodec::None:
        FDone = true;
        return;
    }
  }

 private:
  TzanMetaFile& FFile;
  TOggCodec FCodec;
  int64_t FFlacHeaders = 0;
  bool FDone = false;
};

}  // namespace

const TzanMetaFileClass& OggFileClass() { return kOggFileClass; }
const TzanMetaFileClass& TzanOggFile::GetClass() const { return kOggFileClass; }

void TzanOggFile::DoLoadFromStream(TStream& AStream) {
  TzanBudget* budget = Budget();
  std::unique_ptr<TOggHeaderReader> reader;
  uint32_t serial = 0;
  // The packet being gathered, charged to the budget as it grows.
  TzanMemoryStream packet;
  packet.SetBudget(budget);
  int64_t index = 0;
  try {
    while (reader == nullptr || !reader->Done()) {
      uint8_t h[27];
      if (AStream.Read(h, 27) != 27 || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) break;
      const uint8_t flags = h[5];
      const uint32_t pageSerial = uint32_t(h[14]) | (uint32_t(h[15]) << 8) | (uint32_t(h[16]) << 16) |
                                  (uint32_t(h[17]) << 24);
      uint8_t lacing[255];
      AStream.ReadBuffer(lacing, h[26]);
      int64_t bodySize = 0;
      for (int i = 0; i < h[26]; ++i) bodySize += lacing[i];
      if (budget != nullptr) budget->ChargeWork(27 + h[26] + bodySize);
      if (bodySize > AStream.Remaining()) break;
      const int64_t next = AStream.Position() + bodySize;
      if (reader == nullptr) {
        // Streams begin with their identification pages, one packet each;
        // the first stream of a codec we know is read.
        if ((flags & 0x02) == 0) break;
        uint8_t id[8];
        const auto idCount = static_cast<size_t>(AStream.Read(id, std::min<int64_t>(bodySize, 8)));
        const TOggCodec codec = CodecOf(id, idCount);
        if (codec == TOggCodec::None) {
          AStream.SetPosition(next);
          continue;
        }
        reader = std::make_unique<TOggHeaderReader>(*this, codec);
        serial = pageSerial;
        AStream.SetPosition(next - bodySize);
      }
      if (pageSerial != serial) {
        AStream.SetPosition(next);
        continue;
      }
      for (int i = 0; i < h[26] && !reader->Done(); ++i) {
        packet.CopyFrom(AStream, lacing[i]);
        if (lacing[i] == 255) continue;
        // A lacing value below 255 ends the packet.
        reader->Packet(index++, packet.Memory(), static_cast<size_t>(packet.Size()));
        packet.Clear();
      }
      AStream.SetPosition(next);
    }
  } catch (const Exception&) {
    // The pictures read before a damaged page, or before the budget ran
    // out, are kept.
  }
  ChooseCover(*this);
}

}  // namespace zan
