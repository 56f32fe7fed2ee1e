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

void* onOpenFile(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) return nullptr;
  std::string narrowPath = wideStringToAnsi(path);
  // A path that does not convert would open some other file, or none.
  if (narrowPath.empty()) return nullptr;
  return anyPlatform::openFile(narrowPath.c_str(), wideStringToAnsi(mode).c_str());
}

}  // namespace Platform
}  // namespace ORNEL
