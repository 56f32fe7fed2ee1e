// Per-system dynamic libraries.
#pragma once

#include <cstdint>

namespace ORNEL {
namespace Platform {

// Null on failure, with an "Error" line.
void* loadLibraryFromFile(const char* path);
// Not supported: always null.
void* loadLibraryFromMemory(const void* data, uint32_t size);
void freeLibrary(void* library);
void* getProcAddress(void* library, const char* name);

// Keeps the library that holds this code loaded until the process ends:
// FreeLibrary no longer unloads it, and its process detach comes only as the
// process ends. Called whenever the library starts a thread of its own: on
// Windows a library unloaded under such a thread would take its code away
// from it (and its process detach could not wait for the thread), and the
// runtime's record of threads (winpthreads) holds a TLS index that no unload
// gives back, so every load that started a thread would lose one for good.
// Nothing on Linux, where the unload hook stops and joins the HTTP thread
// first and nothing is lost.
void keepThisLibraryLoaded();

}  // namespace Platform
}  // namespace ORNEL
