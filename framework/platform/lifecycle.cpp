#include "framework/platform/lifecycle.h"

#include <atomic>
#include <cstdint>

#include "framework/json_markup.h"
#include "framework/math.h"
#include "framework/platform/empty_string.h"
#include "framework/platform/threads.h"

namespace ORNEL {
namespace Platform {
namespace {

std::atomic<uint64_t> sMainThreadId{0};

}  // namespace

void beforeInit() {
  publishEmptyString();
  sMainThreadId.store(getCurrentThreadId(), std::memory_order_relaxed);
  Math::init();
}

void afterInit() {
  JSONMarkup::init();
}

void beforeFinalize() {}

void afterFinalize() {
  Math::finalize();
  // The empty string stays: hosts may still call operations that hand it out
  // after an application's shut-down, while the library is still loaded.
}

bool isMainThread() {
  return getCurrentThreadId() == sMainThreadId.load(std::memory_order_relaxed);
}

}  // namespace Platform
}  // namespace ORNEL
