#include "front/pipeline.h"

#include <optional>
#include <utility>

#include "front/cache.h"
#include "front/choice.h"
#include "front/decode.h"
#include "front/formats.h"
#include "front/hooks.h"
#include "meta/buffered_stream.h"
#include "meta/hooks.h"
#include "platform/gdi.h"
#include "platform/stream.h"
#include "platform/system.h"

namespace zan {

namespace {

bool g_loaded = false;
bool g_abandoned = false;

}  // namespace

// Unloads the module when the process exits or the shared library is
// unloaded. It is made after everything the units set up at load, so it is
// destroyed before any of that: static objects go in the reverse order of
// their making, whichever way the module ends.
struct ModuleLifetime {
  ModuleLifetime() = default;
  ModuleLifetime(const ModuleLifetime&) = delete;
  ModuleLifetime& operator=(const ModuleLifetime&) = delete;
  ~ModuleLifetime() {
    if (g_abandoned) return;
    try {
      UnloadModule();
      GdiShutdown();
    } catch (...) {
    }
  }
};

void LoadModule() {
  if (g_loaded || g_abandoned) return;
  g_loaded = true;
  RegisterFormats();
  RegisterCacheUnit();  // the settings, then the empty cache
  static ModuleLifetime lifetime;
}

void UnloadModule() {
  if (!g_loaded || g_abandoned) return;
  UnregisterCacheUnit();  // deletes every cached bitmap
  UnregisterFormats();
  g_loaded = false;
}

void AbandonModule() {
  g_abandoned = true;
  AbandonCacheUnit();
}

ZanHBITMAP StreamPreview(TStream& stream, int32_t width, int32_t height, TzanBudget* given) {
  const FormatHooks& hooks = Hooks();
  // What this request may spend on the file, in memory and in work, in
  // proportion to the file's size.
  std::optional<TzanBudget> own;
  TzanBudget& budget = given != nullptr ? *given : own.emplace(stream.Size());
  // A drawing the work allowance cut short is the answer only when no later
  // source gives one.
  CutShortThumbnail cutShort;
  bool cut = false;
  ZanHBITMAP bitmap = RegisteredFileToThumbnail(stream, width, height, &budget);
  if (bitmap == nullptr) {
    try {
      stream.SetPosition(0);
      bitmap = StreamToThumbnail(stream, width, height, 0, false, &budget, &cut);
    } catch (...) {
      bitmap = nullptr;
    }
    if (cut) cutShort.Offer(std::exchange(bitmap, nullptr));
  }
  // Each remaining source guards itself: a failing one yields nothing and
  // the next is tried.
  if (bitmap == nullptr && hooks.audioTagPicture != nullptr) {
    try {
      stream.SetPosition(0);
      TzanMemoryStream picture;
      picture.SetBudget(&budget);
      if (hooks.audioTagPicture(stream, budget, picture)) {
        picture.SetPosition(0);
        bitmap = StreamToThumbnail(picture, width, height, 0, false, &budget, &cut);
        if (cut) cutShort.Offer(std::exchange(bitmap, nullptr));
      }
    } catch (...) {
      bitmap = nullptr;
    }
  }
  if (bitmap == nullptr && hooks.documentPreviews != nullptr) {
    try {
      stream.SetPosition(0);
      hooks.documentPreviews(stream, budget, [&](TStream& picture) {
        if (!budget.TakeDecodeAttempt()) return true;
        picture.SetPosition(0);
        bitmap = StreamToThumbnail(picture, width, height, 0, true, &budget, &cut);
        if (cut) cutShort.Offer(std::exchange(bitmap, nullptr));
        return bitmap != nullptr;
      });
    } catch (...) {
      // A picture drawn before the source failed is still the answer (and
      // dropping it would lose its handle).
    }
  }
  if (bitmap == nullptr) bitmap = cutShort.Take();
  return bitmap;
}

ZanHBITMAP GetPreviewBitmap(const std::u16string& fileName, int32_t width, int32_t height) {
  ZanHBITMAP bitmap = nullptr;
  try {
    const uint32_t startTick = TickCount();
    FrontHooks& hooks = FrontEndHooks();
    if (hooks.cache != nullptr) {
      if (ZanHBITMAP cached = hooks.cache->FindItem(fileName, width, height)) return cached;
    }

    {
      TFileStream file(fileName);
      TzanBufferedStream stream(&file, false);
      bitmap = StreamPreview(stream, width, height);
    }

    if (bitmap != nullptr && hooks.cache != nullptr) hooks.cache->AddItem(fileName, width, height, bitmap);

    // The minimum time per generated thumbnail: each pass sleeps the whole
    // setting, as hosts that rely on the pacing expect.
    const uint32_t minTime = hooks.minCreateTime;
    while (uint32_t(TickCount() - startTick) < minTime) SleepMs(minTime);
    return bitmap;
  } catch (...) {
    if (bitmap != nullptr) zanGdiDeleteObject(bitmap);
    return nullptr;
  }
}

}  // namespace zan
