#include "framework/platform/windows/dll_main_dispatch_windows.h"

#include "framework/entry_points.h"
#include "framework/platform/windows/loader_lock_windows.h"

BOOL dllMainDispatch(const char* name, HINSTANCE, DWORD reason, LPVOID reserved) {
  const char* module = name ? name : "";
  switch (reason) {
    case DLL_PROCESS_ATTACH: {
      // The static objects of the library are already built: the runtime
      // runs them before it calls the entry point.
      char empty[] = "";
      char* argv[] = {empty, nullptr};
      dllMainBegin(module, 1, argv, nullptr);
      break;
    }
    case DLL_THREAD_ATTACH:
      ORNEL::logger()->outputString(ORNEL::Debug, "DLL_THREAD_ATTACH: '{0}'", module);
      break;
    case DLL_THREAD_DETACH:
      ORNEL::logger()->outputString(ORNEL::Debug, "DLL_THREAD_DETACH: '{0}'", module);
      break;
    case DLL_PROCESS_DETACH:
      // A thread that the system ended may have held the logger's or the
      // memory tracker's lock, and waiting for it would hang the exit; the
      // system frees everything of a process that ends.
      if (reserved != nullptr) break;
      {
        // FreeLibrary: the loader lock is held, so the shut-down waits for no
        // thread to end.
        ORNEL::Platform::LoaderLockScope underLoaderLock;
        dllMainEnd(module);
      }
      break;
    default:
      break;
  }
  return TRUE;
}
