/*
 * Checks the two IAllocator implementations. MallocAllocator raises each request to a multiple of
 * its alignment, stores that raised size in a 4-byte prefix just before the returned block, and
 * keeps a running total. FreeListAllocator cuts requests out of one fixed area and keeps lists of
 * free and used ranges. The FreeList helper shows these lists as offsets into the area, so the
 * tests can trace exact positions after each sequence of alloc and dealloc calls.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/allocator_interface.h"
#include "framework/free_list_allocator.h"
#include "framework/malloc_allocator.h"
#include "framework/ref_ptr.h"

namespace ORNEL {
namespace {

RefPtr<IAllocator> makeMalloc() {
  MallocAllocator* allocator = new MallocAllocator;
  EXPECT_TRUE(allocator->init());
  return RefPtr<IAllocator>(PassRefPtr<IAllocator>(allocator));
}

// Keeps the concrete type in view as well, to look at the ranges.
struct FreeList {
  // init(size) sets up the area of size bytes from which every block is cut.
  explicit FreeList(uint32_t size) : object(new FreeListAllocator) {
    EXPECT_TRUE(object->init(size));
    allocator = PassRefPtr<IAllocator>(object);
  }
  // Offsets are measured from getArea, so a block's position can be checked wherever the area
  // itself was placed.
  uint32_t offsetOf(void* block) const {
    return static_cast<uint32_t>(static_cast<const uint8_t*>(block) - object->getArea());
  }
  // Gives pairs of (offset, size) in the allocator's own list order, which in every case checked
  // here is largest first, with equal sizes kept in the order they were freed.
  std::vector<std::pair<uint32_t, uint32_t>> freeRanges() const {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const auto& b : object->getFreeBlocks()) ranges.emplace_back(b.offset, b.size);
    return ranges;
  }

  // Points to the same allocator, and stays valid only while allocator holds it.
  FreeListAllocator* object;
  RefPtr<IAllocator> allocator;
};

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

TEST(MallocAllocatorTest, CountsRaisedSizesBehindASizePrefix) {
  RefPtr<IAllocator> allocator = makeMalloc();
  // The default alignment is 4, and a request of 0 gives no block and adds nothing to the total.
  EXPECT_EQ(allocator->getAlignedSize(), 4u);
  EXPECT_EQ(allocator->alloc(0), nullptr);
  EXPECT_EQ(allocator->getAllocSize(), 0u);

  void* block = allocator->alloc(5);
  ASSERT_NE(block, nullptr);
  // A request of 5 is raised to 8, the next multiple of 4, and the prefix holds that 8.
  EXPECT_EQ(allocator->getAllocSize(), 8u);
  uint32_t prefix;
  memcpy(&prefix, static_cast<uint8_t*>(block) - 4, 4);
  EXPECT_EQ(prefix, 8u);
  memset(block, 0xEE, 8);  // the whole raised size is usable

  allocator->setAlignedSize(16);
  void* wide = allocator->alloc(17);
  ASSERT_NE(wide, nullptr);
  // With alignment 16, a request of 17 is raised to 32, so the total becomes 8 + 32.
  EXPECT_EQ(allocator->getAllocSize(), 8u + 32u);

  allocator->dealloc(block);
  // Freeing subtracts the block's prefix size, and a null pointer is ignored.
  EXPECT_EQ(allocator->getAllocSize(), 32u);
  allocator->dealloc(wide);
  allocator->dealloc(nullptr);
  EXPECT_EQ(allocator->getAllocSize(), 0u);
}

TEST(MallocAllocatorTest, RefusesZeroAlignmentAndSizesBeyond32Bits) {
  RefPtr<IAllocator> allocator = makeMalloc();
  allocator->setAlignedSize(8);
  allocator->setAlignedSize(0);
  // Alignment 0 is ignored, so the earlier 8 stays.
  EXPECT_EQ(allocator->getAlignedSize(), 8u);

  // Raising to the multiple would wrap past 2^32.
  EXPECT_EQ(allocator->alloc(0xFFFFFFFFu), nullptr);
  // The size fits once raised, but not with its prefix.
  allocator->setAlignedSize(4);
  EXPECT_EQ(allocator->alloc(0xFFFFFFFDu), nullptr);
  // Both refused requests leave the total at 0.
  EXPECT_EQ(allocator->getAllocSize(), 0u);

  allocator->setAlignedSize(3);
  void* block = allocator->alloc(4);
  ASSERT_NE(block, nullptr);
  // Alignment need not be a power of two: with 3, a request of 4 is raised to 6.
  EXPECT_EQ(allocator->getAllocSize(), 6u);
  allocator->dealloc(block);
  EXPECT_EQ(allocator->getAllocSize(), 0u);
}

// Two 8-byte blocks fill the 16-byte area at offsets 0 and 8, and a third request fails. After the
// first block is freed, the next 8 reuses offset 0. Once both are freed, a single 16-byte request
// fits at 0 and leaves no free range.
TEST(FreeListAllocatorTest, SixteenBytesServeTwoEightsAndMergeBack) {
  FreeList list(16);
  void* first = list.allocator->alloc(8);
  void* second = list.allocator->alloc(8);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(list.offsetOf(first), 0u);
  EXPECT_EQ(list.offsetOf(second), 8u);
  EXPECT_EQ(list.allocator->alloc(8), nullptr);
  EXPECT_EQ(list.allocator->getAllocSize(), 16u);

  list.allocator->dealloc(first);
  EXPECT_EQ(list.allocator->getAllocSize(), 8u);
  void* again = list.allocator->alloc(8);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(list.offsetOf(again), 0u);

  list.allocator->dealloc(again);
  list.allocator->dealloc(second);
  EXPECT_EQ(list.allocator->getAllocSize(), 0u);
  void* whole = list.allocator->alloc(16);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(list.offsetOf(whole), 0u);
  EXPECT_EQ(list.allocator->getAllocSize(), 16u);
  EXPECT_TRUE(list.freeRanges().empty());
  list.allocator->dealloc(whole);
}

TEST(FreeListAllocatorTest, ServesFromTheLargestFreeRange) {
  {
    // Free ranges of 8 (at 4) and 4 (at 0): a request of 8 takes the 8.
    FreeList list(16);
    void* a = list.allocator->alloc(4);
    void* b = list.allocator->alloc(8);
    void* c = list.allocator->alloc(4);
    list.allocator->dealloc(a);
    list.allocator->dealloc(b);
    EXPECT_EQ(list.freeRanges(), (Ranges{{4, 8}, {0, 4}}));
    // Only the range of 8 at offset 4 is large enough, and it is used whole, so just the range of
    // 4 at 0 remains.
    void* d = list.allocator->alloc(8);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(list.offsetOf(d), 4u);
    EXPECT_EQ(list.freeRanges(), (Ranges{{0, 4}}));
    list.allocator->dealloc(c);
    list.allocator->dealloc(d);
  }
  {
    // Free ranges of 16 (at 0) and 8 (at 24): a request of 4 comes from the
    // start of the 16, leaving 12 and 8.
    FreeList list(32);
    void* a = list.allocator->alloc(16);
    void* b = list.allocator->alloc(8);
    void* c = list.allocator->alloc(8);
    list.allocator->dealloc(a);
    list.allocator->dealloc(c);
    EXPECT_EQ(list.freeRanges(), (Ranges{{0, 16}, {24, 8}}));
    void* d = list.allocator->alloc(4);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(list.offsetOf(d), 0u);
    EXPECT_EQ(list.freeRanges(), (Ranges{{4, 12}, {24, 8}}));
    // When the front range shrinks below the next one, the ranges re-sort.
    void* e = list.allocator->alloc(8);
    // A request of 8 is cut from the start of the range (4, 12), leaving (12, 4), which now sorts
    // after (24, 8).
    EXPECT_EQ(list.offsetOf(e), 4u);
    EXPECT_EQ(list.freeRanges(), (Ranges{{24, 8}, {12, 4}}));
    list.allocator->dealloc(b);
  }
}

TEST(FreeListAllocatorTest, OnlyTheExactStartOfAUsedRangeFreesIt) {
  FreeList list(16);
  uint8_t* first = static_cast<uint8_t*>(list.allocator->alloc(8));
  uint8_t* second = static_cast<uint8_t*>(list.allocator->alloc(8));
  memset(second, 0x42, 8);

  // An interior pointer of the first block would otherwise free the second.
  list.allocator->dealloc(first + 4);
  uint8_t outside[8];
  // A pointer outside the area is also ignored, so the total stays 16 with both blocks in use.
  list.allocator->dealloc(outside);
  EXPECT_EQ(list.allocator->getAllocSize(), 16u);
  EXPECT_EQ(list.object->getUsedBlocks().size(), 2u);

  list.allocator->dealloc(first);
  list.allocator->dealloc(first);  // already free
  // The second free of first changes nothing: the total drops only once, from 16 to 8.
  EXPECT_EQ(list.allocator->getAllocSize(), 8u);
  EXPECT_EQ(list.object->getUsedBlocks().size(), 1u);

  void* reused = list.allocator->alloc(8);
  // The block comes back at first's address, and the second block still holds 0x42, so the ignored
  // frees touched nothing.
  EXPECT_EQ(reused, first);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(second[i], 0x42);
  list.allocator->dealloc(reused);
  list.allocator->dealloc(second);
  EXPECT_EQ(list.allocator->getAllocSize(), 0u);
}

TEST(FreeListAllocatorTest, CleanupMergesInOnePass) {
  FreeList list(24);
  void* a = list.allocator->alloc(8);
  void* b = list.allocator->alloc(8);
  void* c = list.allocator->alloc(8);
  list.allocator->dealloc(a);
  list.allocator->dealloc(c);
  list.allocator->dealloc(b);
  EXPECT_EQ(list.freeRanges(), (Ranges{{0, 8}, {16, 8}, {8, 8}}));

  // The first range takes in its neighbour at 8; the range at 16 touches the
  // result only after that merge and waits for the next pass.
  EXPECT_EQ(list.object->cleanup(), 16u);
  // cleanup gives 16 after the first pass's merge, 24 after the second, and 0 once nothing is left
  // to merge.
  EXPECT_EQ(list.freeRanges(), (Ranges{{0, 16}, {16, 8}}));
  EXPECT_EQ(list.object->cleanup(), 24u);
  EXPECT_EQ(list.freeRanges(), (Ranges{{0, 24}}));
  EXPECT_EQ(list.object->cleanup(), 0u);

  void* whole = list.allocator->alloc(24);
  EXPECT_EQ(list.offsetOf(whole), 0u);
  list.allocator->dealloc(whole);
}

TEST(FreeListAllocatorTest, ARequestBeyondTheAreaFails) {
  FreeList list(64);
  list.allocator->setAlignedSize(16);
  void* block = list.allocator->alloc(1);
  // With alignment 16, a 1-byte request takes 16. A request of 64 then no longer fits in the 48
  // bytes left, while 48 fits at offset 16 and fills the area. After both blocks are freed, a
  // request of 64 comes from the area's start.
  EXPECT_EQ(list.allocator->getAllocSize(), 16u);
  EXPECT_EQ(list.allocator->alloc(64), nullptr);
  EXPECT_EQ(list.allocator->getAllocSize(), 16u);
  void* rest = list.allocator->alloc(48);
  EXPECT_EQ(list.offsetOf(rest), 16u);
  EXPECT_EQ(list.allocator->alloc(1), nullptr);
  list.allocator->dealloc(rest);
  list.allocator->dealloc(block);
  EXPECT_EQ(list.allocator->alloc(64), list.object->getArea());
}

}  // namespace
}  // namespace ORNEL
