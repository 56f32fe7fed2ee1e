// One entry of a directory walk.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {

template <class C>
struct TFileFinderData {
  static constexpr uint32_t kDirectory = 16;

  uint32_t attributes = 0;  // kDirectory for a directory, 0 for anything else on Linux
  uint64_t size = 0;        // filled on Windows only
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  std::basic_string<C> name;          // the entry's own name
  std::basic_string<C> relativePath;  // below the walk's root, joined with "/"
  std::basic_string<C> fullPath;      // the root, "/" and the path below it

  bool isDirectory() const { return (attributes & kDirectory) != 0; }
  void clear() { *this = TFileFinderData(); }
};

}  // namespace ORNEL
