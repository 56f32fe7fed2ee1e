// An allocator that carves blocks out of one heap area of fixed size.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/allocator_template.h"

namespace ORNEL {

// Serves every request from the largest free range (worst fit) and never
// grows; adjacent free ranges are merged only when a request does not fit.
// Its blocks die with it. Made by the factory; no lock, one thread at a time.
class FreeListAllocator : public TAllocator<IAllocator> {
 public:
  struct Block {
    uint32_t offset;
    uint32_t size;
  };

  FreeListAllocator() = default;
  // Frees the area; ranges still in use are not looked at.
  ~FreeListAllocator() override;

  // Takes an area of size bytes from the heap; false when the heap gives none.
  bool init(uint32_t size);

  // Merges free ranges that touch, in one pass; the size of the largest
  // merged range, 0 when nothing merged.
  uint32_t cleanup();

  const std::vector<Block>& getFreeBlocks() const { return mFreeBlocks; }
  const std::vector<Block>& getUsedBlocks() const { return mUsedBlocks; }
  const uint8_t* getArea() const { return mArea; }

 protected:
  void* onAlloc(uint32_t n) override;
  // Only a pointer at the exact start of a used range frees it; any other
  // pointer is refused (0).
  uint32_t onFree(void* block) override;

 private:
  // Largest first; the order among equal sizes is not defined.
  void sortFreeBlocks();

  uint8_t* mArea = nullptr;
  uint32_t mTotalSize = 0;
  std::vector<Block> mFreeBlocks;  // by size, largest first
  std::vector<Block> mUsedBlocks;  // by offset, ascending
};

}  // namespace ORNEL
