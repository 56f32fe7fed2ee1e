/*
 * Copies bytes from the cursor, never past the block's end, and can hand an owned block over to
 * the caller.
 */
#include "framework/mem_stream_reader.h"

#include <algorithm>
#include <cstring>

namespace ORNEL {

MemStreamReader::MemStreamReader(uint8_t* data, uint32_t size, bool owns)
    : TMemStream(data, size, owns) {}

MemStreamReader::MemStreamReader(uint8_t* data, uint32_t size, MemBlockFree freeBlock,
                                 size_t blockSize)
    : TMemStream(data, size, freeBlock, blockSize) {}

uint32_t MemStreamReader::readBuffer(void* dst, uint32_t n) {
  // The copy stops at the block's end: 10 asked at position 95 of 100 gives 5.
  uint32_t count = std::min(n, mSize - position());
  if (count == 0 || dst == nullptr) return 0;
  std::memcpy(dst, mCursor, count);
  mCursor += count;
  return count;
}

uint8_t* MemStreamReader::releaseBuffer() {
  if (!mOwns || mFreeBlock != nullptr) return nullptr;
  uint8_t* block = mBegin;
  // Clearing mOwns keeps the destructor from freeing the handed-out block.
  mBegin = mCursor = nullptr;
  mSize = 0;
  mOwns = false;
  return block;
}

}  // namespace ORNEL
