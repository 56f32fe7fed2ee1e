// Archives: named stores of resources under a root, read as stream readers,
// written as stream writers, listed by a traversal and emptied at once.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_interface.h"
#include "framework/platform/file_finder_data.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

class IArchive;

// Called once per entry of a traversal, with the archive that reports it.
using ArchiveTraverseCallback = void (*)(IArchive* archive, const TFileFinderData<char>& entry,
                                         void* context);

class IArchive : public IObject {
 public:
  virtual void traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                             void* context) = 0;
  virtual bool removeAll() = 0;
  // Null when the resource cannot be read.
  virtual PassRefPtr<IStreamReader> loadResource(const std::string& name) = 0;
  // Null when the resource cannot be created.
  virtual PassRefPtr<IStreamWriter> createResource(const std::string& name) = 0;
};

// An archive whose loads are served from a memory cache with a time limit per
// entry; time passes only through update().
class IFileCacheArchive : public IArchive {
 public:
  struct Config {
    // Milliseconds a cached resource stays after its last load; kForever never expires.
    uint32_t cacheTime;
  };
  static constexpr uint32_t kForever = 0xFFFFFFFF;

  virtual Config getConfig() = 0;
  virtual void setConfig(const Config& config) = 0;
  virtual void clearCaches() = 0;
  virtual void update(uint32_t elapsedMs) = 0;
  // Added after the operations above, so that their order stays as it was:
  // writes a whole resource in one go (its file created or emptied, with any
  // missing directories, written and closed) after dropping its cached
  // copies. The bytes known to have reached the file: size only when all of
  // them did; 0xFFFFFFFF when the file could not be created.
  virtual uint32_t writeResource(const std::string& name, const uint8_t* data, uint32_t size) = 0;
};

}  // namespace ORNEL
