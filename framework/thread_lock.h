// A non-recursive lock over a platform critical section.
#pragma once

#include "framework/thread_annotations.h"

namespace ORNEL {

// A copy makes a new, separate lock: copies never share one. Not recursive:
// a thread that enters twice blocks itself. Members it guards say so with
// GUARDED_BY, and functions that run under it with REQUIRES, so that a clang
// build checks both (framework/thread_annotations.h).
class CAPABILITY("mutex") ThreadLock {
 public:
  ThreadLock();
  ThreadLock(const ThreadLock&);
  ThreadLock& operator=(const ThreadLock&) = delete;
  ~ThreadLock();

  void enter() ACQUIRE();
  void leave() RELEASE();

  // Holds the lock for one scope.
  class SCOPED_CAPABILITY Guard {
   public:
    explicit Guard(ThreadLock& lock) ACQUIRE(lock) : mLock(lock) { mLock.enter(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() RELEASE() { mLock.leave(); }

   private:
    ThreadLock& mLock;
  };

 private:
  void* mSection;
};

}  // namespace ORNEL
