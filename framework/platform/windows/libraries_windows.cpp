#include <windows.h>

#include "framework/platform/libraries.h"

namespace ORNEL {
namespace Platform {

// The library is the module that holds this function. Pinned, it stays
// loaded whatever FreeLibrary calls follow, so its process detach never
// runs under a thread of its own.
void keepThisLibraryLoaded() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&keepThisLibraryLoaded), &module);
}

}  // namespace Platform
}  // namespace ORNEL
