// The module's entry point on Windows. It runs under the loader lock, so it
// does as little as it can: the settings are read and the format units
// registered on the first call into an export (see exports.cpp), not here.
// Nothing thrown inside ever reaches the loader.
#include <windows.h>

#include "front/pipeline.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // The module starts no thread; it needs no per-thread notifications.
      DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      try {
        if (reserved != nullptr) {
          // The process is exiting: other threads are gone and other modules
          // may already be torn down. Nothing is freed, no GDI call is made
          // and no unload report is shown; the system takes everything back.
          zan::AbandonModule();
        } else {
          // FreeLibrary: the cache's bitmaps are deleted and the unload
          // report runs.
          zan::UnloadModule();
        }
      } catch (...) {
      }
      break;
    default:
      break;
  }
  return TRUE;
}
