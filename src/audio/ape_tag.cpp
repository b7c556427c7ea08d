// APEv2 tags: a 32-byte footer ("APETAGEX", version, the size of the items
// and the footer, the item count, flags, 8 reserved bytes) at the end of
// the file or just before an ID3v1 trailer, optionally a header of the same
// form before the items. Each item: the value's size, the item's flags, a
// key ending with a zero byte, then the value. Cover items are binary
// (flags bits 1-2 equal to 1) and hold a file name, a zero byte, then the
// picture.
#include <algorithm>
#include <cstring>
#include <string>

#include "audio/audio_picture.h"
#include "meta/budget.h"
#include "meta/utils.h"

namespace zan {

namespace {

constexpr uint32_t kHasHeader = 1u << 31;
constexpr uint32_t kIsHeader = 1u << 29;
constexpr int64_t kFooterSize = 32;
constexpr size_t kMaxKey = 255;

// The picture types that the keys "Cover Art (...)" name, in the order of
// ID3's picture types.
const char* const kCoverKeys[] = {"Other",       "Icon",           "Other Icon",         "Front",
                                  "Back",        "Leaflet",        "Media",              "Lead Artist",
                                  "Artist",      "Conductor",      "Band",               "Composer",
                                  "Lyricist",    "Recording Location", "During Recording", "During Performance",
                                  "Video Capture", "Fish",         "Illustration",       "Band Logotype",
                                  "Publisher Logotype"};

bool SameText(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = a[i], d = b[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (d >= 'a' && d <= 'z') d = char(d - 'a' + 'A');
    if (c != d) return false;
  }
  return true;
}

// The picture type a key names (0 for a cover key of no known type); -1
// when the key names no cover.
int CoverType(const std::string& AKey) {
  const std::string prefix = "Cover Art (";
  if (AKey.size() < prefix.size() + 1 || !SameText(AKey.substr(0, prefix.size()), prefix.c_str()) ||
      AKey.back() != ')')
    return -1;
  const std::string inner = AKey.substr(prefix.size(), AKey.size() - prefix.size() - 1);
  for (size_t i = 0; i < sizeof kCoverKeys / sizeof kCoverKeys[0]; ++i)
    if (SameText(inner, kCoverKeys[i])) return int(i);
  return 0;
}

struct TApeTag {
  int64_t itemsStart = 0, itemsEnd = 0;
  uint32_t count = 0;
};

// Finds the tag at the end of the stream (before an ID3v1 trailer when
// there is one). The position is left anywhere.
bool FindTag(TStream& AStream, TApeTag& ATag) {
  const int64_t size = AStream.Size();
  int64_t end = size;
  uint8_t b[32];
  if (size >= 128) {
    AStream.SetPosition(size - 128);
    if (AStream.Read(b, 3) == 3 && std::memcmp(b, "TAG", 3) == 0) end = size - 128;
  }
  if (end < kFooterSize) return false;
  AStream.SetPosition(end - kFooterSize);
  if (AStream.Read(b, 32) != 32 || std::memcmp(b, "APETAGEX", 8) != 0) return false;
  const uint32_t version = GetU32LE(b + 8);
  const int64_t tagSize = GetU32LE(b + 12);
  const uint32_t flags = GetU32LE(b + 20);
  // A header where the footer should be, a version we do not know, or a
  // size that does not hold the footer or reaches before the file's start.
  if ((flags & kIsHeader) != 0 || (version != 1000 && version != 2000)) return false;
  if (tagSize < kFooterSize || tagSize > end) return false;
  ATag.itemsStart = end - tagSize;
  ATag.itemsEnd = end - kFooterSize;
  ATag.count = GetU32LE(b + 16);
  if ((flags & kHasHeader) != 0) {
    // The header the footer announces must be there, marked as a header,
    // with the same size.
    if (ATag.itemsStart < kFooterSize) return false;
    AStream.SetPosition(ATag.itemsStart - kFooterSize);
    if (AStream.Read(b, 32) != 32 || std::memcmp(b, "APETAGEX", 8) != 0 || (GetU32LE(b + 20) & kIsHeader) == 0 ||
        int64_t(GetU32LE(b + 12)) != tagSize)
      return false;
  }
  return true;
}

// Walks the items: for each, AVisit(key, flags, value offset, value size)
// with the stream anywhere; stops when AVisit answers false, or at an item
// that does not fit. Work is charged to ABudget.
template <class Visit>
void WalkItems(TStream& AStream, const TApeTag& ATag, TzanBudget* ABudget, Visit AVisit) {
  AStream.SetPosition(ATag.itemsStart);
  for (uint32_t i = 0; i < ATag.count && ATag.itemsEnd - AStream.Position() >= 9; ++i) {
    if (ABudget != nullptr) ABudget->ChargeWork(TzanBudget::kStepWork);
    const int64_t valueSize = AStream.ReadU32LE();
    const uint32_t flags = AStream.ReadU32LE();
    std::string key;
    for (;;) {
      if (AStream.Position() >= ATag.itemsEnd || key.size() > kMaxKey) return;
      const uint8_t c = AStream.ReadU8();
      if (c == 0) break;
      key.push_back(char(c));
    }
    const int64_t value = AStream.Position();
    if (valueSize > ATag.itemsEnd - value) return;
    if (!AVisit(key, flags, value, valueSize)) return;
    AStream.SetPosition(value + valueSize);
  }
}

bool IsBinary(uint32_t AFlags) { return ((AFlags >> 1) & 3) == 1; }

}  // namespace

bool HasApeCover(TStream& AStream, TzanBudget* ABudget) {
  PositionGuard guard(AStream);
  try {
    TApeTag tag;
    if (!FindTag(AStream, tag)) return false;
    bool found = false;
    WalkItems(AStream, tag, ABudget, [&](const std::string& key, uint32_t flags, int64_t, int64_t) {
      found = IsBinary(flags) && CoverType(key) >= 0;
      return !found;
    });
    return found;
  } catch (const EzanWorkExhausted&) {
    throw;
  } catch (const Exception&) {
    return false;
  }
}

bool LoadApeTagPictures(TStream& AStream, TzanMetaObject& AOwner) {
  TApeTag tag;
  if (!FindTag(AStream, tag)) return false;
  WalkItems(AStream, tag, AOwner.Budget(), [&](const std::string& key, uint32_t flags, int64_t value, int64_t size) {
    const int type = CoverType(key);
    if (!IsBinary(flags) || type < 0) return true;
    // The file name ends with a zero byte; what follows is the picture.
    if (AOwner.Budget() != nullptr) AOwner.Budget()->ChargeWork(std::min<int64_t>(size, kMaxKey + 1));
    std::string name;
    AStream.SetPosition(value);
    for (;;) {
      if (AStream.Position() >= value + size || name.size() > kMaxKey) return true;
      const uint8_t c = AStream.ReadU8();
      if (c == 0) break;
      name.push_back(char(c));
    }
    TzanAudioPicture* picture = nullptr;
    try {
      picture = static_cast<TzanAudioPicture*>(AudioPictureClass().Create(&AOwner));
      picture->FStreamOffset = AStream.Position();
      picture->FPictureType = uint32_t(type);
      picture->FDescription = name;
      picture->LoadPictureBytes(AStream, value + size - AStream.Position());
    } catch (const EzanWorkExhausted&) {
      throw;
    } catch (const Exception&) {
      // A picture beyond the budget is left out.
      if (picture != nullptr) TzanMetaObject::Free(picture);
    }
    return true;
  });
  return true;
}

}  // namespace zan
