/*
 * Keeps thumbnail bitmaps for a single box size, keyed by file name, each entry holding its own
 * bitmap copy and the file's last-write time when it was added. FindItem and AddItem both run
 * CheckBox first, so a request for another box size empties the list before anything else. Lookups
 * go newest first and hand out a fresh copy, while additions append and trim the oldest entries.
 * One module-wide cache is built from the settings and plugged into the front-end hooks, then
 * either freed or released on unload.
 */
#include "front/cache.h"

#include <algorithm>
#include <new>

#include "front/settings.h"
#include "meta/hooks.h"
#include "platform/system.h"

namespace zan {

ZanHBITMAP CopyBitmapHandle(ZanHBITMAP bitmap) { return GdiCopyBitmap(bitmap); }

std::optional<int64_t> GetFileLastWriteTime(const std::u16string& fileName) { return FileLastWriteTime(fileName); }

// ---- entries ---------------------------------------------------------------------

TzanPictorCacheItem::TzanPictorCacheItem(TzanPictorCache* AOwner, const std::u16string& AFileName, ZanHBITMAP ABitmap)
    : FOwner(AOwner),
      FFileName(AFileName),
      FBitmap(CopyBitmapHandle(ABitmap)),
      FLastWriteTime(GetFileLastWriteTime(AFileName)) {}

TzanPictorCacheItem::~TzanPictorCacheItem() {
  // The handle is the entry's own copy from the constructor, so deleting it never touches the
  // bitmap the caller passed in.
  if (FBitmap != nullptr) zanGdiDeleteObject(FBitmap);
}

bool TzanPictorCacheItem::IsValid() const {
  // A time that could not be read matches nothing, so an entry made while
  // the file could not be queried never answers for it.
  const std::optional<int64_t> now = GetFileLastWriteTime(FFileName);
  return FLastWriteTime.has_value() && now.has_value() && *now == *FLastWriteTime;
}

// ---- the cache -------------------------------------------------------------------

TzanPictorCache::TzanPictorCache(int32_t maxItems) : FMaxItems(maxItems) {}

TzanPictorCache::~TzanPictorCache() { Clear(); }

// Each pop_back destroys one item, whose destructor deletes its bitmap.
void TzanPictorCache::Clear() {
  while (!FList.empty()) FList.pop_back();
}

void TzanPictorCache::CheckBox(int32_t AMaxWidth, int32_t AMaxHeight) {
  if (AMaxWidth == FMaxWidth && AMaxHeight == FMaxHeight) return;
  Clear();
  FMaxWidth = AMaxWidth;
  FMaxHeight = AMaxHeight;
}

ZanHBITMAP TzanPictorCache::FindItem(const std::u16string& AFileName, int32_t AMaxWidth, int32_t AMaxHeight) {
  // A box change empties the list: for example, entries made for 96x96 are all dropped when a
  // 128x128 request comes.
  CheckBox(AMaxWidth, AMaxHeight);
  // The newest entry for the name decides; older ones are not looked at.
  for (size_t i = FList.size(); i-- > 0;) {
    if (!SameFileName(FList[i]->FileName(), AFileName)) continue;
    // The returned handle is a new copy for the caller to delete; the entry keeps its own.
    if (FList[i]->IsValid()) return CopyBitmapHandle(FList[i]->Bitmap());
    // Only this stale entry goes, and the call misses; an older entry for the same name is looked
    // at on a later call.
    FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
    return nullptr;
  }
  return nullptr;
}

void TzanPictorCache::AddItem(const std::u16string& AFileName, int32_t AMaxWidth, int32_t AMaxHeight,
                              ZanHBITMAP ABitmap) {
  CheckBox(AMaxWidth, AMaxHeight);
  if (FMaxItems <= 0) return;  // nothing is kept; skip the copy
  auto item = std::make_unique<TzanPictorCacheItem>(this, AFileName, ABitmap);
  // An entry without its bitmap (the copy failed) could only ever miss.
  if (item->Bitmap() == nullptr) return;
  FList.push_back(std::move(item));
  // With a capacity of 3 and 4 entries after the push, the excess is 1 and FList[0], the oldest,
  // is erased.
  const auto excess = static_cast<int64_t>(FList.size()) - FMaxItems;
  if (excess > 0) FList.erase(FList.begin(), FList.begin() + static_cast<std::ptrdiff_t>(excess));
}

// ---- the module's cache ----------------------------------------------------------

namespace {

std::unique_ptr<TzanPictorCache>& ModuleCache() {
  static std::unique_ptr<TzanPictorCache> cache;
  return cache;
}

}  // namespace

void RegisterCacheUnit() {
  // An earlier cache is dropped and unhooked first, so a repeated call leaves no hook pointing at
  // a freed cache.
  UnregisterCacheUnit();
  LoadSettings();
  ModuleCache() = std::make_unique<TzanPictorCache>(Settings().MaxCacheItem);
  FrontEndHooks().cache = ModuleCache().get();
  // A negative setting is clamped to 0 before the unsigned cast, so -5 becomes 0 rather than a
  // huge value.
  FrontEndHooks().minCreateTime = static_cast<uint32_t>(std::max(Settings().MinCreateTime, 0));
  Hooks().subIFDPreviews = Settings().SubIFDPreviews == 1;
  Hooks().makerNotePreviews = Settings().MakerNotePreviews == 1;
  Hooks().mpfPreviews = Settings().MPFPreviews == 1;
  Hooks().id3v22Pictures = Settings().ID3v22Pictures == 1;
  Hooks().frontCoverFirst = Settings().FrontCoverFirst == 1;
}

void AbandonCacheUnit() {
  FrontEndHooks().cache = nullptr;
  FrontEndHooks().minCreateTime = 0;
  static_cast<void>(ModuleCache().release());  // its bitmaps are never deleted
}

void UnregisterCacheUnit() {
  // The hooks are cleared only when they still point at this cache; a different cache plugged in
  // since stays in place.
  if (FrontEndHooks().cache == ModuleCache().get()) {
    FrontEndHooks().cache = nullptr;
    FrontEndHooks().minCreateTime = 0;
  }
  ModuleCache().reset();
}

}  // namespace zan
