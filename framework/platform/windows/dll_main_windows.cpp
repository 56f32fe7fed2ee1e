// The entry point of coffer.dll, called by the C runtime's DLL start-up code
// after the library's static objects are built, and before they are destroyed.
#include <windows.h>

#include <cstdlib>

#include "framework/platform/windows/dll_main_dispatch_windows.h"
#include "framework/process_objects.h"

// The C++ runtime's release of its own start-up allocations (the emergency
// buffer for exceptions), made for leak checkers; no header declares it.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// The module name of the library's start-up and shut-down log lines.
constexpr const char kModuleName[] = "packer";

// Set by the process detach of FreeLibrary, not by that of a process that
// ends: then other threads were killed wherever they were, and the system
// takes back the memory anyway.
bool sUnloadedByFreeLibrary = false;

// The last step of an unload, after the static destructors: nothing of the
// library runs any more, so the objects kept for the whole load go, and the
// runtime's exception buffer with them. Without this each load and unload
// of the library would leave them behind in the host.
void freeAtUnload() {
  if (!sUnloadedByFreeLibrary) return;
  ORNEL::freeProcessObjects();
  __gnu_cxx::__freeres();
}

// The library's first constructor: the runtime calls what atexit records
// at unload in reverse order, so freeAtUnload, recorded before any static
// object is built, runs after every static destructor.
__attribute__((constructor(101))) void recordFreeAtUnload() {
  std::atexit(freeAtUnload);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) sUnloadedByFreeLibrary = true;
  return dllMainDispatch(kModuleName, instance, reason, reserved);
}
