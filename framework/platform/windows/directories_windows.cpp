#include <windows.h>

#include <cctype>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "framework/platform/directories.h"
#include "framework/platform/windows/find_data_windows.h"

namespace ORNEL {
namespace Platform {

namespace {

// The pattern that a search of a directory's every entry appends to its path.
template <class C>
const C* patternSuffix();
template <>
const char* patternSuffix<char>() {
  return "/*.*";
}
template <>
const wchar_t* patternSuffix<wchar_t>() {
  return L"/*.*";
}

// An open directory: the system's search and the entry that starting it
// already found, which the first read delivers. Owns the search.
struct SearchBase {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool hasFound = false;

  SearchBase() = default;
  SearchBase(const SearchBase&) = delete;
  SearchBase& operator=(const SearchBase&) = delete;
  virtual ~SearchBase() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

template <class FindData>
struct Search : SearchBase {
  FindData found{};
};

BOOL findFirst(const char* pattern, WIN32_FIND_DATAA* found, HANDLE& handle) {
  handle = FindFirstFileA(pattern, found);
  return handle != INVALID_HANDLE_VALUE;
}

BOOL findFirst(const wchar_t* pattern, WIN32_FIND_DATAW* found, HANDLE& handle) {
  handle = FindFirstFileW(pattern, found);
  return handle != INVALID_HANDLE_VALUE;
}

BOOL findNext(HANDLE handle, WIN32_FIND_DATAA* found) {
  return FindNextFileA(handle, found);
}

BOOL findNext(HANDLE handle, WIN32_FIND_DATAW* found) {
  return FindNextFileW(handle, found);
}

// Starts a search of every entry of path; null, silently, when it fails.
template <class FindData, class C>
void* startSearch(const C* path) {
  if (!path) return nullptr;
  auto* search = new (std::nothrow) Search<FindData>;
  if (!search) return nullptr;
  const std::basic_string<C> pattern = std::basic_string<C>(path) + patternSuffix<C>();
  if (!findFirst(pattern.c_str(), &search->found, search->handle)) {
    delete search;
    return nullptr;
  }
  search->hasFound = true;
  return static_cast<SearchBase*>(search);
}

template <class FindData, class C>
bool readSearch(void* directory, TFileFinderData<C>& entry) {
  if (!directory) return false;
  auto* search = static_cast<Search<FindData>*>(static_cast<SearchBase*>(directory));
  for (;;) {
    if (!search->hasFound) {
      if (!findNext(search->handle, &search->found)) return false;
    }
    search->hasFound = false;
    if (isDotName(search->found.cFileName)) continue;
    fillEntry(search->found, entry);
    return true;
  }
}

// The path the system opens for path: links and junctions followed, the
// names in the case they have on disk. Empty when it cannot be opened.
std::string finalPathOf(const std::string& path) {
  // No access asked for, only the name: the backup flag opens directories.
  const HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::string();
  std::vector<char> buffer(MAX_PATH);
  DWORD length = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED);
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED);
  }
  CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return std::string();
  std::string name(buffer.data(), length);
  // "\\?\UNC\server\share" is "\\server\share"; "\\?\C:\dir" is "C:\dir".
  if (name.compare(0, 8, "\\\\?\\UNC\\") == 0) return "\\\\" + name.substr(8);
  if (name.compare(0, 4, "\\\\?\\") == 0) return name.substr(4);
  return name;
}

// The path made absolute by text alone, for what cannot be opened.
std::string fullPathOf(const std::string& path) {
  const DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::string();
  std::vector<char> buffer(size);
  const DWORD length = GetFullPathNameA(path.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return std::string();
  return std::string(buffer.data(), length);
}

}  // namespace

uint32_t walkAttributesOf(DWORD fileAttributes) {
  uint32_t attributes = fileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) attributes &= ~uint32_t{FILE_ATTRIBUTE_DIRECTORY};
  return attributes;
}

bool isDotName(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

bool isDotName(const wchar_t* name) {
  return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool createDirectory(const char* path) {
  if (!path) return false;
  return CreateDirectoryA(path, nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool removeDirectory(const char* path) {
  return path && RemoveDirectoryA(path) != 0;
}

bool removeFile(const char* path) {
  if (!path) return false;
  if (DeleteFileA(path) != 0) return true;
  // A link to a directory (a junction or a directory symbolic link) is
  // removed as the directory entry it is; its target is left alone.
  const DWORD attributes = GetFileAttributesA(path);
  const DWORD link = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & link) == link &&
         RemoveDirectoryA(path) != 0;
}

bool isDirectory(const char* path) {
  if (!path) return false;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void* openDirectory(const char* path) {
  return startSearch<WIN32_FIND_DATAA>(path);
}

void* openDirectory(const wchar_t* path) {
  return startSearch<WIN32_FIND_DATAW>(path);
}

bool readDirectory(void* directory, TFileFinderData<char>& entry) {
  return readSearch<WIN32_FIND_DATAA>(directory, entry);
}

bool readDirectory(void* directory, TFileFinderData<wchar_t>& entry) {
  return readSearch<WIN32_FIND_DATAW>(directory, entry);
}

void closeDirectory(void* directory) {
  delete static_cast<SearchBase*>(directory);
}

std::string getCurrentDirectory() {
  const DWORD size = GetCurrentDirectoryA(0, nullptr);
  if (size == 0) return std::string();
  std::vector<char> buffer(size);
  const DWORD length = GetCurrentDirectoryA(size, buffer.data());
  if (length == 0 || length >= size) return std::string();
  return withSlashSeparators(std::string(buffer.data(), length));
}

bool isFileSystemRoot(const std::string& absolutePath) {
  const std::string& p = absolutePath;
  // A drive's root, "C:/".
  if (p.size() == 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
      p[2] == '/') {
    return true;
  }
  // A share's root, "//server/share" with or without a closing slash.
  if (p.size() < 2 || p[0] != '/' || p[1] != '/') return false;
  const size_t server = p.find('/', 2);
  if (server == std::string::npos || server == 2) return false;
  const size_t share = p.find('/', server + 1);
  if (share == server + 1) return false;
  return share == std::string::npos || share == p.size() - 1;
}

bool isRootedPath(const std::string& path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  // A drive letter: "C:" alone reads from that drive's working directory.
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Forward slashes, as paths are written everywhere else in the library.
std::string withSlashSeparators(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string getAbsolutePath(const std::string& path) {
  // Like realpath: only a path that names something resolves.
  if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return std::string();
  }
  std::string resolved = finalPathOf(path);
  if (resolved.empty()) resolved = fullPathOf(path);
  if (resolved.empty()) return std::string();
  resolved = withSlashSeparators(resolved);
  // "C:/dir/" and "C:/dir" name one directory; a root keeps its slash.
  while (resolved.size() > 3 && resolved.back() == '/') resolved.pop_back();
  return resolved;
}

}  // namespace Platform
}  // namespace ORNEL
