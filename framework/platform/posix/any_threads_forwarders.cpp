// The thread, critical-section and signal-event operations of the platform:
// on every system they are the portable tier's (POSIX threads and mutexes,
// which the Windows build takes from winpthreads, and SignalObject).
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/threads.h"

namespace ORNEL {
namespace Platform {

// Each operation here passes its arguments straight to the anyPlatform function of the same name
// and returns that function's result unchanged, so handle ownership and error values are those of
// the portable tier.
void* createThread(ThreadFunction fn, void* argument) {
  return anyPlatform::createThread(fn, argument);
}

void deleteThread(void* thread) {
  anyPlatform::deleteThread(thread);
}

bool setThreadName(void* thread, const std::string& name) {
  return anyPlatform::setThreadName(thread, name);
}

bool isThreadAlive(void* thread) {
  return anyPlatform::isThreadAlive(thread);
}

uint32_t waitForThreadToFinish(void* thread) {
  return anyPlatform::waitForThreadToFinish(thread);
}

// The three counters go by reference, so whatever the portable tier stores in them reaches the
// caller on return.
double getThreadCPUUsage(void* thread, uint32_t tick, uint64_t& a, uint64_t& b, uint64_t& c) {
  return anyPlatform::getThreadCPUUsage(thread, tick, a, b, c);
}

// The handle is opaque on this side: it is only handed back to the enter, leave and delete calls
// below.
void* createCriticalSection() {
  return anyPlatform::createCriticalSection();
}

void deleteCriticalSection(void* section) {
  anyPlatform::deleteCriticalSection(section);
}

void enterCriticalSection(void* section) {
  anyPlatform::enterCriticalSection(section);
}

void leaveCriticalSection(void* section) {
  anyPlatform::leaveCriticalSection(section);
}

void* createSignalEvent(bool autoReset, bool initialState) {
  return anyPlatform::createSignalEvent(autoReset, initialState);
}

// How milliseconds is read, and what the returned code means, is decided by the portable tier.
uint32_t waitForSignalEvent(void* event, uint32_t milliseconds) {
  return anyPlatform::waitForSignalEvent(event, milliseconds);
}

void setSignalEvent(void* event) {
  anyPlatform::setSignalEvent(event);
}

void resetSignalEvent(void* event) {
  anyPlatform::resetSignalEvent(event);
}

bool isSignalEventSet(void* event) {
  return anyPlatform::isSignalEventSet(event);
}

void deleteSignalEvent(void* event) {
  anyPlatform::deleteSignalEvent(event);
}

}  // namespace Platform
}  // namespace ORNEL
