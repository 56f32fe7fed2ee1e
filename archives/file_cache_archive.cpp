#include "archives/file_cache_archive.h"

#include <new>
#include <utility>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/mem_stream_reader.h"
#include "framework/platform/files.h"

namespace ORNEL {
namespace {

// A memory reader over a cached copy that holds a share of the bytes, so the
// copy outlives the cache entry for as long as the reader needs it.
class SharedBytesReader : public MemStreamReader {
 public:
  SharedBytesReader(std::shared_ptr<uint8_t[]> bytes, uint32_t size)
      : MemStreamReader(bytes.get(), size, false), mBytes(std::move(bytes)) {}

 private:
  std::shared_ptr<uint8_t[]> mBytes;
};

}  // namespace

FileCacheArchive::FileCacheArchive(const std::string& root) : TArchive(root) {}

FileCacheArchive::~FileCacheArchive() {
  clearCaches();
  mInner = nullptr;
}

bool FileCacheArchive::init(uint32_t maxBytes) {
  {
    ThreadLock::Guard guard(mLock);
    mUsedBytes = 0;
    mMaxBytes = maxBytes;
  }
  mInner = getFactory()->createFileArchive(getRoot());
  return !mInner.isNull();
}

void FileCacheArchive::traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                                     void* context) {
  mInner->traverseFiles(path, callback, context);
}

bool FileCacheArchive::removeAll() {
  const bool removed = mInner->removeAll();
  // Even a removal that stopped part-way may have deleted cached files.
  clearCaches();
  return removed;
}

PassRefPtr<IStreamReader> FileCacheArchive::loadResource(const std::string& name) {
  {
    ThreadLock::Guard guard(mLock);
    auto found = mCaches.find(name);
    if (found != mCaches.end()) {
      CacheData& entry = *found->second;
      entry.remainingTime = mConfig.cacheTime;
      return PassRefPtr<IStreamReader>(new SharedBytesReader(entry.bytes, entry.size));
    }
  }
  PassRefPtr<IStreamReader> reader = mInner->loadResource(name);
  if (reader) cacheResource(name, reader.get());
  return reader;
}

PassRefPtr<IStreamWriter> FileCacheArchive::createResource(const std::string& name) {
  {
    ThreadLock::Guard guard(mLock);
    dropPath(buildFilePath(name));
  }
  return mInner->createResource(name);
}

uint32_t FileCacheArchive::writeResource(const std::string& name, const uint8_t* data,
                                         uint32_t size) {
  if (!isNameInsideRoot(name)) return kStreamError;
  const std::string path = buildFilePath(name);
  // An entry cached while the file is written may hold either version, as
  // with createResource.
  if (mCacheCount.load(std::memory_order_acquire) != 0) {
    ThreadLock::Guard guard(mLock);
    dropPath(path);
  }
  return Platform::writeWholeFile(path.c_str(), data, size);
}

IFileCacheArchive::Config FileCacheArchive::getConfig() {
  ThreadLock::Guard guard(mLock);
  return mConfig;
}

void FileCacheArchive::setConfig(const Config& config) {
  ThreadLock::Guard guard(mLock);
  mConfig = config;
}

uint32_t FileCacheArchive::getUsedBytes() {
  ThreadLock::Guard guard(mLock);
  return mUsedBytes;
}

size_t FileCacheArchive::getCacheCount() {
  ThreadLock::Guard guard(mLock);
  return mCaches.size();
}

void FileCacheArchive::clearCaches() {
  ThreadLock::Guard guard(mLock);
  for (auto entry = mCaches.begin(); entry != mCaches.end();) entry = dropEntry(entry);
}

void FileCacheArchive::update(uint32_t elapsedMs) {
  ThreadLock::Guard guard(mLock);
  for (auto entry = mCaches.begin(); entry != mCaches.end();) {
    uint32_t& remaining = entry->second->remainingTime;
    if (remaining == kForever) {
      ++entry;
    } else if (elapsedMs >= remaining) {
      entry = dropEntry(entry);
    } else {
      remaining -= elapsedMs;
      ++entry;
    }
  }
}

void FileCacheArchive::cacheResource(const std::string& name, IStreamReader* reader) {
  const uint32_t size = reader->getSize();
  {
    ThreadLock::Guard guard(mLock);
    if (!hasRoomFor(size)) return;
  }
  std::shared_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  // Without memory the resource is simply served from its file.
  if (!bytes) return;
  // The peek leaves the reader at its start; a short one would cache bytes
  // that were never read.
  if (size > 0 && reader->peekBuffer(bytes.get(), size) != size) return;

  ThreadLock::Guard guard(mLock);
  // Another thread may have cached the name, or filled the cache, meanwhile.
  if (mCaches.count(name) != 0 || !hasRoomFor(size)) return;
  auto data = std::make_unique<CacheData>();
  data->name = name;
  data->remainingTime = mConfig.cacheTime;
  data->size = size;
  data->bytes = std::move(bytes);
  data->path = buildFilePath(name);
  mNamesByPath.emplace(data->path, name);
  mCaches.emplace(name, std::move(data));
  mCacheCount.store(mCaches.size(), std::memory_order_release);
  mUsedBytes += size;
}

bool FileCacheArchive::hasRoomFor(uint32_t size) const {
  // 64 bits, so a huge or failed size (0xFFFFFFFF) cannot wrap past the limit.
  return static_cast<uint64_t>(mUsedBytes) + size < mMaxBytes;
}

FileCacheArchive::CacheMap::iterator FileCacheArchive::dropEntry(CacheMap::iterator entry) {
  const CacheData& data = *entry->second;
  auto names = mNamesByPath.equal_range(data.path);
  for (auto it = names.first; it != names.second; ++it) {
    if (it->second == data.name) {
      mNamesByPath.erase(it);
      break;
    }
  }
  mUsedBytes -= data.size;
  auto next = mCaches.erase(entry);
  mCacheCount.store(mCaches.size(), std::memory_order_release);
  return next;
}

void FileCacheArchive::dropPath(const std::string& path) {
  auto names = mNamesByPath.equal_range(path);
  while (names.first != names.second) {
    // dropEntry removes this pair from mNamesByPath, so take the next one first.
    const std::string name = (names.first++)->second;
    dropEntry(mCaches.find(name));
  }
}

}  // namespace ORNEL
