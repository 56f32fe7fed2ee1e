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

// Replaces a file already at to in one step.
bool onRenameFile(const char* from, const char* to) {
  if (!from || !to) return false;
  // Windows will not replace a file that another handle holds open without
  // delete sharing (a reader of "manifest.json" opened through stdio, say);
  // such a reader lets go soon, so the replacement is tried again for up to
  // about a second before it counts as failed.
  for (DWORD waited = 0;; waited += 10) {
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= 1000) {
      return false;
    }
    Sleep(10);
  }
}

}  // namespace Platform
}  // namespace ORNEL
