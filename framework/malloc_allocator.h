// An allocator that serves each block from the heap behind a size prefix.
#pragma once

#include <cstdint>

#include "framework/allocator_template.h"

namespace ORNEL {

// Every block is preceded by 4 bytes holding its (raised) size in host order,
// so blocks are only 4-byte aligned. Made by the factory; no lock, one thread
// at a time.
class MallocAllocator : public TAllocator<IAllocator> {
 public:
  // Always succeeds.
  bool init();

 protected:
  void* onAlloc(uint32_t n) override;
  uint32_t onFree(void* block) override;
};

}  // namespace ORNEL
