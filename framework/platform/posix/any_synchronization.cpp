#include <pthread.h>

#include <new>

#include "framework/platform/heap.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/signal_object.h"

namespace ORNEL {
namespace anyPlatform {

namespace {

pthread_mutex_t* mutexOf(void* section) {
  return static_cast<pthread_mutex_t*>(section);
}

SignalObject* eventOf(void* event) {
  return static_cast<SignalObject*>(event);
}

}  // namespace

void* createCriticalSection() {
  void* block = Platform::heapAlloc(sizeof(pthread_mutex_t));
  if (!block) return nullptr;
  auto* mutex = new (block) pthread_mutex_t;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
  // The library's locks guard short steps (a manifest lookup, a counter): a
  // thread that finds one taken spins a little before it sleeps, since
  // sleeping and being woken costs far more than the step it waits for.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
  const bool made = pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!made) {
    Platform::heapFree(block);
    return nullptr;
  }
  return block;
}

void deleteCriticalSection(void* section) {
  if (!section) return;
  pthread_mutex_destroy(mutexOf(section));
  Platform::heapFree(section);
}

void enterCriticalSection(void* section) {
  if (section) pthread_mutex_lock(mutexOf(section));
}

void leaveCriticalSection(void* section) {
  if (section) pthread_mutex_unlock(mutexOf(section));
}

void* createSignalEvent(bool autoReset, bool initialState) {
  return new (std::nothrow) SignalObject(autoReset, initialState);
}

uint32_t waitForSignalEvent(void* event, uint32_t milliseconds) {
  if (event) eventOf(event)->wait(milliseconds);
  return 0;
}

void setSignalEvent(void* event) {
  if (event) eventOf(event)->set();
}

void resetSignalEvent(void* event) {
  if (event) eventOf(event)->reset();
}

void deleteSignalEvent(void* event) {
  delete eventOf(event);
}

bool isSignalEventSet(void* event) {
  return event && eventOf(event)->isSignaled();
}

}  // namespace anyPlatform
}  // namespace ORNEL
