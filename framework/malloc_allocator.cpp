/*
 * Serves blocks from the platform heap, writing each requested size into four bytes before the
 * block so onFree can read it back and return it.
 */
#include "framework/malloc_allocator.h"

#include <cstring>

#include "framework/platform/heap.h"

namespace ORNEL {

namespace {
const uint32_t kPrefixSize = sizeof(uint32_t);
}  // namespace

bool MallocAllocator::init() {
  return true;
}

void* MallocAllocator::onAlloc(uint32_t n) {
  // A size above 0xFFFFFFFB would wrap n + 4, so it fails.
  if (n > 0xFFFFFFFFu - kPrefixSize) return nullptr;
  uint8_t* raw = static_cast<uint8_t*>(Platform::heapAlloc(n + kPrefixSize));
  if (!raw) return nullptr;
  memcpy(raw, &n, kPrefixSize);
  return raw + kPrefixSize;
}

uint32_t MallocAllocator::onFree(void* block) {
  uint8_t* raw = static_cast<uint8_t*>(block) - kPrefixSize;
  uint32_t n;
  memcpy(&n, raw, kPrefixSize);
  Platform::heapFree(raw);
  return n;
}

}  // namespace ORNEL
