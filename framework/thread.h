// A named operating-system thread that runs a first-in-first-out queue of jobs.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "framework/thread_lock.h"

namespace ORNEL {

class SignalEvent;

// Held by value or by pointer inside its owner. start may be called from any
// thread; stop must not be called from one of the thread's own jobs, and only
// one thread at a time may call it. Jobs run one at a time, in the order in
// which start queued them, on the thread's own OS thread and without the lock.
// Not copyable: it owns the OS thread.
class Thread {
 public:
  using Callback = void (*)(void* data);

  struct DataChunk {
    Callback callback;
    void* data;
  };

  explicit Thread(const std::string& name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Queues one job and wakes the thread, creating the OS thread on first use.
  // False, with the job dropped, while stop is in progress or when the OS
  // thread cannot be created.
  bool start(Callback callback, void* data);
  // Runs every job still queued, then ends and joins the OS thread. The
  // object can be started again afterwards.
  void stop();
  // Tells the OS thread to end once the jobs still queued have run, and
  // returns without waiting for it, for callers under which no thread can
  // end (a Windows library's entry point). The object is left stopping: it
  // starts nothing again.
  void stopWithoutWaiting();
  bool isAlive();
  // Joins the OS thread: the thread procedure's result, or 0xFFFFFFFF without
  // one (or when stop joined it already).
  uint32_t waitForComplete();
  bool setName(const std::string& name);
  std::string getName();
  double getCPUUsage();

 private:
  static uint32_t threadProc(void* argument);
  void run();

  void* mHandle GUARDED_BY(mLock) = nullptr;
  bool mStopping GUARDED_BY(mLock) = false;
  uint64_t mUsageA GUARDED_BY(mLock) = 0;
  uint64_t mUsageTick GUARDED_BY(mLock) = 0;
  uint64_t mUsageB GUARDED_BY(mLock) = 0;
  std::string mName GUARDED_BY(mLock);
  // Guards every field above and below.
  ThreadLock mLock;
  // Made before the OS thread and deleted only after stop has joined it; the
  // OS thread and stop take copies of the pointers under the lock and use the
  // events without it.
  SignalEvent* mWorkEvent GUARDED_BY(mLock) = nullptr;
  SignalEvent* mFinishedEvent GUARDED_BY(mLock) = nullptr;
  std::list<DataChunk> mQueue GUARDED_BY(mLock);
};

}  // namespace ORNEL
