/*
 * Parses FlashPix extension segments, in which each "FPXR\0" segment of a group carries either a
 * contents list that creates one named entry per listed index, or a piece of stream data that is
 * appended to the entry with its index (or to a new unnamed entry). Pieces build up across the
 * whole group in the entries' data streams. Only once the group is read does the tail pass turn
 * each named entry's data into a property set or a JPEG preview. The per-thread FlashPix flag is
 * set only while a property set loads.
 */
#include "jpeg/flashpix_segments.h"

#include <algorithm>
#include <cstring>

#include "ole2/ole2_properties.h"
#include "platform/system.h"

namespace zan {

namespace {

using namespace std::string_literals;

// IsMultiSegment keeps consecutive matching segments in one object, so data pieces in later
// segments still find the entries listed in earlier ones.
class TzanJpegFileFPXR2SegmentClass : public TJpegSegmentClassOf<TzanJpegFileFPXR2Segment> {
 public:
  const char* ClassName() const override { return "TzanJpegFileFPXR2Segment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE2; }
  std::string GetSignature() const override { return "FPXR\0"s; }
  bool IsMultiSegment() const override { return true; }
  bool CanStoreThumbnail() const override { return true; }
};

class TzanJpegFileFPXR4SegmentClass : public TJpegSegmentClassOf<TzanJpegFileFPXR4Segment> {
 public:
  const char* ClassName() const override { return "TzanJpegFileFPXR4Segment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE4; }
  std::string GetSignature() const override { return "FPXR\0"s; }
  bool IsMultiSegment() const override { return true; }
  bool CanStoreThumbnail() const override { return true; }
};

// Looks at three bytes `ahead` bytes on without moving.
bool JpegStartAt(TStream& AStream, int64_t ahead) {
  // The guard restores the position, so the probe consumes nothing; at the end of the stream Read
  // returns fewer than 3 bytes and the answer is false.
  PositionGuard guard(AStream);
  AStream.Skip(ahead);
  uint8_t b[3];
  return AStream.Read(b, 3) == 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// Clears the per-thread FlashPix flag when a build ends, however it ends.
class FlashPixModeScope {
 public:
  // The destructor also runs when Load throws, so a failed load cannot leave the flag set for
  // later parsing on the same thread.
  FlashPixModeScope() { SetOLE2FlashPixMode(true); }
  ~FlashPixModeScope() { SetOLE2FlashPixMode(false); }
  FlashPixModeScope(const FlashPixModeScope&) = delete;
  FlashPixModeScope& operator=(const FlashPixModeScope&) = delete;
};

}  // namespace

// ---- entries ---------------------------------------------------------------------------------

void TzanFPXRBaseEntry::Clear() {
  FData.reset();
  TzanMetaObject::Clear();
}

// Created on first use with the entry's budget; whether FData exists is also how both
// LoadDataFromStream overrides recognise an entry's first piece.
TzanMemoryStream& TzanFPXRBaseEntry::DataStream() {
  if (!FData) {
    FData = std::make_unique<TzanMemoryStream>();
    FData->SetBudget(Budget());
  }
  return *FData;
}

void TzanFPXRBaseEntry::LoadDataFromStream(TStream&) {}

void TzanFPXREntry1::LoadDataFromStream(TStream& AStream) {
  const int64_t R = AStream.Remaining();
  if (R <= 0) return;
  if (!FData) {
    DataStream();
    // Only the first piece decides the mode, because DataStream creates FData and later pieces
    // skip this test; in that mode every piece loses its first 51 bytes, the rest goes to the
    // thumbnail and FData stays empty.
    if (R > 55 && JpegStartAt(AStream, 51)) FFujiFilmMode = true;
  }
  if (FFujiFilmMode) {
    AStream.Skip(std::min<int64_t>(51, R));
    ThumbnailStream().Seek(0, SeekOrigin::End);
    ThumbnailStream().CopyRest(AStream);
  } else {
    // Otherwise each whole piece is appended to the entry's data.
    FData->Seek(0, SeekOrigin::End);
    FData->CopyFrom(AStream, R);
  }
}

void TzanFPXREntry2::Clear() {
  FSize = 0;
  FDefaultValue = 0;
  FName.clear();
  FPropertySet = nullptr;  // freed with the children
  TzanFPXRBaseEntry::Clear();
}

// Big-endian 32-bit size, one byte, a NUL-terminated UTF-16LE name, then a 16-byte class ID only
// when the size is 0xFFFFFFFF.
void TzanFPXREntry2::LoadFromStream(TStream& AStream) {
  FSize = AStream.ReadU32BE();
  FDefaultValue = AStream.ReadU8();
  std::u16string name;
  for (;;) {
    const char16_t c = static_cast<char16_t>(AStream.ReadU16LE());
    if (c == 0) break;
    name += c;
  }
  FName = Utf16ToUtf8(name);
  if (FSize == 0xFFFFFFFFu) AStream.ReadBuffer(FClassID, 16);
}

void TzanFPXREntry2::LoadDataFromStream(TStream& AStream) {
  // The first 4 bytes of every piece are dropped (fewer if the piece is shorter).
  AStream.Skip(std::min<int64_t>(4, std::max<int64_t>(AStream.Remaining(), 0)));
  int64_t R = AStream.Remaining();
  const bool first = !FData;
  // A JPEG start 47 bytes on in the first piece sets the mode; that piece keeps its 47 header
  // bytes, which is exactly where LoadTailData looks for the JPEG.
  if (first && R > 51 && JpegStartAt(AStream, 47)) FFujiFilmFinePixS5ProMode = true;
  if (!first && FFujiFilmFinePixS5ProMode && R >= 4) {
    uint8_t head[4];
    AStream.ReadBuffer(head, 4);
    // Later pieces in this mode lose 4 zero bytes and 43 more, so only picture bytes are appended;
    // non-zero bytes are stepped back over and kept.
    if (head[0] == 0 && head[1] == 0 && head[2] == 0 && head[3] == 0)
      AStream.Skip(std::min<int64_t>(43, AStream.Remaining()));
    else
      AStream.Skip(-4);
    R = AStream.Remaining();
  }
  if (R > 0) {
    TzanMemoryStream& data = DataStream();
    data.Seek(0, SeekOrigin::End);
    data.CopyFrom(AStream, R);
  }
}

// ---- segments --------------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanJpegFileFPXR2Segment::GetClass() const { return JpegFileFPXR2SegmentClass(); }
const TzanMetaFileSegmentClass& TzanJpegFileFPXR4Segment::GetClass() const { return JpegFileFPXR4SegmentClass(); }

void TzanJpegFileFPXR2Segment::Clear() {
  FByIndex.clear();
  TzanJpegFileSegment::Clear();
}

void TzanJpegFileFPXR2Segment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  TzanJpegFileSegment::LoadSegmentData(AStream, AIndex);  // past the signature
  AStream.ReadU8();  // version
  // Type 1 is the contents list and type 2 a piece of stream data; any other type is read to the
  // end and ignored.
  const uint8_t type = AStream.ReadU8();
  if (type == 1) {
    const uint16_t count = AStream.ReadU16BE();
    for (uint16_t i = 0; i < count; ++i) {
      auto* entry = new TzanFPXREntry2(this);
      entry->FIndex = i;
      // emplace keeps an existing mapping, so after a repeated list FByIndex still points at the
      // first entry with that index and new pieces go to it.
      FByIndex.emplace(i, entry);
      entry->LoadFromStream(AStream);
    }
    // Bytes after the last entry stay for the tail.
  } else if (type == 2) {
    uint16_t index = AStream.ReadU16LE();
    // Values above 255 are taken as big-endian: bytes 00 03 read as 0x0300 (768) and swap to 3.
    if (index > 255) index = static_cast<uint16_t>((index >> 8) | (index << 8));
    TzanFPXRBaseEntry* entry = nullptr;
    if (auto it = FByIndex.find(index); it != FByIndex.end()) {
      entry = it->second;
    } else {
      // A piece for an index no list has named so far gets an unnamed Entry1.
      auto* created = new TzanFPXREntry1(this);
      created->FIndex = index;
      FByIndex.emplace(index, created);
      entry = created;
    }
    entry->LoadDataFromStream(AStream);
    // Moving to the end leaves nothing of a data piece for the tail.
    AStream.Seek(0, SeekOrigin::End);
  } else {
    AStream.Seek(0, SeekOrigin::End);
  }
}

void TzanJpegFileFPXR2Segment::LoadTailData(TStream&) {
  for (int32_t i = 0; i < ItemCount(); ++i) {
    // Runs once after the whole group; Entry1 objects fail the cast and keep their data as it was
    // loaded.
    auto* entry = dynamic_cast<TzanFPXREntry2*>(Items(i));
    if (entry == nullptr || entry->Data() == nullptr) continue;
    TzanMemoryStream& data = *entry->Data();
    const int64_t size = data.Size();
    const uint8_t* bytes = data.Memory();
    // Data starting FE FF loads as a property set while the FlashPix flag is on; the set is a
    // child of the entry, and FPropertySet only points at it.
    if (size > 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
      data.SetPosition(0);
      FlashPixModeScope mode;
      auto* set = new TzanOLE2PropertySet(entry);
      set->Load(data);
      entry->FPropertySet = set;
    } else if (size > 64 && bytes[47] == 0xFF && bytes[48] == 0xD8 && bytes[49] == 0xFF) {
      try {
        entry->ReserveThumbnail(size - 47).WriteBuffer(bytes + 47, size - 47);
      } catch (const EOutOfResources&) {
        entry->ClearThumbnail();  // a preview beyond the budget is skipped
      }
    }
  }
}

const TzanJpegFileSegmentClass& JpegFileFPXR2SegmentClass() {
  // A function-local static gives one instance per class, created on first call; the registry
  // stores its address.
  static const TzanJpegFileFPXR2SegmentClass cls;
  return cls;
}

const TzanJpegFileSegmentClass& JpegFileFPXR4SegmentClass() {
  static const TzanJpegFileFPXR4SegmentClass cls;
  return cls;
}

void RegisterFlashPixSegmentClasses() {
  RegisterJpegFileSegmentClass(JpegFileFPXR2SegmentClass());
  RegisterJpegFileSegmentClass(JpegFileFPXR4SegmentClass());
}

}  // namespace zan
