// The maker note of a camera-block JUNK chunk ("mnrt" block): a Ricoh note
// whose offsets count from file offset 8, read from the block's copy.
#include <algorithm>
#include <cstring>

#include "chunk/riff_camera.h"
#include "exif/makernotes/recovery.h"

namespace zan {

namespace {

// The first "[Ric" in the data that is followed by at least 4 more bytes;
// -1 when there is none.
int64_t FindRicBlock(const TzanMemoryStream& AData) {
  const uint8_t* p = AData.Memory();
  const int64_t size = const_cast<TzanMemoryStream&>(AData).Size();
  static const uint8_t kRic[4] = {'[', 'R', 'i', 'c'};
  for (int64_t i = 0; i + 8 <= size; ++i)
    if (std::memcmp(p + i, kRic, 4) == 0) return i;
  return -1;
}

}  // namespace

TzanMetaObject* LoadRiconMakerNote(TzanRIFFFileJUNKRiconChunkMakerNoteBlock& ABlock, TzanMemoryStream& AData,
                                   int64_t ABodyOffset) {
  // The note is read, and may be searched and read again.
  ABlock.ChargeWork(TzanBudget::kStepWork + 2 * AData.Size());
  bool signed_ = false;
  for (int32_t i = 0; i < TzanRicohExif::GetSignatureCount() && !signed_; ++i) {
    try {
      const std::string signature = TzanRicohExif::GetSignature(i);
      signed_ = AData.Size() >= int64_t(signature.size()) &&
                std::memcmp(AData.Memory(), signature.data(), signature.size()) == 0;
    } catch (...) {
    }
  }
  if (!signed_) return nullptr;

  // Offsets count from file offset 8, which is position 8 - ABodyOffset of
  // the copy; the note's directory starts at position 8.
  auto* note = new TzanRicohExif(&ABlock);
  try {
    AData.SetPosition(8);
    note->LoadFromStream(AData, -ABodyOffset);
  } catch (...) {
  }
  // The "[Ric" block that tag 0x2001 names must be where its offset points;
  // when it is not, the note is read again with a base that puts the offset
  // on the first such block of the copy.
  try {
    TzanExifEntry* ric = note->IFDCount() > 0 ? note->GetIFD(0)->GetEntryByTag(0x2001, false) : nullptr;
    if (dynamic_cast<TzanRicohEntry*>(ric) != nullptr) {
      const int64_t o = ric->FOffset;
      if (o >= 1) {
        uint8_t got[4] = {};
        const int64_t at = o + 8 - ABodyOffset;
        bool there = false;
        if (at >= 0) {
          AData.SetPosition(at);
          there = AData.Read(got, 4) == 4 && std::memcmp(got, "[Ric", 4) == 0;
        }
        const int64_t found = there ? -1 : FindRicBlock(AData);
        if (found >= 0) {
          note->Clear();
          AData.SetPosition(8);
          // Base F - O, and the directory read from position 8.
          note->LoadFromStream(AData, found - o - 8);
        }
      }
    }
  } catch (...) {
  }
  return note;
}

}  // namespace zan
