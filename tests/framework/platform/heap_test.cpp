#include "framework/platform/heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace ORNEL::Platform;

TEST(HeapTest, AllocGrowAndFree) {
  auto* block = static_cast<char*>(heapAlloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789abcdef", 16);
  auto* grown = static_cast<char*>(heapRealloc(block, 4096));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  heapFree(grown);
}

TEST(HeapTest, ReallocOfNullAllocates) {
  void* block = heapRealloc(nullptr, 32);
  ASSERT_NE(block, nullptr);
  heapFree(block);
}

TEST(HeapTest, ReallocToZeroKeepsABlockForTheCallerToFree) {
  // A caller treats null as "failed, old block untouched" and frees the old
  // block itself; the block must therefore not have been freed already.
  void* block = heapAlloc(64);
  ASSERT_NE(block, nullptr);
  void* resized = heapRealloc(block, 0);
  ASSERT_NE(resized, nullptr);
  heapFree(resized);
}

TEST(HeapTest, FreeIgnoresNull) {
  heapFree(nullptr);
}

}  // namespace
