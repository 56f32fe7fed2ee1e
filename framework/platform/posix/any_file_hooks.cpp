#include "framework/platform/file_hooks.h"
#include "framework/platform/posix/any_platform.h"

// The file hooks that forward to the C stdio files of the portable tier in
// every build; opening by a wide path and the existence check are per-system.
namespace ORNEL {
namespace Platform {

void* onOpenFile(const char* path, const char* mode) {
  return anyPlatform::openFile(path, mode);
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
