// How packing cuts a source into blocks (the writer's plans): n data blocks
// of size / n bytes, the remainder added to the last one (one block when
// size < n), and fake blocks all of the most frequent data size. The plans
// are packing's policy, not part of the stored bytes: a reader never sees a
// plan, only the blocks written from it (archives/block_format.h). Plain
// functions without state; any thread may call them.
#pragma once

#include <cstdint>
#include <vector>

namespace ORNEL {

// The writer-side plan of one block.
struct BlockInfo {
  uint32_t offset;     // of the block's content in the source
  uint32_t itemSize;   // N
  uint32_t blockSize;  // S
};

// The data blocks of a source of size bytes cut into count: count blocks of
// size / count bytes, the remainder added to the last one; one block when
// size < count; none for a size or count of 0.
std::vector<BlockInfo> genBlocks(uint32_t size, uint32_t count);
// The number of data blocks genBlocks plans, without planning them.
uint32_t plannedDataCount(uint32_t size, uint32_t count);
// The size of the fake blocks: the data size that occurs most often, the
// first to lead on a tie; 0 for no plan.
uint32_t getFakeBlockSize(const std::vector<BlockInfo>& plans);
// The number of fake blocks: none when maxFakeBlocks is 0, one when a fake
// block holds the whole source, else maxFakeBlocks.
uint32_t fakeCountFor(uint32_t fakeSize, uint32_t sourceSize, uint32_t maxFakeBlocks);
// count fake blocks of size bytes.
std::vector<BlockInfo> genFakeBlocks(uint32_t size, uint32_t count);
// Every header index of a resource must stay a data or external data index:
// the data indexes 0 .. dataCount-1 and the external data index
// dataCount + fakeCount. Fakes are bounded the same way, which also bounds
// what the plans and the manifest hold for one resource.
bool isBlockCountAccepted(uint64_t dataCount, uint64_t fakeCount);

}  // namespace ORNEL
