// The template under every allocator: it counts the bytes handed out and
// raises every request to a multiple.
#pragma once

#include <cstdint>

#include "framework/allocator_interface.h"
#include "framework/entry_points.h"
#include "framework/object_template.h"

namespace ORNEL {

// The counting and rounding shared by every allocator; subclasses supply
// onAlloc and onFree.
template <class I>
class TAllocator : public TObject<I> {
 public:
  uint32_t getAllocSize() override { return mAllocSize; }

  void setAlignedSize(uint32_t size) override {
    if (size == 0) {
      logger()->outputString(Error, "Allocator aligned size 0 refused");
      return;
    }
    mAlignedSize = size;
  }

  uint32_t getAlignedSize() override { return mAlignedSize; }

  void* alloc(uint32_t size) override {
    if (size == 0) return nullptr;
    uint64_t raised = (uint64_t{size} + mAlignedSize - 1) / mAlignedSize * mAlignedSize;
    if (raised > 0xFFFFFFFFu) {
      logger()->outputString(Error, "Allocation of {0} bytes refused: too large", size);
      return nullptr;
    }
    uint32_t n = static_cast<uint32_t>(raised);
    void* block = onAlloc(n);
    if (!block) return nullptr;
    mAllocSize += n;
    return block;
  }

  void dealloc(void* block) override {
    if (block) mAllocSize -= onFree(block);
  }

 protected:
  // n is already raised to the multiple. Null when there is no block.
  virtual void* onAlloc(uint32_t n) = 0;
  // Gives the block back; the number of bytes returned (0 if none).
  virtual uint32_t onFree(void* block) = 0;

 private:
  uint32_t mAllocSize = 0;
  uint32_t mAlignedSize = 4;
};

}  // namespace ORNEL
