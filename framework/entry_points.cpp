#include "framework/entry_points.h"

#include <atomic>
#include <utility>
#include <vector>

#include "framework/application.h"
#include "framework/default_logger.h"
#include "framework/factory.h"
#include "framework/platform/lifecycle.h"
#include "framework/platform/system_info.h"
#include "framework/ref_ptr.h"
#include "framework/thread_lock.h"

namespace ORNEL {
namespace {

// The process-wide slots. They are reached from the library's load hook,
// before its static objects exist, so they are built on first use and never
// destroyed. The lock guards creation and replacement; reads of the factory
// and the logger go through atomic pointers, so their first creation is safe
// even when several threads race to it.
struct Slots {
  ThreadLock lock;
  std::atomic<IFactory*> factory{nullptr};
  std::atomic<ILogger*> logger{nullptr};
  IApplication* application = nullptr;
  // Loggers replaced by setLogger, kept alive until shutdownAll.
  std::vector<RefPtr<ILogger>> retiredLoggers;
};

Slots& slots() {
  static Slots* instance = new Slots;
  return *instance;
}

// Returns the object in the slot, making it under the lock when missing.
template <class T, class Make>
T* getOrMake(std::atomic<T*>& slot, Make make) {
  if (T* object = slot.load(std::memory_order_acquire)) return object;
  ThreadLock::Guard guard(slots().lock);
  T* object = slot.load(std::memory_order_relaxed);
  if (!object) {
    object = make();  // the slot keeps the creation reference
    slot.store(object, std::memory_order_release);
  }
  return object;
}

// Replaces the slot's object: the new reference is added before the old one
// is released, so passing the object already held keeps it alive.
template <class T>
T* exchangeSlot(T*& slot, T* object) {
  if (object) object->addRef();
  T* old = slot;
  slot = object;
  return old;
}

}  // namespace
}  // namespace ORNEL

using namespace ORNEL;

extern "C" {

IFactory* getFactory() {
  return getOrMake(slots().factory, [] { return static_cast<IFactory*>(new Factory); });
}

ILogger* getLogger() {
  return getOrMake(slots().logger, [] { return static_cast<ILogger*>(new DefaultLogger); });
}

void setLogger(ILogger* logger) {
  Slots& s = slots();
  ThreadLock::Guard guard(s.lock);
  if (logger) logger->addRef();
  ILogger* old = s.logger.exchange(logger, std::memory_order_acq_rel);
  if (!old) return;
  // Others may still hold the lent pointer, so a logger taken out of the slot
  // is retired, not released, until shutdownAll.
  if (old != logger) s.retiredLoggers.emplace_back(old);  // adds a reference
  old->release();                                         // the slot's own reference
}

IApplication* getApplication() {
  Slots& s = slots();
  ThreadLock::Guard guard(s.lock);
  return s.application;
}

void setApplication(IApplication* application) {
  Slots& s = slots();
  IApplication* old;
  {
    ThreadLock::Guard guard(s.lock);
    old = exchangeSlot(s.application, application);
  }
  if (old) old->release();
}

void shutdownAll() {
  // The platform's own threads (the HTTP request manager) still use the
  // factory and the logger, so they are stopped first.
  Platform::beforeFinalize();
  Platform::finalize();

  // The application goes first, while the factory and the logger still
  // serve: its teardown may log or make objects.
  Slots& s = slots();
  IApplication* application;
  {
    ThreadLock::Guard guard(s.lock);
    application = std::exchange(s.application, nullptr);
  }
  if (application) application->release();

  IFactory* factory;
  ILogger* logger;
  std::vector<RefPtr<ILogger>> retired;
  {
    ThreadLock::Guard guard(s.lock);
    factory = s.factory.exchange(nullptr, std::memory_order_acq_rel);
    logger = s.logger.exchange(nullptr, std::memory_order_acq_rel);
    retired.swap(s.retiredLoggers);
  }
  if (factory) factory->release();
  if (logger) logger->release();
  retired.clear();

  Platform::afterFinalize();
  detectMemoryLeak();
}

void* __alloc(uint32_t size) {
  return Platform::globalAlloc(size);
}

void __dealloc(void* block) {
  Platform::globalFree(block);
}

void detectMemoryLeak() {}

void dllMainBegin(const char* name, int argc, char** argv, char** envp) {
  getLogger()->outputString(Debug, "DLL_PROCESS_ATTACH: '{0}'", name ? name : "");
  Platform::beforeInit();
  Platform::init(argc, argv);
  Platform::afterInit();
}

void dllMainEnd(const char* name) {
  getLogger()->outputString(Debug, "DLL_PROCESS_DETACH: '{0}'", name ? name : "");
  shutdownAll();
}

}  // extern "C"
