/*
 * Plans how content is split into blocks and how many fake blocks go with them. genBlocks gives
 * equal shares with the remainder on the last, each with its arranged block size; getFakeBlockSize
 * takes the most common item size for the fake blocks; isBlockCountAccepted caps data and fake
 * blocks together at kMaxDataIndex.
 */
#include "archives/block_plans.h"

#include <map>

#include "archives/block_format.h"

namespace ORNEL {

std::vector<BlockInfo> genBlocks(uint32_t size, uint32_t count) {
  std::vector<BlockInfo> plans;
  if (size == 0 || count == 0) return plans;
  // Fewer bytes than blocks gives one block holding them all.
  if (size < count) {
    plans.push_back(BlockInfo{0, size, getArrangeBlockSize(size)});
    return plans;
  }
  // For example, size 10 and count 3 give offsets 0, 3 and 6 with item sizes 3, 3 and 4.
  const uint32_t share = size / count;
  plans.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    // The last block takes the remainder; every offset stays below size.
    const uint32_t offset = k * share;
    const uint32_t itemSize = k + 1 == count ? size - offset : share;
    plans.push_back(BlockInfo{offset, itemSize, getArrangeBlockSize(itemSize)});
  }
  return plans;
}

uint32_t plannedDataCount(uint32_t size, uint32_t count) {
  return size < count ? 1 : count;
}

uint32_t getFakeBlockSize(const std::vector<BlockInfo>& plans) {
  std::map<uint32_t, uint32_t> counts;
  uint32_t best = 0;
  uint32_t bestCount = 0;
  for (const BlockInfo& plan : plans) {
    const uint32_t count = ++counts[plan.itemSize];
    // Strictly greater: on a tie the size that got there first stays.
    if (count > bestCount) {
      best = plan.itemSize;
      bestCount = count;
    }
  }
  return best;
}

uint32_t fakeCountFor(uint32_t fakeSize, uint32_t sourceSize, uint32_t maxFakeBlocks) {
  if (maxFakeBlocks == 0) return 0;
  // A fake size equal to the source size gets one fake block.
  return fakeSize == sourceSize ? 1 : maxFakeBlocks;
}

std::vector<BlockInfo> genFakeBlocks(uint32_t size, uint32_t count) {
  return std::vector<BlockInfo>(count, BlockInfo{0, size, getArrangeBlockSize(size)});
}

bool isBlockCountAccepted(uint64_t dataCount, uint64_t fakeCount) {
  return dataCount + fakeCount <= kMaxDataIndex;
}

}  // namespace ORNEL
