// Recursive directory walks and the clean-up built on them.
#pragma once

#include <string>

#include "framework/platform/file_finder_data.h"

namespace ORNEL {
namespace Platform {

template <class C>
using FileCallback = void (*)(const TFileFinderData<C>& entry, void* userData);
using DirectoryCallback = void (*)(const std::string& path, void* userData);

// Depth-first: a subdirectory is walked where its entry is read. Files reach
// the callback; directories never do. False when a directory cannot be opened.
bool traverseFiles(const char* root, FileCallback<char> callback, void* userData);
bool traverseFiles(const std::string& root, FileCallback<char> callback, void* userData);
bool traverseFiles(const wchar_t* root, FileCallback<wchar_t> callback, void* userData);
bool traverseFiles(const std::wstring& root, FileCallback<wchar_t> callback, void* userData);

template <class C>
bool _traverseFiles(const C* root, const C* relativePath, FileCallback<C> callback, void* userData,
                    const C* separator);

// Reports every directory below root as "{root}/{name}...", deepest first;
// never root itself. False when a directory cannot be opened.
bool traverseDirectories(const char* root, DirectoryCallback callback, void* userData);

// Removes every file and subdirectory below root; root itself stays. True
// only when the tree below root was walked completely and every removal
// succeeded; false when root or a directory below it cannot be opened or any
// file or directory could not be removed (what could be removed is gone).
bool cleanDirectory(const char* root);

}  // namespace Platform
}  // namespace ORNEL
