/*
 * Walks directory trees depth first. _traverseFiles opens each directory through OpenDirectory,
 * skips dot entries, builds each entry's relative and full path, recurses into subdirectories and
 * passes files to the callback. traverseDirectories walks the same way but reports each directory
 * only after everything below it. cleanDirectory chains the two: a file walk removes files, then a
 * directory walk removes the emptied directories, deepest first. A CleanState passed as userData
 * records any removal that failed.
 */
#include "framework/platform/traversal.h"

#include <fmt/format.h>

#include "framework/platform/directories.h"

namespace ORNEL {
namespace Platform {

namespace {

// Owns one open directory of a walk and closes it on every way out.
class OpenDirectory {
 public:
  // A null handle marks a directory that could not be opened, which operator bool reports to the
  // caller.
  template <class C>
  explicit OpenDirectory(const C* path) : mHandle(openDirectory(path)) {}
  OpenDirectory(const OpenDirectory&) = delete;
  OpenDirectory& operator=(const OpenDirectory&) = delete;
  ~OpenDirectory() { closeDirectory(mHandle); }

  explicit operator bool() const { return mHandle != nullptr; }
  void* get() const { return mHandle; }

 private:
  void* mHandle;
};

// "." and ".." never belong to a walk, whatever the directory reader delivers.
template <class C>
bool isDotEntry(const std::basic_string<C>& name) {
  return (name.size() == 1 && name[0] == C('.')) ||
         (name.size() == 2 && name[0] == C('.') && name[1] == C('.'));
}

template <class C>
const C* slashOf();
template <>
const char* slashOf<char>() {
  return "/";
}
template <>
const wchar_t* slashOf<wchar_t>() {
  return L"/";
}

// Shared by both walks of cleanDirectory through userData; it starts true and any failed removal
// clears it for good.
struct CleanState {
  bool allRemoved = true;
};

void removeFileEntry(const TFileFinderData<char>& entry, void* userData) {
  if (!removeFile(entry.fullPath.c_str())) static_cast<CleanState*>(userData)->allRemoved = false;
}

void removeDirectoryEntry(const std::string& path, void* userData) {
  if (!removeDirectory(path.c_str())) static_cast<CleanState*>(userData)->allRemoved = false;
}

}  // namespace

template <class C>
bool _traverseFiles(const C* root, const C* relativePath, FileCallback<C> callback, void* userData,
                    const C* separator) {
  if (!root) return false;
  OpenDirectory directory(root);
  if (!directory) return false;

  const std::basic_string<C> base(root);
  const std::basic_string<C> relativeBase =
      relativePath ? std::basic_string<C>(relativePath) : std::basic_string<C>();
  // With a null separator the walk joins with "/". The joint is passed down unchanged, so every
  // level uses the same separator.
  const std::basic_string<C> joint(separator ? separator : slashOf<C>());
  // One record per level, reused for every entry of this directory.
  TFileFinderData<C> entry;
  while (readDirectory(directory.get(), entry)) {
    if (isDotEntry(entry.name)) continue;
    // Example: root "/a", relativePath "", entry "b" gives relative "b" and full "/a/b". Inside
    // it, entry "c" gives "b/c" and "/a/b/c".
    entry.relativePath = relativeBase.empty() ? entry.name : relativeBase + joint + entry.name;
    entry.fullPath = base + joint + entry.name;
    if (entry.isDirectory()) {
      // A subdirectory that cannot be opened ends the whole walk with false; entries not yet read
      // are never visited.
      if (!_traverseFiles(entry.fullPath.c_str(), entry.relativePath.c_str(), callback, userData,
                          joint.c_str())) {
        return false;
      }
    } else if (callback) {
      callback(entry, userData);
    }
  }
  return true;
}

// Explicit instantiations let the template declared in the header link for both character types.
template bool _traverseFiles<char>(const char*, const char*, FileCallback<char>, void*,
                                   const char*);
template bool _traverseFiles<wchar_t>(const wchar_t*, const wchar_t*, FileCallback<wchar_t>, void*,
                                      const wchar_t*);

bool traverseFiles(const char* root, FileCallback<char> callback, void* userData) {
  return _traverseFiles<char>(root, "", callback, userData, "/");
}

bool traverseFiles(const std::string& root, FileCallback<char> callback, void* userData) {
  return traverseFiles(root.c_str(), callback, userData);
}

bool traverseFiles(const wchar_t* root, FileCallback<wchar_t> callback, void* userData) {
  return _traverseFiles<wchar_t>(root, L"", callback, userData, L"/");
}

bool traverseFiles(const std::wstring& root, FileCallback<wchar_t> callback, void* userData) {
  return traverseFiles(root.c_str(), callback, userData);
}

bool traverseDirectories(const char* root, DirectoryCallback callback, void* userData) {
  if (!root) return false;
  OpenDirectory directory(root);
  if (!directory) return false;

  TFileFinderData<char> entry;
  while (readDirectory(directory.get(), entry)) {
    if (!entry.isDirectory() || isDotEntry(entry.name)) continue;
    // The root is joined as given, so a root of "x/" yields "x//sub".
    const std::string path = fmt::format("{0}/{1}", root, entry.name);
    // Everything below a directory is reported before the directory itself.
    if (!traverseDirectories(path.c_str(), callback, userData)) return false;
    if (callback) callback(path, userData);
  }
  return true;
}

bool cleanDirectory(const char* root) {
  CleanState state;
  // Both walks run even when the first one stops early, so that as much as
  // possible goes; any shortfall makes the result false.
  const bool filesWalked = traverseFiles(root, &removeFileEntry, &state);
  const bool directoriesWalked = traverseDirectories(root, &removeDirectoryEntry, &state);
  return filesWalked && directoriesWalked && state.allRemoved;
}

}  // namespace Platform
}  // namespace ORNEL
