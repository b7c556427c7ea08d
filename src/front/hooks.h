// The front end's own plug points: the thumbnail cache and the minimum time
// per generated thumbnail, set when the cache unit registers. The format
// units' hooks are in meta/hooks.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"

namespace zan {

// The thumbnail cache as the pipeline uses it.
class ThumbnailCache {
 public:
  virtual ~ThumbnailCache() = default;
  // A new copy of the cached bitmap for (name, box), or null.
  virtual ZanHBITMAP FindItem(const std::u16string& name, int32_t width, int32_t height) = 0;
  // Stores a copy of the bitmap (the caller keeps the given handle).
  virtual void AddItem(const std::u16string& name, int32_t width, int32_t height, ZanHBITMAP bitmap) = 0;
};

struct FrontHooks {
  // The thumbnail cache and the minimum time per generated thumbnail (ms).
  ThumbnailCache* cache = nullptr;
  uint32_t minCreateTime = 0;
};

FrontHooks& FrontEndHooks();

}  // namespace zan
