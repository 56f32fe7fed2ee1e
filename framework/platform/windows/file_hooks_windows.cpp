#include <windows.h>

#include <cstdio>

#include "framework/platform/file_hooks.h"

namespace ORNEL {
namespace Platform {

bool onIsFile(const char* path) {
  return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Wide paths reach the system as they are, so that a name the ANSI code page
// cannot spell still opens.
bool onIsFile(const wchar_t* path) {
  return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void* onOpenFile(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  return _wfopen(path, mode);
}

}  // namespace Platform
}  // namespace ORNEL
