// AIFF and DSF files, whose covers are the attached pictures of an ID3v2
// tag that they keep in a chunk (AIFF) or at the offset their header names
// (DSF).
#include <algorithm>
#include <cstring>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/budget.h"
#include "meta/utils.h"

namespace zan {

namespace {

class TzanAiffFileClass : public TFileClassOf<TzanAiffFile> {
 public:
  const char* ClassName() const override { return "TzanAiffFile"; }
  std::string GetFileType() const override { return "AIFF"; }
  std::string GetSignature() const override { return "FORM"; }
  bool IsFile(TStream& AStream) const override {
    char b[12];
    return AStream.Read(b, 12) == 12 && std::memcmp(b, "FORM", 4) == 0 &&
           (std::memcmp(b + 8, "AIFF", 4) == 0 || std::memcmp(b + 8, "AIFC", 4) == 0);
  }
};
const TzanAiffFileClass kAiffFileClass;

class TzanDsfFileClass : public TFileClassOf<TzanDsfFile> {
 public:
  const char* ClassName() const override { return "TzanDsfFile"; }
  std::string GetFileType() const override { return "DSF"; }
  std::string GetSignature() const override { return "DSD "; }
};
const TzanDsfFileClass kDsfFileClass;

}  // namespace

const TzanMetaFileClass& AiffFileClass() { return kAiffFileClass; }
const TzanMetaFileClass& TzanAiffFile::GetClass() const { return kAiffFileClass; }
const TzanMetaFileClass& DsfFileClass() { return kDsfFileClass; }
const TzanMetaFileClass& TzanDsfFile::GetClass() const { return kDsfFileClass; }

void TzanAiffFile::DoLoadFromStream(TStream& AStream) {
  try {
    char head[12];
    AStream.ReadBuffer(head, 12);
    if (std::memcmp(head, "FORM", 4) != 0) throw EzanMetaException("Not an AIFF file");
    const int64_t formSize = GetU32BE(reinterpret_cast<const uint8_t*>(head + 4));
    // The chunks end where the form says, or where the file does.
    const int64_t end = std::min<int64_t>(8 + formSize, AStream.Position() + AStream.Remaining());
    while (end - AStream.Position() >= 8) {
      if (Budget() != nullptr) Budget()->ChargeWork(TzanBudget::kStepWork);
      char id[4];
      AStream.ReadBuffer(id, 4);
      const int64_t size = AStream.ReadU32BE();
      const int64_t body = AStream.Position();
      // A chunk that claims more than the form holds ends the walk.
      if (size > end - body) break;
      if (std::memcmp(id, "ID3 ", 4) == 0 || std::memcmp(id, "id3 ", 4) == 0) {
        LoadID3Pictures(AStream, *this, body + size);
      }
      AStream.SetPosition(body + size + (size & 1));
    }
  } catch (const Exception&) {
    // The pictures read before a damaged chunk, or before the budget ran
    // out, are kept.
  }
  ChooseCover(*this);
}

void TzanDsfFile::DoLoadFromStream(TStream& AStream) {
  try {
    // "DSD ", the chunk's size (28), the file's size, then the offset of
    // the ID3v2 tag (0 when there is none), all 64-bit little-endian.
    uint8_t head[28];
    AStream.ReadBuffer(head, 28);
    if (std::memcmp(head, "DSD ", 4) != 0) throw EzanMetaException("Not a DSF file");
    uint64_t pointer = 0;
    for (int i = 7; i >= 0; --i) pointer = (pointer << 8) | head[20 + i];
    const int64_t fileEnd = AStream.Position() + AStream.Remaining();
    if (pointer >= 28 && pointer < uint64_t(fileEnd)) {
      AStream.SetPosition(int64_t(pointer));
      LoadID3Pictures(AStream, *this, fileEnd);
    }
  } catch (const Exception&) {
    // The pictures read before the damage are kept.
  }
  ChooseCover(*this);
}

}  // namespace zan
