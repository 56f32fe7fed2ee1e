// A directory seen through a memory cache with a time limit per entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "archives/archive_interface.h"
#include "archives/archive_template.h"
#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// Made by the factory (construction, then init) and owned through its
// references. The first load of a resource reads the file and keeps a copy of
// its bytes; later loads are served from the copy and restart its time, and
// update() ages the entries. A leaf lock guards the cache, so the archive may
// be shared (the encrypted archive writes block files through it from several
// packing threads); files are read and written outside the lock. A reader handed out for a cached
// copy shares the copy's bytes, so it stays valid after the entry expires, is cleared, or the
// archive is gone. Writing or removing through the archive drops the cached copies it affects.
class FileCacheArchive : public TArchive<TObject<IFileCacheArchive>> {
 public:
  // One cached resource, owned by the cache map. Its bytes are shared with
  // every reader handed out for them.
  struct CacheData {
    std::string name;        // the name given to loadResource
    uint32_t remainingTime;  // milliseconds until it expires; kForever never
    uint32_t size;
    std::shared_ptr<uint8_t[]> bytes;
    std::string path;  // the file it copies, to find every name of one file
  };

  explicit FileCacheArchive(const std::string& root);
  ~FileCacheArchive() override;

  // Makes the plain archive on the same root. maxBytes bounds the total size
  // of the cached copies (a copy is kept only while the total stays below it).
  bool init(uint32_t maxBytes);

  // Lists through the plain archive, which is the callback's archive.
  void traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                     void* context) override;
  // Removes the files through the plain archive and drops every cached copy.
  bool removeAll() override;
  PassRefPtr<IStreamReader> loadResource(const std::string& name) override;
  // Drops the cached copies of that file before it is rewritten.
  PassRefPtr<IStreamWriter> createResource(const std::string& name) override;
  uint32_t writeResource(const std::string& name, const uint8_t* data, uint32_t size) override;

  Config getConfig() override;
  // The new cacheTime applies to entries as they are next loaded or cached.
  void setConfig(const Config& config) override;
  void clearCaches() override;
  // Entries never expire with kForever; otherwise an entry whose remaining
  // time is at most elapsedMs is dropped and the others lose elapsedMs.
  void update(uint32_t elapsedMs) override;

  uint32_t getUsedBytes();
  size_t getCacheCount();

 private:
  using CacheMap = std::map<std::string, std::unique_ptr<CacheData>>;

  void cacheResource(const std::string& name, IStreamReader* reader) EXCLUDES(mLock);
  // A copy of size bytes keeps the cache below its limit.
  bool hasRoomFor(uint32_t size) const REQUIRES(mLock);
  CacheMap::iterator dropEntry(CacheMap::iterator entry) REQUIRES(mLock);
  void dropPath(const std::string& path) REQUIRES(mLock);

  ThreadLock mLock;  // guards everything below but mInner and mCacheCount
  Config mConfig GUARDED_BY(mLock) = Config{kForever};
  // The plain archive on the same root; null until init.
  RefPtr<IArchive> mInner;
  uint32_t mUsedBytes GUARDED_BY(mLock) = 0;  // stays below mMaxBytes
  uint32_t mMaxBytes GUARDED_BY(mLock) = 0;
  CacheMap mCaches GUARDED_BY(mLock);  // by name, byte-wise order
  // mCaches.size(), readable without the lock: writing into a root whose
  // cache is empty (a packing run) drops nothing and takes no lock. Written
  // under the lock.
  std::atomic<size_t> mCacheCount{0};
  // Every cached name of one file, so a write or removal drops all of them.
  std::multimap<std::string, std::string> mNamesByPath GUARDED_BY(mLock);
};

}  // namespace ORNEL
