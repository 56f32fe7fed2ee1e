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

}  // namespace Platform
}  // namespace ORNEL
