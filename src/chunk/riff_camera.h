// The chunks in which cameras leave previews in their video files: a JUNK
// chunk that starts with "OLYM" (items at fixed offsets, one a thumbnail), a
// JUNK chunk made of camera blocks (comment, maker note, settings,
// thumbnail), and the ncth chunk of an ncdt list.
#pragma once

#include <cstdint>
#include <string>

#include "chunk/riff_file.h"

namespace zan {

// ---- OLYM JUNK chunk -------------------------------------------------------------

class TzanRIFFFileJUNKOLYMChunk : public TzanRIFFFileJUNKChunk {
 public:
  using TzanRIFFFileJUNKChunk::TzanRIFFFileJUNKChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  // Copies the body, then creates the registered items in offset order and
  // reads each from the copy; an item that fails ends the creation.
  void LoadChunkData(TStream& AStream) override;
};

// Item classes: the item's fixed offset in the JUNK body is its identifier.
class TzanRIFFFileJUNKOLYMChunkItemClass : public TzanChunkFileChunkClass {
 public:
  virtual uint32_t GetOffset() const = 0;
  virtual std::string GetItemName() const = 0;
  TzanRIFFID GetID() const override { return GetOffset(); }
};

// An item: reads no header; the stream is the copy of the JUNK body.
class TzanRIFFFileJUNKOLYMChunkItem : public TzanChunkFileChunk {
 public:
  TzanRIFFFileJUNKOLYMChunkItem(TzanMetaObject* AOwner, const TzanRIFFFileJUNKOLYMChunkItemClass& AClass);
  const TzanMetaFileSegmentClass& GetClass() const override { return FClass; }
  std::string GetName() const override { return FClass.GetItemName(); }
  std::string GetIDAsString() const override { return std::to_string(FID); }
  // Positions the copy at the item's offset (raising when the offset lies
  // at or past the end of the body) and calls LoadItem.
  void DoLoadFromStream(TStream& AStream) override;
  virtual void LoadItem(TStream& AStream);

 private:
  const TzanRIFFFileJUNKOLYMChunkItemClass& FClass;
};

class TzanRIFFFileJUNKOLYMChunkStringItem : public TzanRIFFFileJUNKOLYMChunkItem {
 public:
  using TzanRIFFFileJUNKOLYMChunkItem::TzanRIFFFileJUNKOLYMChunkItem;
  static constexpr int32_t kLength = 24;
  void Clear() override;
  std::string GetValue() const override { return FValue; }
  void LoadItem(TStream& AStream) override;

 private:
  std::string FValue;
};

class TzanRIFFFileJUNKOLYMChunkRatinalItem : public TzanRIFFFileJUNKOLYMChunkItem {
 public:
  using TzanRIFFFileJUNKOLYMChunkItem::TzanRIFFFileJUNKOLYMChunkItem;
  void Clear() override;
  std::string GetValue() const override;
  void LoadItem(TStream& AStream) override;
  uint32_t ValueDiv() const { return FValueDiv; }
  uint32_t ValueMod() const { return FValueMod; }

 private:
  uint32_t FValueDiv = 0;
  uint32_t FValueMod = 0;
};

class TzanRIFFFileJUNKOLYMChunkThumbnailItem : public TzanRIFFFileJUNKOLYMChunkItem {
 public:
  using TzanRIFFFileJUNKOLYMChunkItem::TzanRIFFFileJUNKOLYMChunkItem;
  void LoadItem(TStream& AStream) override;
};

// ---- camera-block JUNK chunk ---------------------------------------------------

class TzanRIFFFileJUNKRiconChunk : public TzanRIFFFileJUNKChunk {
 public:
  using TzanRIFFFileJUNKChunk::TzanRIFFFileJUNKChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  // The blocks, read through the window one after the other.
  void LoadChunkData(TStream& AStream) override;
};

// A block whose identifier no class claims: its body is kept.
class TzanRIFFFileJUNKRiconChunkDefaultBlock : public TzanChunkFileChunk {
 public:
  explicit TzanRIFFFileJUNKRiconChunkDefaultBlock(TzanMetaObject* AOwner);
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  void LoadChunkData(TStream& AStream) override;
  const TzanMemoryStream& Data() const { return FData; }

 protected:
  TzanMemoryStream FData;
};

class TzanRIFFFileJUNKRiconChunkCommentBlock : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetName() const override { return "Comment"; }
  std::string GetValue() const override { return FComment; }
  void LoadChunkData(TStream& AStream) override;

 private:
  std::string FComment;
};

class TzanRIFFFileJUNKRiconChunkMakerNoteBlock : public TzanRIFFFileJUNKRiconChunkDefaultBlock {
 public:
  using TzanRIFFFileJUNKRiconChunkDefaultBlock::TzanRIFFFileJUNKRiconChunkDefaultBlock;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetName() const override { return "Maker note"; }
  // Keeps the body, then reads the maker note it holds.
  void LoadChunkData(TStream& AStream) override;
  TzanMetaObject* MakerNote() const { return FMakerNote; }

 private:
  TzanMetaObject* FMakerNote = nullptr;  // a child, freed with the tree
};

class TzanRIFFFileJUNKRiconChunkRdcBlock : public TzanRIFFFileJUNKRiconChunkDefaultBlock {
 public:
  using TzanRIFFFileJUNKRiconChunkDefaultBlock::TzanRIFFFileJUNKRiconChunkDefaultBlock;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetValue() const override { return FValue; }
  void LoadChunkData(TStream& AStream) override;

 private:
  std::string FValue;
};

class TzanRIFFFileJUNKRiconChunkRdc2Block : public TzanRIFFFileJUNKRiconChunkDefaultBlock {
 public:
  using TzanRIFFFileJUNKRiconChunkDefaultBlock::TzanRIFFFileJUNKRiconChunkDefaultBlock;
  const TzanMetaFileSegmentClass& GetClass() const override;
  void Clear() override;
  std::string GetValue() const override;
  void LoadChunkData(TStream& AStream) override;

 private:
  uint32_t FValue = 0;
};

class TzanRIFFFileJUNKRiconChunkThumbnailBlock : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  std::string GetName() const override { return "Thumbnail"; }
  void LoadChunkData(TStream& AStream) override;
};

// Reads the maker note held by a maker-note block: AData is the block's
// body, ABodyOffset its absolute offset in the file. Returns the maker-note
// node made as a child of ABlock, or null when the body holds none.
TzanMetaObject* LoadRiconMakerNote(TzanRIFFFileJUNKRiconChunkMakerNoteBlock& ABlock, TzanMemoryStream& AData,
                                   int64_t ABodyOffset);

// ---- ncdt list ---------------------------------------------------------------------

class TzanRIFFFileLISTncdt : public TzanRIFFFileLISTChunk {
 public:
  using TzanRIFFFileLISTChunk::TzanRIFFFileLISTChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  const TzanChunkFileChunkClass* FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) override;
};

// A chunk of an ncdt list that nobody reads.
class TzanRIFFFileLISTncdtBaseChunk : public TzanChunkFileChunk {
 public:
  using TzanChunkFileChunk::TzanChunkFileChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
};

class TzanRIFFFileLISTncdtncth : public TzanRIFFFileLISTncdtBaseChunk {
 public:
  using TzanRIFFFileLISTncdtBaseChunk::TzanRIFFFileLISTncdtBaseChunk;
  const TzanMetaFileSegmentClass& GetClass() const override;
  // The whole body is the thumbnail.
  void LoadChunkData(TStream& AStream) override;
};

// ---- registries ------------------------------------------------------------------------

TzanChunkClassList& OLYMItemRegistry();
// Appends, then keeps the list sorted by offset (stable).
void RegisterOLYMItemClass(const TzanRIFFFileJUNKOLYMChunkItemClass& AClass);
TzanChunkClassList& RiconBlockRegistry();
void RegisterRiconBlockClass(const TzanChunkFileChunkClass& AClass);
// The stream is at a block header: reads its identifier and size and asks
// the block classes, last first, with the stream after the header; the
// position is restored to the header.
const TzanChunkFileChunkClass* FindRiconBlockClass(TStream& AStream);
TzanChunkClassList& NcdtChunkRegistry();
void RegisterNcdtChunkClass(const TzanChunkFileChunkClass& AClass);
const TzanChunkFileChunkClass* FindNcdtChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream);

const TzanRIFFFileJUNKChunkClass& RIFFFileJUNKOLYMChunkClass();
const TzanRIFFFileJUNKChunkClass& RIFFFileJUNKRiconChunkClass();
const TzanChunkFileChunkClass& RIFFFileLISTncdtClass();

// Registers the OLYM items, the camera blocks and the ncth chunk, and the
// three chunk classes with the RIFF registries.
void RegisterRIFFCameraUnits();
void UnregisterRIFFCameraUnits();

}  // namespace zan
