#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

void* onOpenFile(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  std::string narrowPath = wideStringToAnsi(path);
  // A path that does not convert would open some other file, or none.
  if (narrowPath.empty()) return nullptr;
  return anyPlatform::openFile(narrowPath.c_str(), wideStringToAnsi(mode).c_str());
}

uint32_t onWriteWholeFile(const char* path, const void* data, uint32_t size) {
  constexpr uint32_t kError = 0xFFFFFFFF;
  if (!path || (!data && size != 0)) return kError;
  // One open, the writes and one close: no stdio buffer, no seeks.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return kError;
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t written = 0;
  while (written < size) {
    const ssize_t count = ::write(fd, bytes + written, size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<uint32_t>(count);
  }
  // A close that fails may have lost what the writes handed over.
  if (::close(fd) != 0 && written == size) written = 0;
  return written;
}

// rename(2) replaces the destination atomically when both sit on one file
// system.
bool onRenameFile(const char* from, const char* to) {
  return from && to && std::rename(from, to) == 0;
}

// rename(2) alone would put a directory in place of an empty one standing at
// to (one that another thread has just made, say): RENAME_NOREPLACE refuses
// that as Windows does. A file system that does not know the flag is asked
// whether something stands there first.
bool onMoveDirectory(const char* from, const char* to) {
  if (!from || !to) return false;
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return !onIsFile(to) && std::rename(from, to) == 0;
}

}  // namespace Platform
}  // namespace ORNEL
