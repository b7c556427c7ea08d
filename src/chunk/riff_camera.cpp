/*
 * Reads the previews and camera data that video files keep in three kinds of RIFF chunk: a JUNK
 * chunk of OLYM items at fixed offsets, a JUNK chunk made of camera blocks, and the ncth chunk
 * inside an ncdt list. RegisterRIFFCameraUnits hands the three chunk classes to the RIFF
 * registries and fills three lists kept here: OLYM items, camera blocks and ncdt chunks. When a
 * chunk loads, its LoadChunkData looks in the matching list to decide which child objects to
 * build. An identifier that no class claims falls back to a default class. Thumbnail bytes are
 * copied into the buffer that ReserveThumbnail returns.
 */
#include "chunk/riff_camera.h"

#include <algorithm>

#include "meta/utils.h"

namespace zan {

namespace {

// Each identifier is four characters packed by RiffId; the one for kBlockRdc ends in a space.
inline constexpr TzanRIFFID kBlockComment = RiffId("ucmt");
inline constexpr TzanRIFFID kBlockMakerNote = RiffId("mnrt");
inline constexpr TzanRIFFID kBlockRdc = RiffId("rdc ");
inline constexpr TzanRIFFID kBlockRdc2 = RiffId("rdc2");
inline constexpr TzanRIFFID kBlockThumbnail = RiffId("thum");
inline constexpr TzanRIFFID kListNcdt = RiffId("ncdt");
inline constexpr TzanRIFFID kChunkNcth = RiffId("ncth");

// Text with its trailing spaces and zero bytes cut.
std::string TrimmedText(const uint8_t* p, size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
  // Example: the bytes 'A', 'B', ' ', 0, 0 with n = 5 trim down to n = 2 and give "AB". A body
  // made only of spaces and zeros gives an empty string.
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Entries are compared by address, so registering the same class object twice leaves one entry.
// Entries keep the order of their first registration.
void AddOnce(TzanChunkClassList& list, const TzanChunkFileChunkClass& cls) {
  if (std::find(list.begin(), list.end(), &cls) == list.end()) list.push_back(&cls);
}

// Copies what remains of the window into a budget-bound memory stream.
void CopyBody(TStream& body, TzanMemoryStream& target) {
  // The full length is reserved before copying, and the target is then rewound to 0 so that any
  // reader of it starts at the body's first byte.
  const int64_t length = body.Remaining();
  target.Reserve(length);
  target.CopyFrom(body, length);
  target.SetPosition(0);
}

// ---- class descriptors -------------------------------------------------------

class TzanRIFFFileJUNKOLYMChunkClass : public TChunkClassOf<TzanRIFFFileJUNKOLYMChunk, TzanRIFFFileJUNKChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileJUNKOLYMChunk"; }
  // A JUNK chunk is claimed by this class through this signature, the text that opens the body.
  std::string GetSignature() const override { return "OLYM"; }
};

class TzanRIFFFileJUNKRiconChunkClass
    : public TChunkClassOf<TzanRIFFFileJUNKRiconChunk, TzanRIFFFileJUNKChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileJUNKRiconChunk"; }
  // Claims the chunk only when the identifier matches, the body is longer than 4 bytes, and its
  // first four bytes equal the identifier of a registered block class. After
  // UnregisterRIFFCameraUnits empties the list, no chunk is claimed.
  bool IsChunk(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) const override {
    const TzanChunkClassList& blocks = RiconBlockRegistry();
    if (AID != GetID() || ASize <= 4 || blocks.empty()) return false;
    const TzanRIFFID first = AStream.ReadU32LE();
    return std::any_of(blocks.begin(), blocks.end(),
                       [first](const TzanChunkFileChunkClass* b) { return b->GetID() == first; });
  }
};

// One template serves every OLYM item class. The class name, offset and display name come from the
// constructor, and Create builds a T bound to this class object, so the item's GetClass and
// identifier come from this object.
template <class T>
class TOLYMItemClass : public TzanRIFFFileJUNKOLYMChunkItemClass {
 public:
  TOLYMItemClass(const char* className, uint32_t offset, const char* name)
      : className_(className), offset_(offset), name_(name) {}
  const char* ClassName() const override { return className_; }
  uint32_t GetOffset() const override { return offset_; }
  std::string GetItemName() const override { return name_; }
  TzanMetaFileSegment* Create(TzanMetaObject* AOwner) const override {
    auto* s = new T(AOwner, *this);
    s->AfterConstruction();
    return s;
  }

 private:
  const char* className_;
  uint32_t offset_;
  const char* name_;
};

// The registry sorts these by offset, so they are always created in the order 18, 44, 94, 131,
// 157, 301, whatever order the registration array uses.
const TOLYMItemClass<TzanRIFFFileJUNKOLYMChunkStringItem> kMakeItem("TzanRIFFFileJUNKOLYMChunkMakeItem", 18, "Name");
const TOLYMItemClass<TzanRIFFFileJUNKOLYMChunkStringItem> kModelItem("TzanRIFFFileJUNKOLYMChunkModelItem", 44,
                                                                     "Model");
const TOLYMItemClass<TzanRIFFFileJUNKOLYMChunkRatinalItem> kFNumberItem("TzanRIFFFileJUNKOLYMChunkFNumberItem", 94,
                                                                        "Focal length");
const TOLYMItemClass<TzanRIFFFileJUNKOLYMChunkStringItem> kDateTime1Item("TzanRIFFFileJUNKOLYMChunkDateTime1Item",
                                                                         131, "DateTime 1");
const TOLYMItemClass<TzanRIFFFileJUNKOLYMChunkStringItem> kDateTime2Item("TzanRIFFFileJUNKOLYMChunkDateTime2Item",
                                                                         157, "DateTime 2");
const TOLYMItemClass<TzanRIFFFileJUNKOLYMChunkThumbnailItem> kThumbnailItem(
    "TzanRIFFFileJUNKOLYMChunkThumbnailItem", 301, "Thumbnail");

// A class defined only by its name and identifier. The default block and the ncdt base chunk use
// identifier 0 and are never registered; they serve only as fallbacks.
template <class T>
class TBlockClass : public TChunkClassOf<T> {
 public:
  TBlockClass(const char* className, TzanRIFFID id) : className_(className), id_(id) {}
  const char* ClassName() const override { return className_; }
  TzanRIFFID GetID() const override { return id_; }

 private:
  const char* className_;
  TzanRIFFID id_;
};

const TBlockClass<TzanRIFFFileJUNKRiconChunkDefaultBlock> kDefaultBlock("TzanRIFFFileJUNKRiconChunkDefaultBlock", 0);
const TBlockClass<TzanRIFFFileJUNKRiconChunkCommentBlock> kCommentBlock("TzanRIFFFileJUNKRiconChunkCommentBlock",
                                                                        kBlockComment);
const TBlockClass<TzanRIFFFileJUNKRiconChunkMakerNoteBlock> kMakerNoteBlock(
    "TzanRIFFFileJUNKRiconChunkMakerNoteBlock", kBlockMakerNote);
const TBlockClass<TzanRIFFFileJUNKRiconChunkRdcBlock> kRdcBlock("TzanRIFFFileJUNKRiconChunkRdcBlock", kBlockRdc);
const TBlockClass<TzanRIFFFileJUNKRiconChunkRdc2Block> kRdc2Block("TzanRIFFFileJUNKRiconChunkRdc2Block", kBlockRdc2);
const TBlockClass<TzanRIFFFileJUNKRiconChunkThumbnailBlock> kThumbnailBlock(
    "TzanRIFFFileJUNKRiconChunkThumbnailBlock", kBlockThumbnail);

// The list is identified by LIST together with its second identifier.
class TzanRIFFFileLISTncdtClass : public TChunkClassOf<TzanRIFFFileLISTncdt, TzanChunkFileListChunkClass> {
 public:
  const char* ClassName() const override { return "TzanRIFFFileLISTncdt"; }
  TzanRIFFID GetID() const override { return kRiffLIST; }
  TzanRIFFID GetID2() const override { return kListNcdt; }
};

const TBlockClass<TzanRIFFFileLISTncdtBaseChunk> kNcdtBaseChunk("TzanRIFFFileLISTncdtBaseChunk", 0);
const TBlockClass<TzanRIFFFileLISTncdtncth> kNcthChunk("TzanRIFFFileLISTncdtncth", kChunkNcth);

}  // namespace

// Function-local statics, built on first call, so every caller gets the same object.
const TzanRIFFFileJUNKChunkClass& RIFFFileJUNKOLYMChunkClass() {
  static const TzanRIFFFileJUNKOLYMChunkClass c;
  return c;
}
const TzanRIFFFileJUNKChunkClass& RIFFFileJUNKRiconChunkClass() {
  static const TzanRIFFFileJUNKRiconChunkClass c;
  return c;
}
const TzanChunkFileChunkClass& RIFFFileLISTncdtClass() {
  static const TzanRIFFFileLISTncdtClass c;
  return c;
}

// ---- registries --------------------------------------------------------------------

TzanChunkClassList& OLYMItemRegistry() {
  static TzanChunkClassList list;
  return list;
}

void RegisterOLYMItemClass(const TzanRIFFFileJUNKOLYMChunkItemClass& AClass) {
  TzanChunkClassList& list = OLYMItemRegistry();
  if (std::find(list.begin(), list.end(), &AClass) != list.end()) return;
  list.push_back(&AClass);
  // For items, GetID is the offset, so the list is ordered by offset. Items sharing an offset keep
  // their registration order because the sort is stable.
  std::stable_sort(list.begin(), list.end(), [](const TzanChunkFileChunkClass* a, const TzanChunkFileChunkClass* b) {
    return a->GetID() < b->GetID();
  });
}

TzanChunkClassList& RiconBlockRegistry() {
  static TzanChunkClassList list;
  return list;
}

void RegisterRiconBlockClass(const TzanChunkFileChunkClass& AClass) { AddOnce(RiconBlockRegistry(), AClass); }

const TzanChunkFileChunkClass* FindRiconBlockClass(TStream& AStream) {
  // The block header is an identifier followed by a size, both little-endian. The guard restores
  // the position on return, so the block's own LoadFromStream reads the header again.
  const PositionGuard guard(AStream);
  uint8_t header[8];
  AStream.ReadBuffer(header, sizeof header);
  return FindChunkClassIn(RiconBlockRegistry(), GetU32LE(header), GetU32LE(header + 4), AStream);
}

TzanChunkClassList& NcdtChunkRegistry() {
  static TzanChunkClassList list;
  return list;
}

void RegisterNcdtChunkClass(const TzanChunkFileChunkClass& AClass) { AddOnce(NcdtChunkRegistry(), AClass); }

const TzanChunkFileChunkClass* FindNcdtChunkClass(TzanRIFFID AID, TzanRIFFSize ASize, TStream& AStream) {
  return FindChunkClassIn(NcdtChunkRegistry(), AID, ASize, AStream);
}

// ---- OLYM ---------------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKOLYMChunk::GetClass() const { return RIFFFileJUNKOLYMChunkClass(); }

// Every item reads from the same copy and seeks to its own offset, so no item's read depends on an
// earlier one. When an item throws, the items already created remain children of this chunk.
void TzanRIFFFileJUNKOLYMChunk::LoadChunkData(TStream& AStream) {
  TzanRIFFFileJUNKChunk::LoadChunkData(AStream);
  for (const TzanChunkFileChunkClass* cls : OLYMItemRegistry()) {
    TzanChunkFileChunk* item = cls->CreateChunk(this);
    item->LoadFromStream(FData);
  }
}

TzanRIFFFileJUNKOLYMChunkItem::TzanRIFFFileJUNKOLYMChunkItem(TzanMetaObject* AOwner,
                                                             const TzanRIFFFileJUNKOLYMChunkItemClass& AClass)
    : TzanChunkFileChunk(AOwner), FClass(AClass) {
  // The identifier is the offset, so GetIDAsString shows, for example, "301" for the thumbnail
  // item.
  FID = AClass.GetID();
}

void TzanRIFFFileJUNKOLYMChunkItem::DoLoadFromStream(TStream& AStream) {
  const int64_t offset = FClass.GetOffset();
  // A memory stream accepts any position and reads nothing past its end
  // without complaint: an item outside the body must fail here.
  if (offset >= AStream.Size()) throw EReadError("OLYM item lies outside the chunk");
  // Example: with a 200-byte body, the items at offsets 18 to 157 load, and the thumbnail at 301
  // throws. Since it comes last in offset order, every earlier item has already loaded.
  FStreamOffset = offset;
  AStream.SetPosition(offset);
  LoadItem(AStream);
}

void TzanRIFFFileJUNKOLYMChunkItem::LoadItem(TStream&) {}

void TzanRIFFFileJUNKOLYMChunkStringItem::Clear() {
  FValue.clear();
  TzanRIFFFileJUNKOLYMChunkItem::Clear();
}

void TzanRIFFFileJUNKOLYMChunkStringItem::LoadItem(TStream& AStream) {
  // FSize stays at 24 even when the body ends sooner. For example, offset 157 in a 170-byte body
  // reads 13 bytes, which are then trimmed.
  FSize = kLength;
  uint8_t text[kLength];
  const int64_t got = AStream.Read(text, std::min<int64_t>(kLength, AStream.Remaining()));
  FValue = TrimmedText(text, static_cast<size_t>(got));
}

void TzanRIFFFileJUNKOLYMChunkRatinalItem::Clear() {
  FValueDiv = 0;
  FValueMod = 0;
  TzanRIFFFileJUNKOLYMChunkItem::Clear();
}

std::string TzanRIFFFileJUNKOLYMChunkRatinalItem::GetValue() const {
  // A zero denominator shows "?" so no division by zero happens. For example, 28 over 10 gives 2.8
  // as formatted by FloatToText, followed by " (28/10)".
  const std::string number = FValueMod == 0 ? "?" : FloatToText(2, false, (long double)FValueDiv / FValueMod);
  return number + " (" + std::to_string(FValueDiv) + "/" + std::to_string(FValueMod) + ")";
}

void TzanRIFFFileJUNKOLYMChunkRatinalItem::LoadItem(TStream& AStream) {
  FSize = 8;
  // The numerator comes first, then the denominator.
  FValueDiv = AStream.ReadU32LE();
  FValueMod = AStream.ReadU32LE();
}

void TzanRIFFFileJUNKOLYMChunkThumbnailItem::LoadItem(TStream& AStream) {
  const int64_t stored = AStream.ReadU32LE();
  // The stored length is clipped to the bytes left. For example, a stored 5000 with 3000 bytes
  // remaining gives FSize 3000. A length of zero reserves no thumbnail.
  const int64_t length = std::min(stored, AStream.Remaining());
  FSize = static_cast<TzanRIFFSize>(length);
  if (length == 0) return;
  ReserveThumbnail(length).CopyFrom(AStream, length);
}

// ---- camera blocks ----------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunk::GetClass() const {
  return RIFFFileJUNKRiconChunkClass();
}

void TzanRIFFFileJUNKRiconChunk::LoadChunkData(TStream& AStream) {
  while (AStream.Position() < AStream.Size()) {
    // The budget is charged for each block, so a body of many tiny blocks is still bounded. The
    // loop ends only because each block's LoadFromStream moves the position forward.
    ChargeWork(TzanBudget::kStepWork + 8);
    const TzanChunkFileChunkClass* cls = FindRiconBlockClass(AStream);
    // A block whose identifier no registered class claims is read as a default block, which keeps
    // its body.
    TzanChunkFileChunk* block = (cls != nullptr ? *cls : kDefaultBlock).CreateChunk(this);
    block->LoadFromStream(AStream);
  }
}

TzanRIFFFileJUNKRiconChunkDefaultBlock::TzanRIFFFileJUNKRiconChunkDefaultBlock(TzanMetaObject* AOwner)
    : TzanChunkFileChunk(AOwner) {
  // Binding FData to the owner's budget charges the body copy in CopyBody against it.
  FData.SetBudget(Budget());
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunkDefaultBlock::GetClass() const { return kDefaultBlock; }

void TzanRIFFFileJUNKRiconChunkDefaultBlock::Clear() {
  FData.Clear();
  TzanChunkFileChunk::Clear();
}

void TzanRIFFFileJUNKRiconChunkDefaultBlock::LoadChunkData(TStream& AStream) {
  // An empty body leaves FData empty.
  if (AStream.Remaining() >= 1) CopyBody(AStream, FData);
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunkCommentBlock::GetClass() const { return kCommentBlock; }

void TzanRIFFFileJUNKRiconChunkCommentBlock::Clear() {
  FComment.clear();
  TzanChunkFileChunk::Clear();
}

void TzanRIFFFileJUNKRiconChunkCommentBlock::LoadChunkData(TStream& AStream) {
  const int64_t length = AStream.Remaining();
  // The budget is charged before the string is allocated, so its size is checked against the
  // budget first.
  Charge(length);
  std::string bytes(static_cast<size_t>(length), '\0');
  AStream.ReadBuffer(bytes.data(), length);
  FComment = TrimmedText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunkMakerNoteBlock::GetClass() const {
  return kMakerNoteBlock;
}

void TzanRIFFFileJUNKRiconChunkMakerNoteBlock::Clear() {
  FMakerNote = nullptr;  // a child: freed with the others
  TzanRIFFFileJUNKRiconChunkDefaultBlock::Clear();
}

void TzanRIFFFileJUNKRiconChunkMakerNoteBlock::LoadChunkData(TStream& AStream) {
  // The absolute offset is taken before the base load, because CopyBody reads the window to its
  // end. LoadRiconMakerNote then gets FData rewound to 0 together with that offset.
  const int64_t body = AbsoluteWindowOffset(AStream);
  TzanRIFFFileJUNKRiconChunkDefaultBlock::LoadChunkData(AStream);
  FMakerNote = LoadRiconMakerNote(*this, FData, body);
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunkRdcBlock::GetClass() const { return kRdcBlock; }

void TzanRIFFFileJUNKRiconChunkRdcBlock::Clear() {
  FValue.clear();
  TzanRIFFFileJUNKRiconChunkDefaultBlock::Clear();
}

void TzanRIFFFileJUNKRiconChunkRdcBlock::LoadChunkData(TStream& AStream) {
  TzanRIFFFileJUNKRiconChunkDefaultBlock::LoadChunkData(AStream);
  // The value is the kept body read as text, with trailing spaces and zero bytes trimmed.
  FValue = TrimmedText(FData.Memory(), static_cast<size_t>(FData.Size()));
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunkRdc2Block::GetClass() const { return kRdc2Block; }

void TzanRIFFFileJUNKRiconChunkRdc2Block::Clear() {
  FValue = 0;
  TzanRIFFFileJUNKRiconChunkDefaultBlock::Clear();
}

std::string TzanRIFFFileJUNKRiconChunkRdc2Block::GetValue() const {
  char text[9];
  static const char kHex[] = "0123456789ABCDEF";
  // Takes nibbles from the most significant end. For example, 0x1A2B3C4D gives "1A2B3C4D", and 0
  // gives "00000000"; the result always has eight uppercase digits.
  for (int i = 0; i < 8; ++i) text[i] = kHex[(FValue >> (28 - 4 * i)) & 0xF];
  text[8] = '\0';
  return text;
}

void TzanRIFFFileJUNKRiconChunkRdc2Block::LoadChunkData(TStream& AStream) {
  TzanRIFFFileJUNKRiconChunkDefaultBlock::LoadChunkData(AStream);
  // Only a body of exactly 4 bytes sets FValue here; for any other size this call leaves it
  // unchanged.
  if (FData.Size() == 4) FValue = GetU32LE(FData.Memory());
}

const TzanMetaFileSegmentClass& TzanRIFFFileJUNKRiconChunkThumbnailBlock::GetClass() const {
  return kThumbnailBlock;
}

void TzanRIFFFileJUNKRiconChunkThumbnailBlock::LoadChunkData(TStream& AStream) {
  const int64_t size = AStream.Size();
  // Bodies under 6 bytes give no thumbnail.
  if (size < 6) return;
  uint8_t b[4];
  AStream.ReadBuffer(b, sizeof b);
  // When bytes 1 to 3 are FF D8 FF, the start of a JPEG image, the one byte before them is
  // skipped. For example, a 1000-byte body starting 00 FF D8 FF copies 999 bytes from position 1.
  const int64_t start = b[1] == 0xFF && b[2] == 0xD8 && b[3] == 0xFF ? 1 : 0;
  AStream.SetPosition(start);
  ReserveThumbnail(size - start).CopyFrom(AStream, size - start);
}

// ---- ncdt ------------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanRIFFFileLISTncdt::GetClass() const { return RIFFFileLISTncdtClass(); }

const TzanChunkFileChunkClass* TzanRIFFFileLISTncdt::FindChunkClass(TzanRIFFID AID, TzanRIFFSize ASize,
                                                                    TStream& AStream) {
  const TzanChunkFileChunkClass* cls = FindNcdtChunkClass(AID, ASize, AStream);
  // Chunks that no registered class claims become base chunks, which read nothing.
  return cls != nullptr ? cls : &kNcdtBaseChunk;
}

const TzanMetaFileSegmentClass& TzanRIFFFileLISTncdtBaseChunk::GetClass() const { return kNcdtBaseChunk; }

const TzanMetaFileSegmentClass& TzanRIFFFileLISTncdtncth::GetClass() const { return kNcthChunk; }

void TzanRIFFFileLISTncdtncth::LoadChunkData(TStream& AStream) {
  const int64_t length = AStream.Remaining();
  // An empty ncth body reserves no thumbnail.
  if (length > 0) ReserveThumbnail(length).CopyFrom(AStream, length);
}

// ---- the units ---------------------------------------------------------------------------

void RegisterRIFFCameraUnits() {
  RegisterRIFFChunkClass(RIFFFileJUNKOLYMChunkClass());
  const TzanRIFFFileJUNKOLYMChunkItemClass* items[] = {&kMakeItem,      &kModelItem,     &kDateTime1Item,
                                                       &kDateTime2Item, &kThumbnailItem, &kFNumberItem};
  // The registration order here does not matter, because RegisterOLYMItemClass re-sorts the list
  // by offset.
  for (const TzanRIFFFileJUNKOLYMChunkItemClass* cls : items) RegisterOLYMItemClass(*cls);
  RegisterRIFFChunkClass(RIFFFileJUNKRiconChunkClass());
  const TzanChunkFileChunkClass* blocks[] = {&kCommentBlock, &kMakerNoteBlock, &kRdcBlock, &kRdc2Block,
                                             &kThumbnailBlock};
  for (const TzanChunkFileChunkClass* cls : blocks) RegisterRiconBlockClass(*cls);
  RegisterRIFFListChunkClass(RIFFFileLISTncdtClass());
  RegisterNcdtChunkClass(kNcthChunk);
}

void UnregisterRIFFCameraUnits() {
  // Only the three lists kept here are emptied. The chunk classes registered with the RIFF
  // registries stay there, but the camera-block chunk class claims nothing once its block list is
  // empty.
  OLYMItemRegistry().clear();
  RiconBlockRegistry().clear();
  NcdtChunkRegistry().clear();
}

}  // namespace zan
