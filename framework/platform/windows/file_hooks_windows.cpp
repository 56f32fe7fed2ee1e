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

namespace {

// Windows will not move a file that another handle holds open without
// delete sharing (a reader of "manifest.json" opened through stdio, say), nor
// a directory below which one is open; such a reader lets go soon, so the
// move is tried again for up to about a second before it counts as failed.
bool moveRetrying(const char* from, const char* to, DWORD flags) {
  for (DWORD waited = 0;; waited += 10) {
    if (MoveFileExA(from, to, flags) != 0) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || waited >= 1000) {
      return false;
    }
    Sleep(10);
  }
}

}  // namespace

// Replaces a file already at to in one step.
bool onRenameFile(const char* from, const char* to) {
  if (!from || !to) return false;
  return moveRetrying(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

// MOVEFILE_REPLACE_EXISTING refuses directories, and without it the move
// fails when anything stands at to. Without MOVEFILE_COPY_ALLOWED the move
// stays a rename on one volume; MOVEFILE_WRITE_THROUGH, which flushes a move
// made as a copy, is not asked for.
bool onMoveDirectory(const char* from, const char* to) {
  if (!from || !to) return false;
  return moveRetrying(from, to, 0);
}

}  // namespace Platform
}  // namespace ORNEL
