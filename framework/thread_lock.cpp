/*
 * Owns one platform critical section for the lock's lifetime, made on construction and deleted on
 * destruction; enter and leave pass straight through to it.
 */
#include "framework/thread_lock.h"

#include "framework/platform/threads.h"

namespace ORNEL {

ThreadLock::ThreadLock() : mSection(Platform::createCriticalSection()) {}

ThreadLock::ThreadLock(const ThreadLock&) : ThreadLock() {}

ThreadLock::~ThreadLock() { Platform::deleteCriticalSection(mSection); }

void ThreadLock::enter() { Platform::enterCriticalSection(mSection); }

void ThreadLock::leave() { Platform::leaveCriticalSection(mSection); }

}  // namespace ORNEL
