#include <windows.h>

#include <cstdio>

#include "framework/platform/file_hooks.h"
#include "framework/platform/posix/any_platform.h"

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

void* onOpenFile(const char* path, const char* mode) {
  return anyPlatform::openFile(path, mode);
}

void* onOpenFile(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  return _wfopen(path, mode);
}

void onCloseFile(void* file) {
  anyPlatform::closeFile(file);
}

uint32_t onSeekFile(void* file, long offset, SeekFlag origin) {
  return anyPlatform::seekFile(file, offset, origin);
}

uint32_t onReadFile(void* file, void* buffer, uint32_t size) {
  return anyPlatform::readFile(file, buffer, size);
}

uint32_t onWriteFile(void* file, const void* data, uint32_t size) {
  return anyPlatform::writeFile(file, data, size);
}

bool onFlushFile(void* file) {
  return anyPlatform::flushFile(file);
}

}  // namespace Platform
}  // namespace ORNEL
