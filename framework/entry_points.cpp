#include "framework/entry_points.h"

#include <atomic>
#include <vector>

#include "framework/default_logger.h"
#include "framework/platform/system_info.h"
#include "framework/ref_ptr.h"
#include "framework/thread_lock.h"

namespace ORNEL {
namespace {

// The process-wide slots. They are reached from the library's load hook,
// before its static objects exist, so they are built on first use and never
// destroyed. The lock guards creation and replacement; reads go through the
// atomic pointer.
struct Slots {
  ThreadLock lock;
  std::atomic<ILogger*> logger{nullptr};
  // Loggers replaced by setLogger, kept alive until shutdownAll.
  std::vector<RefPtr<ILogger>> retiredLoggers;
};

Slots& slots() {
  static Slots* instance = new Slots;
  return *instance;
}

}  // namespace
}  // namespace ORNEL

using namespace ORNEL;

extern "C" {

ILogger* getLogger() {
  Slots& s = slots();
  if (ILogger* logger = s.logger.load(std::memory_order_acquire)) return logger;
  ThreadLock::Guard guard(s.lock);
  ILogger* logger = s.logger.load(std::memory_order_relaxed);
  if (!logger) {
    logger = new DefaultLogger;  // the slot keeps the creation reference
    s.logger.store(logger, std::memory_order_release);
  }
  return logger;
}

void setLogger(ILogger* logger) {
  Slots& s = slots();
  ThreadLock::Guard guard(s.lock);
  if (logger) logger->addRef();
  ILogger* old = s.logger.exchange(logger, std::memory_order_acq_rel);
  if (old) {
    s.retiredLoggers.emplace_back(old);  // adds a reference
    old->release();                      // the slot's own reference
  }
}

void* __alloc(uint32_t size) { return Platform::globalAlloc(size); }

void __dealloc(void* block) { Platform::globalFree(block); }

}  // extern "C"
