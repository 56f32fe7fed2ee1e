#include <windows.h>

#include <cctype>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "framework/platform/directories.h"
#include "framework/platform/text_conversion.h"
#include "framework/platform/windows/find_data_windows.h"

namespace ORNEL {
namespace Platform {

namespace {

// An open directory: the system's search, through the wide functions for
// narrow and wide callers alike, and the entry that starting it already
// found, which the first read delivers. Owns the search.
struct Search {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool hasFound = false;
  WIN32_FIND_DATAW found{};

  Search() = default;
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
  }
};

// What a search of a directory's every entry appends to its path.
constexpr const wchar_t kEveryEntry[] = L"/*.*";

// Starts a search of every entry of path; null, silently, when it fails.
void* startSearch(const std::wstring& path) {
  auto* search = new (std::nothrow) Search;
  if (!search) return nullptr;
  search->handle = FindFirstFileW((path + kEveryEntry).c_str(), &search->found);
  if (search->handle == INVALID_HANDLE_VALUE) {
    delete search;
    return nullptr;
  }
  search->hasFound = true;
  return search;
}

template <class C>
bool readSearch(void* directory, TFileFinderData<C>& entry) {
  if (!directory) return false;
  auto* search = static_cast<Search*>(directory);
  for (;;) {
    if (!search->hasFound) {
      if (!FindNextFileW(search->handle, &search->found)) return false;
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

void setEntryName(const wchar_t* name, std::wstring& entryName) {
  entryName = name;
}

void setEntryName(const wchar_t* name, std::string& entryName) {
  entryName.clear();
  const int length = static_cast<int>(std::wcslen(name));
  if (length == 0) return;
  // A UTF-8 code page spells every character and takes neither the best-fit
  // flag nor a default character.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* standIn = utf8 ? nullptr : "?";
  const int size = WideCharToMultiByte(CP_ACP, flags, name, length, nullptr, 0, standIn, nullptr);
  if (size <= 0) return;
  entryName.resize(static_cast<size_t>(size));
  WideCharToMultiByte(CP_ACP, flags, name, length, &entryName[0], size, standIn, nullptr);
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

// Names come back in the code page without best fit (setEntryName). A
// search pattern of MAX_PATH characters or more is refused, as the narrow
// functions refuse it, so that narrow callers list no deeper than they can
// make directories and open files.
void* openDirectory(const char* path) {
  if (!path) return nullptr;
  const std::wstring widePath = ansiToWideString(path);
  if (widePath.empty() && *path != '\0') return nullptr;
  if (widePath.size() + std::wcslen(kEveryEntry) >= MAX_PATH) return nullptr;
  return startSearch(widePath);
}

void* openDirectory(const wchar_t* path) {
  return path ? startSearch(path) : nullptr;
}

bool readDirectory(void* directory, TFileFinderData<char>& entry) {
  return readSearch(directory, entry);
}

bool readDirectory(void* directory, TFileFinderData<wchar_t>& entry) {
  return readSearch(directory, entry);
}

void closeDirectory(void* directory) {
  delete static_cast<Search*>(directory);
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
