// The node tree, its thumbnail protocol, the file and segment base classes
// and the registry of file classes.
#include "meta/meta.h"

#include <algorithm>

#include "platform/codecs.h"

namespace zan {

// ---- TzanMemoryStream ----------------------------------------------------------

TzanMemoryStream::~TzanMemoryStream() {
  // Gives back exactly what this stream charged, as tracked in FCharged; a stream without a budget
  // charged nothing.
  if (FBudget != nullptr) FBudget->Release(FCharged);
}

void TzanMemoryStream::Reserve(int64_t size) {
  // Only growth beyond what was already charged is taken: reserving 100 and then 150 charges 50.
  // Smaller sizes neither charge nor release.
  if (FBudget == nullptr || size <= FCharged) return;
  FBudget->Charge(size - FCharged);
  FCharged = size;
}

int64_t TzanMemoryStream::Write(const void* buffer, int64_t count) {
  if (count > 0) {
    const int64_t pos = Position();
    // Charged before the base stream grows (its own limit still applies).
    if (pos <= kMaxSize - count) Reserve(pos + count);
  }
  const int64_t n = TMemoryStream::Write(buffer, count);
  // Every write marks the stream, even one of zero bytes.
  FChanged = true;
  return n;
}

void TzanMemoryStream::SetSize(int64_t size) {
  // Setting the current size returns early without marking the stream changed.
  if (size == GetSize()) return;
  // Negative or oversized requests are not charged; shrinking charges nothing, because Reserve
  // ignores sizes below FCharged.
  if (size > 0 && size <= kMaxSize) Reserve(size);
  TMemoryStream::SetSize(size);
  FChanged = true;
}

void TzanMemoryStream::Clear() {
  TMemoryStream::Clear();
  // After Clear nothing is charged, so the next Reserve counts from zero.
  if (FBudget != nullptr) FBudget->Release(FCharged);
  FCharged = 0;
}

void TzanMemoryStream::SetBudget(TzanBudget* budget) {
  if (budget == FBudget) return;
  // Releases this stream's charge to the old budget, then charges the new budget for the current
  // size. If that Reserve raises, FBudget already names the new budget with FCharged at 0.
  if (FBudget != nullptr) FBudget->Release(FCharged);
  FBudget = budget;
  FCharged = 0;
  Reserve(GetSize());
}

// ---- TzanMetaObject --------------------------------------------------------------

TzanMetaObject::TzanMetaObject(TzanMetaObject* AOwner) {
  if (AOwner != nullptr) {
    // Refused before the node is attached: a constructor that raises leaves
    // the owner as it was.
    if (AOwner->FDepth >= kMaxNestingDepth) throw EzanNestingTooDeep("Structures nested too deeply");
    FDepth = AOwner->FDepth + 1;
    FBudget = AOwner->FBudget;
    if (FBudget != nullptr) {
      // Work is charged before bytes, so if the byte charge raises the work stays spent while
      // FCharged stays 0 and the node never joins its owner.
      FBudget->ChargeWork(TzanBudget::kNodeWork);
      FBudget->Charge(TzanBudget::kNodeBytes);
      FCharged = TzanBudget::kNodeBytes;
    }
  }
  // The node is appended to its owner's list only after every check and charge has succeeded.
  SetOwner(AOwner);
  FChanged = true;
}

TzanMetaObject::~TzanMetaObject() {
  // Virtual dispatch stops at this class here; subclasses with state of
  // their own clear it in their destructors.
  TzanMetaObject::Clear();
  SetOwner(nullptr);
  // Released after the children and the preview, so this node's own node bytes are the last it
  // gives back.
  if (FBudget != nullptr) FBudget->Release(FCharged);
}

void TzanMetaObject::Charge(int64_t bytes) {
  if (FBudget == nullptr || bytes <= 0) return;
  FBudget->Charge(bytes);
  FCharged += bytes;
}

bool TzanMetaObject::TryCharge(int64_t bytes) {
  if (FBudget == nullptr || bytes <= 0) return true;
  if (!FBudget->TryCharge(bytes)) return false;
  FCharged += bytes;
  return true;
}

void TzanMetaObject::ChargeWork(int64_t units) {
  if (FBudget != nullptr) FBudget->ChargeWork(units);
}

bool TzanMetaObject::TryChargeWork(int64_t units) { return FBudget == nullptr || FBudget->TryChargeWork(units); }

void TzanMetaObject::SetBudget(TzanBudget* budget) {
  if (budget == FBudget) return;
  // What the tree holds was charged to the old budget: let it go first.
  if (ItemCount() > 0 || FThumbnailStream) Clear();
  // The new budget starts with nothing charged to this node; its kNodeBytes are not charged again.
  if (FBudget != nullptr) FBudget->Release(FCharged);
  FCharged = 0;
  FBudget = budget;
  // A budget made by EnsureBudget is destroyed here, after FBudget has moved off it.
  FOwnBudget.reset();
}

void TzanMetaObject::EnsureBudget(TStream& AStream) {
  // Only a parentless node without a budget gets one, sized from the stream. Children use their
  // owner's budget, and a budget set through SetBudget is kept.
  if (FBudget != nullptr || FOwner != nullptr) return;
  FOwnBudget = std::make_unique<TzanBudget>(AStream.Size());
  FBudget = FOwnBudget.get();
}

TzanMemoryStream& TzanMetaObject::ReserveThumbnail(int64_t bytes) {
  ClearThumbnail();
  // Checked before any stream exists, so a negative or oversized request raises without
  // allocating.
  if (bytes < 0 || bytes > TMemoryStream::kMaxSize) throw EOutOfResources("Preview too large");
  TzanMemoryStream& stream = ThumbnailStream();
  try {
    stream.Reserve(bytes);
  } catch (...) {
    // Dropping the empty stream when the reservation raises keeps HasOwnThumbnail false and leaves
    // no half-made preview.
    ClearThumbnail();
    throw;
  }
  return stream;
}

void TzanMetaObject::Free(TzanMetaObject* node) {
  if (node == nullptr) return;
  // BeforeDestruction runs while the object is still whole, so its virtual calls (a segment's
  // moeDestroy notice) reach the subclass before the destructors run.
  node->BeforeDestruction();
  delete node;
}

void TzanMetaObject::Clear() {
  ClearThumbnail();
  // Last child first. A child's destructor removes it from FItems; the
  // check below keeps the loop finite should a child have been moved to
  // another owner by its BeforeDestruction.
  while (!FItems.empty()) {
    TzanMetaObject* child = FItems.back();
    Free(child);
    if (!FItems.empty() && FItems.back() == child) FItems.pop_back();
  }
}

void TzanMetaObject::Notify(TzanMetaObject* AObject, TzanMetaObjectEvent AEvent, int32_t AParam) {
  // Events climb owner by owner to the root; TzanMetaFile overrides this to end the climb at its
  // handler.
  if (FOwner != nullptr) FOwner->Notify(AObject, AEvent, AParam);
}

std::string TzanMetaObject::GetName() const { return ClassName(); }

std::string TzanMetaObject::GetValue() const { return {}; }

int32_t TzanMetaObject::GetThumbnailCount() const {
  // A node counts one for its own non-empty preview, plus every descendant's count.
  int32_t count = HasOwnThumbnail() ? 1 : 0;
  for (const TzanMetaObject* child : FItems) count += child->GetThumbnailCount();
  return count;
}

const uint8_t* TzanMetaObject::GetThumbnailData(int32_t n) const {
  const TzanMetaObject* owner = FindThumbnailOwner(n);
  // Uses the numbering of FindThumbnailOwner; an index out of range gives null, as it gives 0 for
  // the size below.
  return owner != nullptr ? owner->FThumbnailStream->Memory() : nullptr;
}

uint32_t TzanMetaObject::GetThumbnailDataSize(int32_t n) const {
  const TzanMetaObject* owner = FindThumbnailOwner(n);
  return owner != nullptr ? static_cast<uint32_t>(owner->FThumbnailStream->GetSize()) : 0;
}

TSize TzanMetaObject::GetThumbnailSize(int32_t n) const {
  const TzanMetaObject* owner = FindThumbnailOwner(n);
  if (owner == nullptr) return {};
  TzanMemoryStream& stream = *owner->FThumbnailStream;
  // The shared stream is rewound and left at the position where sniffing stopped, even though the
  // method is const.
  stream.SetPosition(0);
  return GetGraphicPixelSize(stream);
}

const Bitmap32* TzanMetaObject::GetThumbnail(int32_t n) {
  TzanMetaObject* owner = FindThumbnailOwner(n);
  if (owner == nullptr) return nullptr;
  // The decoded bitmap is cached on the owning node, so only the first call for a preview decodes.
  if (!owner->FThumbnailHandle) {
    TzanMemoryStream& stream = *owner->FThumbnailStream;
    try {
      stream.SetPosition(0);
      const std::string type = GetGraphicFileType(stream);
      // Only BMP and JPEG bytes are decoded. Other types, like failed decodes, leave the handle
      // empty and return null, and each later call tries again.
      if (type == "bmp")
        owner->FThumbnailHandle = std::make_unique<Bitmap32>(BmpDecode(stream));
      else if (type == "jpg")
        owner->FThumbnailHandle = std::make_unique<Bitmap32>(JpegDecode(stream, 1));
    } catch (...) {
      // Undecodable bytes give no picture.
      owner->FThumbnailHandle.reset();
    }
  }
  return owner->FThumbnailHandle.get();
}

bool TzanMetaObject::GetChanged() const {
  // A node counts as changed when its preview bytes, its own flag or any descendant changed.
  if (FThumbnailStream && FThumbnailStream->Changed()) return true;
  if (FChanged) return true;
  for (const TzanMetaObject* child : FItems)
    if (child->GetChanged()) return true;
  return false;
}

void TzanMetaObject::SetChanged(bool value) {
  FChanged = value;
  if (FThumbnailStream) FThumbnailStream->SetChanged(value);
  for (TzanMetaObject* child : FItems) child->SetChanged(value);
}

void TzanMetaObject::ClearThumbnail() {
  FThumbnailStream.reset();
  FThumbnailHandle.reset();
}

int32_t TzanMetaObject::IndexOf(const TzanMetaObject* child) const {
  const auto it = std::find(FItems.begin(), FItems.end(), child);
  return it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
}

// A stream that exists but is empty is not counted as a preview.
bool TzanMetaObject::HasOwnThumbnail() const { return FThumbnailStream && FThumbnailStream->GetSize() > 0; }

const TzanMetaObject* TzanMetaObject::FindThumbnailOwner(int32_t n) const {
  // Depth-first numbering: the node's own thumbnail, then each child's.
  if (n < 0) return nullptr;
  // For example, a node with its own preview and children holding 2 and 1 previews maps n=0 to
  // itself, n=1 and n=2 to the first child's 0 and 1, and n=3 to the second child's 0.
  if (HasOwnThumbnail()) {
    if (n == 0) return this;
    --n;
  }
  for (const TzanMetaObject* child : FItems) {
    const int32_t count = child->GetThumbnailCount();
    if (n < count) return child->FindThumbnailOwner(n);
    n -= count;
  }
  return nullptr;
}

TzanMetaObject* TzanMetaObject::FindThumbnailOwner(int32_t n) {
  // The const_cast only removes the const that was added for the call, because this is non-const
  // here.
  return const_cast<TzanMetaObject*>(static_cast<const TzanMetaObject*>(this)->FindThumbnailOwner(n));
}

int32_t TzanMetaObject::GetThumbnailRotateMirror(int32_t n) const {
  const TzanMetaObject* owner = FindThumbnailOwner(n);
  return owner != nullptr ? owner->FThumbnailRotateMirror : 0;
}

void TzanMetaObject::SetOwner(TzanMetaObject* value) {
  // Giving the current owner again is a no-op, so the node keeps its place instead of moving to
  // the back.
  if (value == FOwner) return;
  if (FOwner != nullptr) {
    // Searched from the back: an owner frees its children last first, so
    // tearing a tree down costs time in proportion to its size.
    auto& items = FOwner->FItems;
    const auto it = std::find(items.rbegin(), items.rend(), this);
    if (it != items.rend()) items.erase(std::next(it).base());
    FOwner->FChanged = true;
  }
  FOwner = value;
  if (FOwner != nullptr) {
    // New children go at the end of the list, and both the old owner and the new one are marked
    // changed.
    FOwner->FItems.push_back(this);
    FOwner->FChanged = true;
  }
}

int32_t TzanMetaObject::Index() const { return FOwner != nullptr ? FOwner->IndexOf(this) : -1; }

void TzanMetaObject::SetIndex(int32_t value) {
  if (FOwner == nullptr) return;
  const int32_t current = Index();
  // A node already at value, or not found in its owner's list, is left alone; an index out of
  // range raises before the list changes.
  if (current == value || current < 0) return;
  auto& items = FOwner->FItems;
  if (value < 0 || value >= static_cast<int32_t>(items.size()))
    throw Exception("List index out of bounds (" + std::to_string(value) + ")");
  // Erasing first means value is the node's final index: moving index 0 to 2 in [A,B,C] gives
  // [B,C,A].
  items.erase(items.begin() + current);
  items.insert(items.begin() + value, this);
}

std::string TzanMetaObject::FullName() const {
  // The names are joined with dots from the root down, as "Root.Child.Grandchild".
  if (FOwner == nullptr) return Name();
  return FOwner->FullName() + "." + Name();
}

TSize TzanMetaObject::DefThumbnailSize() const {
  // A size counts only when both sides are nonzero; otherwise it comes from the nearest owner that
  // has one, and is empty at the root.
  if (FDefThumbnailSize.cx != 0 && FDefThumbnailSize.cy != 0) return FDefThumbnailSize;
  if (FOwner != nullptr) return FOwner->DefThumbnailSize();
  return {};
}

TzanMemoryStream& TzanMetaObject::ThumbnailStream() {
  if (!FThumbnailStream) {
    FThumbnailStream = std::make_unique<TzanMemoryStream>();
    // A new stream is bound to the node's budget before anything is written to it.
    FThumbnailStream->SetBudget(FBudget);
  }
  return *FThumbnailStream;
}

std::vector<TzanThumbnailRef> ListThumbnails(const TzanMetaObject& root, bool sniffSizes) {
  // Depth-first with an explicit stack: the node's own preview, then its
  // children's in order. The same numbering as FindThumbnailOwner, made in
  // one pass instead of one walk per index.
  std::vector<TzanThumbnailRef> list;
  std::vector<const TzanMetaObject*> stack{&root};
  while (!stack.empty()) {
    const TzanMetaObject* node = stack.back();
    stack.pop_back();
    if (node->HasOwnThumbnail()) {
      TzanThumbnailRef ref;
      ref.owner = node;
      if (sniffSizes) {
        try {
          TzanMemoryStream& stream = *node->FThumbnailStream;
          stream.SetPosition(0);
          ref.size = GetGraphicPixelSize(stream);
          ref.sized = true;
        } catch (...) {
          // A preview whose size cannot be read is still listed, with sized false.
          ref.sized = false;
        }
      }
      list.push_back(ref);
    }
    // The children are pushed last first, so the first child is popped next and the order matches
    // FindThumbnailOwner.
    for (int32_t i = node->ItemCount() - 1; i >= 0; --i) stack.push_back(node->Items(i));
  }
  return list;
}

// ---- class descriptors -------------------------------------------------------------

bool TzanMetaFileSegmentClass::IsSegment(TStream&) const { return false; }

// The detect string always starts at offset 0, where IsFile compares the signature.
std::string TzanMetaFileClass::GetDetectString() const { return SignatureToDetectString(0, GetSignature()); }

bool TzanMetaFileClass::IsFile(TStream& AStream) const {
  const std::string signature = GetSignature();
  // A class without a signature never recognises a file.
  if (signature.empty()) return false;
  std::string bytes(signature.size(), '\0');
  // ReadBuffer raises when the stream is shorter than the signature; FindMetaFileClass treats that
  // as no match.
  AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes == signature;
}

// By default a class adds no segment classes to the list.
void TzanMetaFileClass::FillMetaSegmentClassList(std::vector<const TzanMetaFileSegmentClass*>&) const {}

// ---- TzanMetaFileSegment ---------------------------------------------------------------

TzanMetaFileSegment::TzanMetaFileSegment(TzanMetaObject* AOwner) : TzanMetaObject(AOwner) {
  // The bytes a segment keeps uninterpreted are held by the tree too.
  FExtra.SetBudget(FBudget);
}

void TzanMetaFileSegment::Clear() {
  TzanMetaObject::Clear();
  // FExtra is cleared after the children and the preview, which also releases its budget charge.
  FExtra.Clear();
}

bool TzanMetaFileSegment::GetChanged() const { return FExtra.Changed() || TzanMetaObject::GetChanged(); }

void TzanMetaFileSegment::SetChanged(bool value) {
  TzanMetaObject::SetChanged(value);
  FExtra.SetChanged(value);
}

void TzanMetaFileSegment::BeforeDestruction() { Notify(this, moeDestroy, 0); }

void TzanMetaFileSegment::PostLoadFromStream(int64_t, TStream&) {}

void TzanMetaFileSegment::DoLoadFromStream(TStream&) {}

void TzanMetaFileSegment::LoadFromStream(TStream& AStream) {
  Clear();
  // Clear is virtual, so a subclass's own state is dropped before the reload starts.
  DoLoadFromStream(AStream);
}

void TzanMetaFileSegment::LoadExtraFromStream(TStream& AStream) {
  // Clearing first means the extra bytes replace the earlier ones rather than being added to them.
  FExtra.Clear();
  // CopyRest copies nothing (and writes nothing) at the end of the stream.
  FExtra.CopyRest(AStream);
}

// Sends moeCreate, the counterpart of the moeDestroy sent by BeforeDestruction.
void TzanMetaFileSegment::AfterConstruction() { Notify(this, moeCreate, 0); }

// ---- TzanMetaFile ---------------------------------------------------------------------------

TzanMetaFile::TzanMetaFile() : TzanMetaObject(nullptr) {}

void TzanMetaFile::Clear() {
  FFileName.clear();
  TzanMetaObject::Clear();
}

void TzanMetaFile::Notify(TzanMetaObject* AObject, TzanMetaObjectEvent AEvent, int32_t AParam) {
  // The climb ends here at the root; without a handler the event is dropped.
  if (FOnNotify != nullptr) FOnNotify->OnNotify(this, AObject, AEvent, AParam);
}

void TzanMetaFile::DoLoadFromStream(TStream&) {}

void TzanMetaFile::LoadFromStream(TStream& AStream) {
  Clear();
  // A file loaded a second time already has a budget and keeps the one sized from its first
  // stream, with the counts that budget kept.
  EnsureBudget(AStream);
  DoLoadFromStream(AStream);
}


void TzanMetaFile::LoadFromFile(const std::u16string& AFileName) {
  {
    // The stream is closed before FFileName is set. If loading raises, the name stays as Clear
    // left it, empty.
    TFileStream stream(AFileName);
    LoadFromStream(stream);
  }
  FFileName = AFileName;
}

void TzanMetaFile::SetFileName(const std::u16string& value) {
  Clear();
  LoadFromFile(value);
}

void TzanMetaFile::SetOnNotify(TzanMetaFileNotifyHandler* handler) {
  if (handler == FOnNotify) return;
  // The loops re-check the count each step: a handler may change the tree.
  if (FOnNotify != nullptr) {
    // The old handler gets moeDestroy for each direct child, last first; the new one then gets
    // moeCreate for each, in order.
    for (int32_t i = ItemCount() - 1; i >= 0; --i)
      if (i < ItemCount()) FOnNotify->OnNotify(this, Items(i), moeDestroy, 0);
  }
  FOnNotify = handler;
  if (FOnNotify != nullptr) {
    for (int32_t i = 0; i < ItemCount(); ++i) FOnNotify->OnNotify(this, Items(i), moeCreate, 0);
  }
}

// ---- registry -------------------------------------------------------------------------------

std::vector<const TzanMetaFileClass*>& MetaFileClassRegistry() {
  static std::vector<const TzanMetaFileClass*> registry;
  return registry;
}

// Nothing stops a class from being registered twice, and order matters because lookup asks the
// latest registration first.
void RegisterMetaFileClass(const TzanMetaFileClass& AClass) { MetaFileClassRegistry().push_back(&AClass); }

void GetMetaFileClassList(std::vector<const TzanMetaFileClass*>& AList) {
  const auto& registry = MetaFileClassRegistry();
  AList.insert(AList.end(), registry.begin(), registry.end());
}

const TzanMetaFileClass* FindMetaFileClass(TStream& AStream) {
  const auto& registry = MetaFileClassRegistry();
  if (registry.empty()) return nullptr;
  // Every class reads from the same start, and the position is restored whether or not a class
  // matched.
  const int64_t start = AStream.Position();
  const TzanMetaFileClass* found = nullptr;
  // The class registered last is asked first.
  for (auto it = registry.rbegin(); it != registry.rend() && found == nullptr; ++it) {
    AStream.SetPosition(start);
    try {
      if ((*it)->IsFile(AStream)) found = *it;
    } catch (...) {
      // A class that cannot read the stream does not recognise it.
    }
  }
  AStream.SetPosition(start);
  return found;
}

std::string SignatureToDetectString(int32_t AOffset, const std::string& ABytes) {
  std::string result;
  for (size_t i = 0; i < ABytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(ABytes[i]);
    if (i > 0) result += '&';
    result += '[';
    result += std::to_string(static_cast<int64_t>(AOffset) + static_cast<int64_t>(i));
    result += "]=";
    // Bytes from 32 to 127 are quoted and the rest are written in decimal; the signature "8BPS" at
    // offset 0 gives [0]="8"&[1]="B"&[2]="P"&[3]="S".
    if (b >= 32 && b <= 127) {
      result += '"';
      result += static_cast<char>(b);
      result += '"';
    } else {
      result += std::to_string(b);
    }
  }
  return result;
}

}  // namespace zan
