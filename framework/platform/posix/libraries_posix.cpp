/*
 * Loads shared libraries with dlopen and looks up their symbols with dlsym; a load failure is
 * logged with dlerror's text.
 */
#include <dlfcn.h>

#include "framework/entry_points.h"
#include "framework/platform/libraries.h"

namespace ORNEL {
namespace Platform {

void* loadLibraryFromFile(const char* path) {
  if (!path) return nullptr;
  // RTLD_LAZY binds function references at their first call, so a missing symbol shows only when
  // it is used.
  void* library = ::dlopen(path, RTLD_LAZY);
  if (!library) {
    // dlerror can return null, hence the empty fallback.
    const char* error = ::dlerror();
    logger()->outputString(ORNEL::Error, "Load library from '{0}' failed, error: '{1}'", path,
                           error ? error : "");
  }
  return library;
}

void* loadLibraryFromMemory(const void*, uint32_t) {
  return nullptr;
}

void freeLibrary(void* library) {
  if (library) ::dlclose(library);
}

void* getProcAddress(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return ::dlsym(library, name);
}

void keepThisLibraryLoaded() {}

}  // namespace Platform
}  // namespace ORNEL
