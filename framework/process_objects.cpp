#include "framework/process_objects.h"

#include <atomic>
#include <cstddef>

namespace ORNEL {
namespace {

struct KeptObject {
  void* object;
  void (*destroy)(void*);
};

// Constant-initialised, so recording works before static objects are built.
// The library makes about ten such objects.
constexpr size_t kMaxKept = 32;
KeptObject sKept[kMaxKept] = {};
std::atomic<size_t> sKeptCount{0};

}  // namespace

void keepUntilUnload(void* object, void (*destroy)(void*)) {
  if (object == nullptr) return;
  const size_t index = sKeptCount.fetch_add(1, std::memory_order_relaxed);
  if (index >= kMaxKept) return;
  sKept[index] = KeptObject{object, destroy};
}

void freeProcessObjects() {
  size_t count = sKeptCount.exchange(0, std::memory_order_acquire);
  if (count > kMaxKept) count = kMaxKept;
  while (count > 0) {
    KeptObject& kept = sKept[--count];
    if (kept.object != nullptr) kept.destroy(kept.object);
    kept = KeptObject{};
  }
}

}  // namespace ORNEL
