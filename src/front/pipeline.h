// One thumbnail request from the host, source by source.
#pragma once

#include <cstdint>
#include <string>

#include "meta/budget.h"
#include "platform/gdi.h"
#include "platform/stream.h"

namespace zan {

// Runs on the first call into an export (never from the loader's entry
// point): the settings are read, the format units register their classes (in
// a fixed order) and plug their hooks into the front end. Later calls do
// nothing, until UnloadModule.
void LoadModule();
// Frees what LoadModule set up (the cache's bitmaps among them) and reports
// icon objects still alive. Runs when the module is unloaded.
void UnloadModule();
// The process is exiting with the module still loaded: from now on nothing
// is freed at unload (no GDI call, no unload report); the cache is let go
// as it is.
void AbandonModule();

// The sources tried for one opened file, in order: registered formats, plain
// image, audio-tag picture, document previews, all within one budget for the
// request (made for the stream's size when none is given). Never raises.
ZanHBITMAP StreamPreview(TStream& stream, int32_t width, int32_t height, TzanBudget* budget = nullptr);

// The whole request: cache, registered formats, plain image, audio-tag
// picture, document previews; then the cache copy and the minimum-time wait.
// Null when nothing yields a thumbnail. Never raises.
ZanHBITMAP GetPreviewBitmap(const std::u16string& fileName, int32_t width, int32_t height);

}  // namespace zan
