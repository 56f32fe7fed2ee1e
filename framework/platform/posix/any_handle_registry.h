// The portable tier's registry of handles: threads and regular expressions
// cross the platform interface as identifiers, not as pointers to their
// records, so that a stale or forged handle finds nothing instead of freed
// memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>

#include "framework/mutex.h"
#include "framework/process_objects.h"

namespace ORNEL {
namespace anyPlatform {

// The records of one kind of handle, keyed by a 64-bit identifier that is
// handed out as the handle. Kind names the holder of one record
// (Kind::Holder, a std::unique_ptr or std::shared_ptr) and the first
// identifier (Kind::kFirstId); each kind counts on from its own first
// identifier and never hands an identifier out twice. Kinds are declared in
// an unnamed namespace of the one source that uses them, so that a
// registry's code stays inside that source and out of the library's exports.
//
// One registry per kind is made on first use and kept until the library goes
// (framework/process_objects.h): the load hook may reach it before static
// objects are built. Safe to share between threads. Its lock is a leaf: the
// functions that with and withFirst run under it take no other lock, do not
// block and do not call back into the registry.
template <class Kind>
class HandleRegistry {
 public:
  using Holder = typename Kind::Holder;

  static HandleRegistry& instance() {
    static std::atomic<HandleRegistry*> slot{nullptr};
    return madeOnFirstUse(slot);
  }

  HandleRegistry() = default;
  HandleRegistry(const HandleRegistry&) = delete;
  HandleRegistry& operator=(const HandleRegistry&) = delete;

  // Registers record under a new identifier and returns that as the handle.
  void* add(Holder record) {
    MutexLock guard(mLock);
    uint64_t id = mNextId++;
    mRecords.emplace(id, std::move(record));
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
  }

  // Takes the record of handle out of the registry; an empty holder when the
  // handle names none. What the caller does with it happens after the lock
  // is let go.
  Holder remove(void* handle) {
    MutexLock guard(mLock);
    auto it = mRecords.find(idOf(handle));
    if (it == mRecords.end()) return Holder();
    Holder record = std::move(it->second);
    mRecords.erase(it);
    return record;
  }

  // Returns fn(record) for the record of handle, or fn of an empty holder
  // when the handle names none; fn runs under the lock.
  template <class Fn>
  auto with(void* handle, Fn&& fn) {
    MutexLock guard(mLock);
    auto it = mRecords.find(idOf(handle));
    if (it == mRecords.end()) return fn(Holder());
    return fn(it->second);
  }

  // Returns fn(record) for the first record, in the order of the
  // identifiers, for which match(*record) is true, or fn of an empty holder
  // when none is; both run under the lock.
  template <class Match, class Fn>
  auto withFirst(Match&& match, Fn&& fn) {
    MutexLock guard(mLock);
    for (const auto& entry : mRecords) {
      if (match(*entry.second)) return fn(entry.second);
    }
    return fn(Holder());
  }

 private:
  static uint64_t idOf(void* handle) { return reinterpret_cast<uintptr_t>(handle); }

  Mutex mLock;
  std::map<uint64_t, Holder> mRecords GUARDED_BY(mLock);
  uint64_t mNextId GUARDED_BY(mLock) = Kind::kFirstId;
};

}  // namespace anyPlatform
}  // namespace ORNEL
