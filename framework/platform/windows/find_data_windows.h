// How one entry of a Windows directory search becomes a directory-walk entry.
// Kept apart so that tests can feed it search records of their own making
// (Wine cannot make every kind of entry that Windows can).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "framework/platform/file_finder_data.h"

namespace ORNEL {
namespace Platform {

// The entry's attributes as a walk sees them: the system's attribute bits,
// except that a reparse point (a junction or a symbolic link) never carries
// the directory bit, so no walk follows it out of the tree it walks. A link
// is reported as an entry of its own, as on Linux.
uint32_t walkAttributesOf(DWORD fileAttributes);

// "." and "..", which a search reports and a walk never delivers.
bool isDotName(const wchar_t* name);

// The name of a search record as an entry holds it. A wide name goes to a
// narrow entry in the ANSI code page with '?' for each character the code
// page cannot spell, never by best fit, which would spell "\u03A9.png" as
// "O.png", maybe the name of the file beside it: no file's name holds '?', so
// such an entry names no file, and opening it fails.
void setEntryName(const wchar_t* name, std::wstring& entryName);
void setEntryName(const wchar_t* name, std::string& entryName);

// Fills attributes, size, the three times and the name from a search record;
// the paths are left to the walk.
template <class FindData, class C>
void fillEntry(const FindData& found, TFileFinderData<C>& entry) {
  auto wide = [](DWORD high, DWORD low) {
    return static_cast<uint64_t>(high) << 32 | static_cast<uint64_t>(low);
  };
  entry.attributes = walkAttributesOf(found.dwFileAttributes);
  entry.size = wide(found.nFileSizeHigh, found.nFileSizeLow);
  entry.creationTime =
      wide(found.ftCreationTime.dwHighDateTime, found.ftCreationTime.dwLowDateTime);
  entry.lastAccessTime =
      wide(found.ftLastAccessTime.dwHighDateTime, found.ftLastAccessTime.dwLowDateTime);
  entry.lastWriteTime =
      wide(found.ftLastWriteTime.dwHighDateTime, found.ftLastWriteTime.dwLowDateTime);
  setEntryName(found.cFileName, entry.name);
}

}  // namespace Platform
}  // namespace ORNEL
