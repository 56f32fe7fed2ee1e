// The resource packer as a host drives it: pack a directory tree into an
// encrypted resource tree in the background, or one file into one encrypted
// file, and hear of progress through a notifier.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_interface.h"
#include "framework/platform/file_finder_data.h"
#include "framework/tickable_object_interface.h"

namespace ORNEL {

// Implemented by the host; the packer holds one reference to the notifier it
// was last given. Direct notifications run on the packer's pool threads with
// the pool's lock held; deferred ones run inside the packer's update, on the
// host's thread, with no lock held. Either way a notification must not call
// waitForComplete or startInBackground of the packer, nor release the packer's
// last reference; a direct one must not call into the packer at all.
class IResourcePackerNotifier : public IObject {
 public:
  // A background run has started (on the thread that started it).
  virtual void onStart() = 0;
  // One more file is done: done / total, 1.0 for the last one.
  virtual void onProgress(float progress) = 0;
  // Every file of the run is done and the tree's manifest is on disk.
  virtual void onComplete() = 0;
};

class IResourcePacker : public ITickableObject {
 public:
  // Bit flags, kept in one 32-bit word.
  enum Attribute : uint32_t {
    // Progress and completion are queued and handed out one per update call
    // instead of being delivered on the pool's threads.
    DeferNotifications = 1,
  };

  // What a filter answers for one file; any other value leaves the file out.
  enum ResourceAction : int32_t {
    Copy = 1,     // stored unencrypted
    Encrypt = 2,  // stored as an encrypted resource
  };

  using Filter = int32_t (*)(const TFileFinderData<char>& entry, void* data);

  // Bits of Config::flags.
  enum ConfigFlag : uint32_t {
    CleanDestination = 1,  // before a background run, empty and remove dstPath
    SingleFile = 2,        // store each resource as one file, not one file per block
  };

  // The packing configuration. Owns its two strings, never the contract bytes.
  struct Config {
    // ConfigFlag bits.
    uint32_t flags = 0;
    // Packing workers of a background run, one thread each; at least 1.
    uint32_t threadCount = 1;
    // Blocks per encrypted resource, data and fake blocks together.
    uint32_t maxBlocks = 0;
    // Fake blocks per encrypted resource.
    uint32_t maxFakeBlocks = 0;
    // Source directory (background run) or source file (start).
    std::string srcPath;
    // Root of the output tree (background run) or output file (start).
    std::string dstPath;
    // Contract appended to every encrypted resource; may be null.
    const uint8_t* contractData = nullptr;
    uint32_t contractSize = 0;
    // Chooses a ResourceAction per file; null encrypts every file.
    Filter filter = nullptr;
    // Second argument of filter; startInBackground sets it to its userData.
    void* filterData = nullptr;
  };

  // Sets (on) or clears the attribute's bits; may be called at any time.
  virtual void enable(Attribute attribute, bool on) = 0;
  // True when every bit of attribute is set.
  virtual bool isEnabled(Attribute attribute) const = 0;
  // Packs the single file config.srcPath into config.dstPath on the calling
  // thread; the notifier, the filter, threadCount and CleanDestination play no
  // part.
  virtual bool start(const Config& config) = 0;
  // Starts packing the directory config.srcPath into the tree rooted at
  // config.dstPath and returns at once; true when the run was started.
  virtual bool startInBackground(const Config& config, IResourcePackerNotifier* notifier,
                                 void* userData) = 0;
  // Returns once the run started last has completed and its completion
  // notification has returned; at once when no run is under way.
  virtual void waitForComplete() = 0;
  // Added after the operations above, so that their order stays as it was:
  // the number of files of the last run (start or startInBackground) that did
  // not reach the tree, each logged with an "Error" line. Final once the run
  // is complete (from its completion notification on). When the tree's
  // manifest could not be written at the end of a run, every file of the run
  // counts, as the tree on disk may not list them.
  virtual uint32_t getFailedFilesNumber() const = 0;
};

}  // namespace ORNEL
