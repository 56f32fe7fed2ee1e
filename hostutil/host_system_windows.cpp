// The Windows bodies of the host utility library's per-system calls.
#include <windows.h>

#include "hostutil/host_system.h"

namespace hostutil {

// The process heap, which every module of the process can free into,
// whichever C runtime it was built with.
void* heapAllocate(size_t size) {
  return HeapAlloc(GetProcessHeap(), 0, size);
}

void heapFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

// Narrow names in the system's ANSI code page, as fopen reads them.
void removeRegularFile(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return;
  DeleteFileA(path);
}

}  // namespace hostutil
