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

// Keeps the library that holds this code loaded until the process ends, for
// a thread of its own that runs until the shut-down: on Windows a library
// unloaded under such a thread would take its code away from it (and its
// process detach could not wait for the thread). Nothing on Linux, where the
// unload hook stops and joins the thread first.
void keepThisLibraryLoaded();

}  // namespace Platform
}  // namespace ORNEL
