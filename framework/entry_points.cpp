#include "framework/entry_points.h"

#include <atomic>
#include <utility>
#include <vector>

#include "framework/application_interface.h"
#include "framework/base_logger.h"
#include "framework/default_logger.h"
#include "framework/factory.h"
#include "framework/platform/lifecycle.h"
#include "framework/platform/system_info.h"
#include "framework/process_objects.h"
#include "framework/ref_ptr.h"
#include "framework/thread_lock.h"

namespace ORNEL {
namespace {

// How many loggers taken out of the slot are kept alive for the hosts that
// may still hold the pointer getLogger lent them.
constexpr size_t kRetiredLoggers = 8;

// The process-wide slots. They are reached from the library's load hook, before
// its static objects exist, so they are built on first use and kept until the
// library goes (framework/process_objects.h). The lock guards creation and
// replacement and is held only for a few instructions; reads of the factory and
// the logger go through atomic pointers, so their first creation is safe even
// when several threads race to it. replaceLock makes replacements of the logger
// one at a time, while the logger leaving the slot is retired and the one
// coming in is revived; no log line takes it.
struct Slots {
  ThreadLock lock;
  ThreadLock replaceLock;
  std::atomic<IFactory*> factory{nullptr};
  std::atomic<ILogger*> logger{nullptr};
  IApplication* application GUARDED_BY(lock) = nullptr;
  // The last loggers taken out of the slot, oldest first. A vector: an
  // empty one holds no memory, so the shut-down leaves none behind.
  std::vector<RefPtr<ILogger>> retiredLoggers GUARDED_BY(lock);
};

Slots& slots() {
  static std::atomic<Slots*> instance{nullptr};
  return madeOnFirstUse(instance);
}

ILogger* makeDefaultLogger() {
  return new DefaultLogger;
}

// Returns the object in the slot, making it when missing.
template <class T, class Make>
T* getOrMakeLocked(std::atomic<T*>& slot, Make make) REQUIRES(slots().lock) {
  T* object = slot.load(std::memory_order_relaxed);
  if (!object) {
    object = make();  // the slot keeps the creation reference
    slot.store(object, std::memory_order_release);
  }
  return object;
}

// Returns the object in the slot, making it under the lock when missing.
template <class T, class Make>
T* getOrMake(std::atomic<T*>& slot, Make make) {
  if (T* object = slot.load(std::memory_order_acquire)) return object;
  ThreadLock::Guard guard(slots().lock);
  return getOrMakeLocked(slot, make);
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

// Loggers built on BaseLogger (the framework's, and a host's that derive from
// it) take part in retirement; any other ILogger is only kept alive.
BaseLogger* asBaseLogger(ILogger* logger) {
  return dynamic_cast<BaseLogger*>(logger);
}

}  // namespace

PassRefPtr<ILogger> logger() {
  ThreadLock::Guard guard(slots().lock);
  ILogger* current = getOrMakeLocked(slots().logger, makeDefaultLogger);
  current->addRef();  // under the lock, so setLogger cannot release it first
  return PassRefPtr<ILogger>(current);
}

}  // namespace ORNEL

using namespace ORNEL;

extern "C" {

IFactory* getFactory() {
  return getOrMake(slots().factory, [] { return static_cast<IFactory*>(new Factory); });
}

ILogger* getLogger() {
  return getOrMake(slots().logger, makeDefaultLogger);
}

// The logger that leaves the slot is retired and kept in a ring of the last
// few, so a pointer getLogger lent stays valid through that many later
// replacements; one retired further back is released. The library's own lines
// hold a reference of their own (ORNEL::logger()) and never rely on the ring.
void setLogger(ILogger* logger) {
  Slots& s = slots();
  ThreadLock::Guard replacing(s.replaceLock);
  // Revived before it enters the slot and retired after it left it, so the
  // logger in the slot is never a retired one. Reviving a logger that is not
  // retired does nothing.
  if (BaseLogger* incoming = asBaseLogger(logger)) incoming->revive();

  ILogger* old;
  RefPtr<ILogger> evicted;
  {
    ThreadLock::Guard guard(s.lock);
    old = s.logger.load(std::memory_order_relaxed);
    if (old == logger) return;  // keeping the logger held changes nothing
    if (logger) logger->addRef();
    s.logger.store(logger, std::memory_order_release);
    std::vector<RefPtr<ILogger>>& ring = s.retiredLoggers;
    for (auto it = ring.begin(); it != ring.end(); ++it) {
      if (it->get() == logger) {
        ring.erase(it);  // the slot holds it again
        break;
      }
    }
    if (old) {
      if (ring.size() == kRetiredLoggers) {
        evicted = ring.front();
        ring.erase(ring.begin());
      }
      ring.emplace_back(old);  // adds a reference
      old->release();          // the slot's own reference
    }
  }
  if (BaseLogger* outgoing = asBaseLogger(old)) outgoing->retire();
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
    ThreadLock::Guard replacing(s.replaceLock);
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
  ORNEL::logger()->outputString(Debug, "DLL_PROCESS_ATTACH: '{0}'", name ? name : "");
  Platform::beforeInit();
  Platform::init(argc, argv);
  Platform::afterInit();
}

void dllMainEnd(const char* name) {
  ORNEL::logger()->outputString(Debug, "DLL_PROCESS_DETACH: '{0}'", name ? name : "");
  shutdownAll();
}

}  // extern "C"
