#include "framework/thread.h"

#include "framework/platform/system_info.h"
#include "framework/platform/threads.h"
#include "framework/signal_event.h"

namespace ORNEL {

Thread::Thread(const std::string& name) : mName(name) {}

Thread::~Thread() {
  stop();
}

bool Thread::start(Callback callback, void* data) {
  ThreadLock::Guard guard(mLock);
  if (mStopping) return false;
  if (!mHandle) {
    mUsageA = 0;
    mUsageTick = Platform::getCurrentTickCount() & 0xFFFFFFFF;
    mUsageB = 0;
    mWorkEvent = new SignalEvent(false, false);
    mFinishedEvent = new SignalEvent(true, false);
    mHandle = Platform::createThread(threadProc, this);
    if (!mHandle) {
      // Queuing a job that no thread will ever run would leave its owner
      // waiting for it forever.
      delete mWorkEvent;
      delete mFinishedEvent;
      mWorkEvent = nullptr;
      mFinishedEvent = nullptr;
      return false;
    }
    if (!mName.empty()) Platform::setThreadName(mHandle, mName);
  }
  mQueue.push_back(DataChunk{callback, data});
  mWorkEvent->set();
  return true;
}

void Thread::stop() {
  void* handle;
  SignalEvent* workEvent;
  SignalEvent* finishedEvent;
  {
    ThreadLock::Guard guard(mLock);
    if (!mHandle) return;
    mStopping = true;
    handle = mHandle;
    workEvent = mWorkEvent;
    finishedEvent = mFinishedEvent;
  }
  // The events stay in place until the thread is joined below: while
  // mStopping is set, start makes no new ones.
  workEvent->set();
  finishedEvent->wait(SignalEvent::kInfinite);
  Platform::waitForThreadToFinish(handle);
  Platform::deleteThread(handle);

  {
    ThreadLock::Guard guard(mLock);
    mHandle = nullptr;
    mWorkEvent = nullptr;
    mFinishedEvent = nullptr;
    mStopping = false;
  }
  delete workEvent;
  delete finishedEvent;
}

void Thread::stopWithoutWaiting() {
  ThreadLock::Guard guard(mLock);
  if (!mHandle) return;
  mStopping = true;
  // The events stay: the OS thread still uses them as it ends.
  mWorkEvent->set();
}

bool Thread::isAlive() {
  ThreadLock::Guard guard(mLock);
  return mHandle && Platform::isThreadAlive(mHandle);
}

uint32_t Thread::waitForComplete() {
  void* handle;
  {
    ThreadLock::Guard guard(mLock);
    handle = mHandle;
  }
  // Not under the lock: the thread's jobs need it to drain the queue.
  return Platform::waitForThreadToFinish(handle);
}

bool Thread::setName(const std::string& name) {
  ThreadLock::Guard guard(mLock);
  mName = name;
  return mHandle ? Platform::setThreadName(mHandle, mName) : true;
}

std::string Thread::getName() {
  ThreadLock::Guard guard(mLock);
  return mName;
}

double Thread::getCPUUsage() {
  ThreadLock::Guard guard(mLock);
  uint32_t tick = static_cast<uint32_t>(Platform::getCurrentTickCount());
  return Platform::getThreadCPUUsage(mHandle, tick, mUsageA, mUsageTick, mUsageB);
}

uint32_t Thread::threadProc(void* argument) {
  static_cast<Thread*>(argument)->run();
  return 0;
}

// The events are made before the OS thread and deleted only after stop has
// joined it, so this thread waits on them without the lock.
void Thread::run() {
  SignalEvent* workEvent;
  SignalEvent* finishedEvent;
  {
    // start holds the lock until the events and the handle are in place.
    ThreadLock::Guard guard(mLock);
    workEvent = mWorkEvent;
    finishedEvent = mFinishedEvent;
  }
  for (;;) {
    workEvent->wait(SignalEvent::kInfinite);
    mLock.enter();
    while (!mQueue.empty()) {
      DataChunk job = mQueue.front();
      mLock.leave();
      job.callback(job.data);
      mLock.enter();
      mQueue.pop_front();
    }
    // Reset under the lock, so that a job queued from now on sets it again.
    workEvent->reset();
    bool stopping = mStopping;
    mLock.leave();
    if (stopping) break;
  }
  finishedEvent->set();
}

}  // namespace ORNEL
