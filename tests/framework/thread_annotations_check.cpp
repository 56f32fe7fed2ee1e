// Compiled by clang alone, with -fsyntax-only -Wthread-safety -verify (see
// tests/CMakeLists.txt): clang checks that each misuse below draws the
// warning written next to it and that the correct uses draw none. It fails
// when the annotations stop reaching the compiler (the macros of
// framework/thread_annotations.h left empty under clang) or when the lock
// types lose theirs.
#include <condition_variable>

#include "framework/mutex.h"
#include "framework/thread_annotations.h"
#include "framework/thread_lock.h"

namespace {

using ORNEL::Mutex;
using ORNEL::MutexLock;
using ORNEL::ThreadLock;

class Counter {
 public:
  // Correct uses: none of them draws a warning.
  void addGuarded() {
    ThreadLock::Guard guard(mLock);
    mCount += 1;
    addLocked();
  }
  void addEntered() {
    mLock.enter();
    mCount += 1;
    mLock.leave();
  }
  void addWithLockLeftInBetween() REQUIRES(mLock) {
    mLock.leave();
    mLock.enter();
    mCount += 1;
  }
  void addLocked() REQUIRES(mLock) { mCount += 1; }

  // Misuses.
  int readUnlocked() {
    // expected-warning@+1 {{reading variable 'mCount' requires holding mutex 'mLock'}}
    return mCount;
  }
  void writeUnlocked() {
    // expected-warning@+1 {{writing variable 'mCount' requires holding mutex 'mLock'}}
    mCount = 0;
  }
  void callUnlocked() {
    // expected-warning@+1 {{calling function 'addLocked' requires holding mutex 'mLock'}}
    addLocked();
  }
  void enterTwice() {
    ThreadLock::Guard guard(mLock);  // expected-note {{mutex acquired here}}
    mLock.enter();  // expected-warning {{acquiring mutex 'mLock' that is already held}}
    mLock.leave();
  }
  void leaveUnheld() {
    mLock.leave();  // expected-warning {{releasing mutex 'mLock' that was not held}}
  }
  void enterWithoutLeave() {
    mLock.enter();  // expected-note {{mutex acquired here}}
    // expected-warning@+1 {{mutex 'mLock' is still held at the end of function}}
  }
  void callWhileHeld() EXCLUDES(mLock) { addGuarded(); }
  void callExcludedUnderLock() {
    ThreadLock::Guard guard(mLock);
    // expected-warning@+1 {{cannot call function 'callWhileHeld' while mutex 'mLock' is held}}
    callWhileHeld();
  }

 private:
  ThreadLock mLock;
  int mCount GUARDED_BY(mLock) = 0;
};

class Queue {
 public:
  // Correct uses.
  void push() {
    MutexLock lock(mMutex);
    mSize += 1;
    lock.unlock();
    mChanged.notify_all();
  }
  void waitForItem() {
    MutexLock lock(mMutex);
    while (mSize == 0) lock.wait(mChanged);
    mSize -= 1;
  }
  void popWithLockLeftInBetween() {
    MutexLock lock(mMutex);
    lock.unlock();
    lock.lock();
    mSize -= 1;
  }

  // Misuse: the holder has let go of the mutex.
  void popAfterUnlock() {
    MutexLock lock(mMutex);
    lock.unlock();
    // expected-warning@+1 {{writing variable 'mSize' requires holding mutex 'mMutex'}}
    mSize -= 1;
  }

 private:
  Mutex mMutex;
  std::condition_variable mChanged;
  int mSize GUARDED_BY(mMutex) = 0;
};

}  // namespace
