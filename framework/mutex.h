// A std::mutex that clang's thread-safety analysis knows as a lock, and its
// scoped holder, which can also wait on a std::condition_variable.
#pragma once

#include <condition_variable>
#include <mutex>

#include "framework/thread_annotations.h"

namespace ORNEL {

// For the platform bodies whose waits need a condition variable under their
// lock, and for the process-wide registries. Not recursive. Everything else
// locks with ThreadLock.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mMutex.lock(); }
  void unlock() RELEASE() { mMutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mMutex;
};

// Holds a Mutex for one scope. Inside the scope it may let go of the mutex
// and take it again, and wait on a condition variable, which lets go of it
// while waiting; the destructor lets go of it if it is held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mLock(mutex.mMutex) {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() {}

  void lock() ACQUIRE() { mLock.lock(); }
  void unlock() RELEASE() { mLock.unlock(); }
  // Returns holding the mutex again, on a notification or spuriously: the
  // caller tests its condition in a loop.
  void wait(std::condition_variable& condition) { condition.wait(mLock); }

 private:
  std::unique_lock<std::mutex> mLock;
};

}  // namespace ORNEL
