// FlashPix extension data in JPEG application segments ("FPXR\0" on APP2 or
// APP4): a contents list naming the entries, then pieces of the entries'
// data spread over consecutive segments. An entry's data may be a property
// set (which can hold a thumbnail) or embed a JPEG preview behind a
// fixed-size header. The previews sit on the entries, never on the segment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "jpeg/jpeg_file.h"
#include "meta/meta.h"

namespace zan {

class TzanOLE2PropertySet;

class TzanFPXRBaseEntry : public TzanMetaObject {
 public:
  using TzanMetaObject::TzanMetaObject;
  const char* ClassName() const override { return "TzanFPXRBaseEntry"; }
  std::string GetName() const override { return "Entry " + std::to_string(FIndex); }
  void Clear() override;
  virtual void LoadDataFromStream(TStream& AStream);
  TzanMemoryStream* Data() const { return FData.get(); }
  uint16_t Index() const { return FIndex; }

  uint16_t FIndex = 0;

 protected:
  TzanMemoryStream& DataStream();
  std::unique_ptr<TzanMemoryStream> FData;
};

// Stream data for an index that has no contents-list entry.
class TzanFPXREntry1 : public TzanFPXRBaseEntry {
 public:
  using TzanFPXRBaseEntry::TzanFPXRBaseEntry;
  const char* ClassName() const override { return "TzanFPXREntry1"; }
  void LoadDataFromStream(TStream& AStream) override;
  bool FFujiFilmMode = false;
};

// An entry of the contents list.
class TzanFPXREntry2 : public TzanFPXRBaseEntry {
 public:
  using TzanFPXRBaseEntry::TzanFPXRBaseEntry;
  const char* ClassName() const override { return "TzanFPXREntry2"; }
  std::string GetName() const override { return FName.empty() ? TzanFPXRBaseEntry::GetName() : FName; }
  void Clear() override;
  void LoadDataFromStream(TStream& AStream) override;
  // Reads the entry's size, default value, name and (for a storage) class.
  void LoadFromStream(TStream& AStream);

  bool FFujiFilmFinePixS5ProMode = false;
  uint32_t FSize = 0;
  uint8_t FDefaultValue = 0;
  std::string FName;
  uint8_t FClassID[16] = {};
  TzanOLE2PropertySet* FPropertySet = nullptr;  // a child
};

class TzanJpegFileFPXR2Segment : public TzanJpegFileSegment {
 public:
  using TzanJpegFileSegment::TzanJpegFileSegment;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  void LoadSegmentData(TStream& AStream, int32_t AIndex) override;
  void LoadTailData(TStream& AStream) override;
  int32_t EntryCount() const { return ItemCount(); }

 private:
  // The first entry with each index, so that each piece of stream data
  // finds its entry without a scan over all entries.
  std::unordered_map<uint16_t, TzanFPXRBaseEntry*> FByIndex;
};

class TzanJpegFileFPXR4Segment : public TzanJpegFileFPXR2Segment {
 public:
  using TzanJpegFileFPXR2Segment::TzanJpegFileFPXR2Segment;
  const TzanMetaFileSegmentClass& GetClass() const override;
};

const TzanJpegFileSegmentClass& JpegFileFPXR2SegmentClass();
const TzanJpegFileSegmentClass& JpegFileFPXR4SegmentClass();

// Registers both classes with the JPEG segment registry.
void RegisterFlashPixSegmentClasses();

}  // namespace zan
