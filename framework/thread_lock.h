// A non-recursive lock over a platform critical section.
#pragma once

namespace ORNEL {

// A copy makes a new, separate lock: copies never share one. Not recursive:
// a thread that enters twice blocks itself.
class ThreadLock {
 public:
  ThreadLock();
  ThreadLock(const ThreadLock&);
  ThreadLock& operator=(const ThreadLock&) = delete;
  ~ThreadLock();

  void enter();
  void leave();

  // Holds the lock for one scope.
  class Guard {
   public:
    explicit Guard(ThreadLock& lock) : mLock(lock) { mLock.enter(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { mLock.leave(); }

   private:
    ThreadLock& mLock;
  };

 private:
  void* mSection;
};

}  // namespace ORNEL
