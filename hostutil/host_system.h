// The calls of the host utility library that differ between systems, beside
// the CPU module's (cpu_features_platform.h), with one body per system:
// host_system_posix.cpp and host_system_windows.cpp, each compiled to nothing
// on the other. The library stands apart from the framework, so it keeps
// this seam of its own instead of the framework's platform layer.
#pragma once

#include <cstddef>

#include "hostutil/hostutil_visibility.h"

namespace hostutil {

// The heap under the default bodies of the host callbacks _malloc and _free.
// On Linux it is the C heap. On Windows it is the process heap: the Windows
// library exports no _free, so a host frees what the library returns with
// HeapFree(GetProcessHeap(), 0, block), whatever C runtime the host uses.
// A block of size bytes, or null.
HOSTUTIL_LOCAL void* heapAllocate(size_t size);
// Frees a block of heapAllocate; null is ignored.
HOSTUTIL_LOCAL void heapFree(void* block);

// Removes the file at path (a name as the C library's fopen reads it) when it
// is a regular file; a directory, a device or nothing at all stays as it is.
HOSTUTIL_LOCAL void removeRegularFile(const char* path);

}  // namespace hostutil
