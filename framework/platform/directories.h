// Per-system directory and path operations.
#pragma once

#include <string>

#include "framework/platform/file_finder_data.h"

namespace ORNEL {
namespace Platform {

// True on success and when the directory already exists.
bool createDirectory(const char* path);
bool removeDirectory(const char* path);
bool removeFile(const char* path);
bool isDirectory(const char* path);

// Null on failure, with an "Error" line.
void* openDirectory(const char* path);
void* openDirectory(const wchar_t* path);
// Clears entry and fills its attributes and name; "." and ".." are never
// delivered. False at the end.
bool readDirectory(void* directory, TFileFinderData<char>& entry);
bool readDirectory(void* directory, TFileFinderData<wchar_t>& entry);
void closeDirectory(void* directory);

std::string getCurrentDirectory();
// The resolved path, or an empty string when it cannot be resolved.
std::string getAbsolutePath(const std::string& path);
// True when a path that getAbsolutePath gave names the root of a file system
// ("/" on Linux; a drive's or a share's root on Windows).
bool isFileSystemRoot(const std::string& absolutePath);

// True when the system reads path from a root of its own instead of from the
// directory it is joined to: "/x" on Linux; "/x", "\x", "C:x" and "C:/x" on
// Windows.
bool isRootedPath(const std::string& path);
// path with every character that the system takes as a separator written as
// "/" (on Windows "\" too); unchanged on Linux.
std::string withSlashSeparators(const std::string& path);

}  // namespace Platform
}  // namespace ORNEL
