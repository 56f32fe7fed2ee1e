/*
 * Manages one heap area, taken at init, by offsets: free ranges are kept sorted largest first and
 * used ranges sorted by offset. onAlloc cuts each request from the front of the largest free
 * range. onFree accepts only a pointer that starts a used range, and that range goes back
 * unmerged. Adjacent free ranges are joined only by cleanup, which onAlloc calls when the largest
 * range is too small.
 */
#include "framework/free_list_allocator.h"

#include <algorithm>
#include <new>

#include "framework/platform/heap.h"

namespace ORNEL {

FreeListAllocator::~FreeListAllocator() {
  Platform::heapFree(mArea);
}

bool FreeListAllocator::init(uint32_t size) {
  mArea = static_cast<uint8_t*>(Platform::heapAlloc(size));
  if (!mArea) {
    logger()->outputString(Error, "Free list allocator of {0} bytes: no heap", size);
    return false;
  }
  mTotalSize = size;
  mFreeBlocks.assign(1, Block{0, size});
  mUsedBlocks.clear();
  return true;
}

void* FreeListAllocator::onAlloc(uint32_t n) {
  if (mFreeBlocks.empty()) return nullptr;
  // The first free block is the largest, so if it is too small nothing fits until neighbours are
  // merged: in an area of 100 with {0,60} freed beside {60,40}, a request of 100 fails here,
  // cleanup joins them into {0,100} and the retry succeeds.
  if (mFreeBlocks[0].size < n) {
    uint32_t largest = cleanup();
    if (largest < n) return nullptr;
    return onAlloc(n);
  }

  Block& source = mFreeBlocks[0];
  uint32_t offset = source.offset;
  // mUsedBlocks stays sorted by offset so that onFree can find an exact block with a binary
  // search.
  auto at = std::upper_bound(mUsedBlocks.begin(), mUsedBlocks.end(), offset,
                             [](uint32_t value, const Block& b) { return value < b.offset; });
  try {
    mUsedBlocks.insert(at, Block{offset, n});
  } catch (const std::bad_alloc&) {
    return nullptr;
  }

  source.offset += n;
  source.size -= n;
  if (source.size == 0) {
    mFreeBlocks.erase(mFreeBlocks.begin());
  } else if (mFreeBlocks.size() > 1 && mFreeBlocks[0].size < mFreeBlocks[1].size) {
    // Only the front block shrank, so a sort is needed just when it drops below the second one.
    sortFreeBlocks();
  }
  return mArea + offset;
}

uint32_t FreeListAllocator::onFree(void* block) {
  uintptr_t address = reinterpret_cast<uintptr_t>(block);
  uintptr_t start = reinterpret_cast<uintptr_t>(mArea);
  if (!mArea || address < start || address - start >= mTotalSize) return 0;
  uint32_t offset = static_cast<uint32_t>(address - start);

  auto used = std::lower_bound(mUsedBlocks.begin(), mUsedBlocks.end(), offset,
                               [](const Block& b, uint32_t value) { return b.offset < value; });
  // An interior or already freed pointer would otherwise give back a
  // neighbour that is still in use.
  if (used == mUsedBlocks.end() || used->offset != offset) return 0;

  Block range = *used;
  // Inserting before the first smaller block keeps the free list largest first without a full
  // sort.
  auto at =
      std::upper_bound(mFreeBlocks.begin(), mFreeBlocks.end(), range,
                       [](const Block& value, const Block& b) { return value.size > b.size; });
  try {
    mFreeBlocks.insert(at, range);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  mUsedBlocks.erase(used);
  return range.size;
}

uint32_t FreeListAllocator::cleanup() {
  uint32_t largest = 0;
  for (size_t i = 0; i + 1 < mFreeBlocks.size(); ++i) {
    size_t j = i + 1;
    while (j < mFreeBlocks.size()) {
      Block& a = mFreeBlocks[i];
      const Block& b = mFreeBlocks[j];
      if (a.offset + a.size == b.offset) {
        a.size += b.size;
      } else if (b.offset + b.size == a.offset) {
        a = Block{b.offset, a.size + b.size};
      } else {
        ++j;
        continue;
      }
      mFreeBlocks.erase(mFreeBlocks.begin() + j);
      largest = std::max(largest, mFreeBlocks[i].size);
    }
  }
  if (largest != 0) sortFreeBlocks();
  return largest;
}

void FreeListAllocator::sortFreeBlocks() {
  std::sort(mFreeBlocks.begin(), mFreeBlocks.end(),
            [](const Block& a, const Block& b) { return a.size > b.size; });
}

}  // namespace ORNEL
