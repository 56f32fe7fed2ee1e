#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/entry_points.h"
#include "framework/platform/directories.h"
#include "framework/platform/text_conversion.h"

namespace ORNEL {
namespace Platform {

namespace {

DIR* streamOf(void* directory) {
  return static_cast<DIR*>(directory);
}

bool isDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// File systems that do not fill the entry type leave it unknown; such an entry
// is looked up, without following a link, so that it is classed as it would
// be on any other file system.
bool isDirectoryEntry(DIR* stream, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat status;
  if (::fstatat(dirfd(stream), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(status.st_mode);
}

// The next entry other than "." and "..", or null at the end.
const dirent* nextEntry(DIR* stream, bool& isDirectory) {
  while (const dirent* entry = ::readdir(stream)) {
    if (isDotEntry(entry->d_name)) continue;
    isDirectory = isDirectoryEntry(stream, entry);
    return entry;
  }
  return nullptr;
}

}  // namespace

bool createDirectory(const char* path) {
  if (!path) return false;
  return ::mkdir(path, 0777) == 0 || errno == EEXIST;
}

bool removeDirectory(const char* path) {
  return path && ::rmdir(path) == 0;
}

bool removeFile(const char* path) {
  return path && std::remove(path) == 0;
}

bool isDirectory(const char* path) {
  if (!path) return false;
  DIR* stream = ::opendir(path);
  if (!stream) return false;
  ::closedir(stream);
  return true;
}

void* openDirectory(const char* path) {
  if (!path) return nullptr;
  DIR* stream = ::opendir(path);
  if (!stream) {
    int error = errno;
    logger()->outputString(ORNEL::Error, "Open '{0}' directory failed, err:{1}", path,
                           std::strerror(error));
  }
  return stream;
}

void* openDirectory(const wchar_t* path) {
  if (!path) return nullptr;
  return openDirectory(wideStringToAnsi(path).c_str());
}

bool readDirectory(void* directory, TFileFinderData<char>& entry) {
  entry.clear();
  if (!directory) return false;
  bool isDirectory = false;
  const dirent* found = nextEntry(streamOf(directory), isDirectory);
  if (!found) return false;
  entry.name = found->d_name;
  entry.attributes = isDirectory ? TFileFinderData<char>::kDirectory : 0;
  return true;
}

bool readDirectory(void* directory, TFileFinderData<wchar_t>& entry) {
  entry.clear();
  if (!directory) return false;
  bool isDirectory = false;
  while (const dirent* found = nextEntry(streamOf(directory), isDirectory)) {
    std::wstring name = ansiToWideString(found->d_name);
    if (name.empty()) {
      // An empty name would make the entry's path that of its directory.
      logger()->outputString(ORNEL::Error, "Convert directory entry name '{0}' failed",
                             found->d_name);
      continue;
    }
    entry.name = name;
    entry.attributes = isDirectory ? TFileFinderData<wchar_t>::kDirectory : 0;
    return true;
  }
  return false;
}

void closeDirectory(void* directory) {
  if (directory) ::closedir(streamOf(directory));
}

std::string getCurrentDirectory() {
  // Sized by the C library, so a deep working directory is not cut off; a
  // removed one gives an empty text.
  std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
  return path ? std::string(path.get()) : std::string();
}

bool isFileSystemRoot(const std::string& absolutePath) {
  return absolutePath == "/";
}

bool isRootedPath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

std::string withSlashSeparators(const std::string& path) {
  return path;
}

std::string getAbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::string();
  return resolved;
}

}  // namespace Platform
}  // namespace ORNEL
