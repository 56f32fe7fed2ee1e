#include <sys/stat.h>

#include <string>

#include "framework/platform/file_hooks.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/text_conversion.h"

namespace ORNEL {
namespace Platform {

bool onIsFile(const char* path) {
  struct stat status;
  return path && ::stat(path, &status) == 0;
}

bool onIsFile(const wchar_t* path) {
  if (!path) return false;
  return onIsFile(wideStringToAnsi(path).c_str());
}

void* onOpenFile(const char* path, const char* mode) {
  return anyPlatform::openFile(path, mode);
}

void* onOpenFile(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  std::string narrowPath = wideStringToAnsi(path);
  // A path that does not convert would open some other file, or none.
  if (narrowPath.empty()) return nullptr;
  return anyPlatform::openFile(narrowPath.c_str(), wideStringToAnsi(mode).c_str());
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
