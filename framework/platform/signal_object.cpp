/*
 * Implements SignalObject with a mutex, a condition variable and two flags, all kept in a heap
 * record the object owns; every operation reads or writes the flags only under that mutex.
 */
#include "framework/platform/signal_object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ORNEL {

struct SignalObject::Record {
  bool autoReset;
  bool signalled;
  std::condition_variable condition;
  // Guards the two flags.
  std::mutex mutex;
};

SignalObject::SignalObject(bool autoReset, bool initialState)
    : mRecord(new Record{autoReset, initialState, {}, {}}) {}

SignalObject::~SignalObject() {
  delete mRecord;
}

// lock takes the same non-recursive mutex that wait, set, reset and isSignaled take, so a thread
// must not call those between lock and unlock.
void SignalObject::lock() {
  mRecord->mutex.lock();
}

void SignalObject::unlock() {
  mRecord->mutex.unlock();
}

bool SignalObject::wait(uint32_t milliseconds) {
  std::unique_lock<std::mutex> guard(mRecord->mutex);
  // The predicate loops over spurious wake-ups, so only a set flag ends the wait.
  auto signalled = [this] { return mRecord->signalled; };
  if (milliseconds == kInfinite) {
    mRecord->condition.wait(guard, signalled);
  } else {
    // A monotonic deadline, taken once, so that neither spurious wake-ups nor
    // a change of the calendar clock stretch or shorten the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!mRecord->condition.wait_until(guard, deadline, signalled)) return false;
  }
  // The flag is cleared while the lock is still held, so of several waiters woken at once only one
  // consumes an auto-reset signal.
  if (mRecord->autoReset) mRecord->signalled = false;
  return true;
}

void SignalObject::set() {
  std::lock_guard<std::mutex> guard(mRecord->mutex);
  mRecord->signalled = true;
  if (mRecord->autoReset) {
    mRecord->condition.notify_one();
  } else {
    mRecord->condition.notify_all();
  }
}

void SignalObject::reset() {
  std::lock_guard<std::mutex> guard(mRecord->mutex);
  mRecord->signalled = false;
}

bool SignalObject::isSignaled() {
  std::lock_guard<std::mutex> guard(mRecord->mutex);
  return mRecord->signalled;
}

}  // namespace ORNEL
