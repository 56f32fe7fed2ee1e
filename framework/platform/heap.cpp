#include "framework/platform/heap.h"

#include <cstdlib>

namespace ORNEL {
namespace Platform {

void* heapAlloc(uint32_t size) {
  return std::malloc(size);
}

void* heapRealloc(void* block, uint32_t size) {
  // realloc with size 0 may free the block and answer null, which a caller
  // reads as a failure that left the block in place and then frees it again.
  // A one-byte block keeps the usual contract: a block to free on success,
  // the old block untouched on failure.
  return std::realloc(block, size == 0 ? 1 : size);
}

void heapFree(void* block) {
  if (block) std::free(block);
}

}  // namespace Platform
}  // namespace ORNEL
