// The entry point of coffer.dll, called by the C runtime's DLL start-up code
// after the library's static objects are built, and before they are destroyed.
#include <windows.h>

#include "framework/platform/windows/dll_main_dispatch.h"

namespace {

// The module name of the library's start-up and shut-down log lines.
constexpr const char kModuleName[] = "packer";

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  return dllMainDispatch(kModuleName, instance, reason, reserved);
}
