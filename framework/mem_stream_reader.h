// A reader over one block of memory.
#pragma once

#include <cstdint>

#include "framework/object_template.h"
#include "framework/stream_template.h"

namespace ORNEL {

// Reads a block it may or may not own: with owns it frees the block (array
// delete) when destroyed, otherwise the block must outlive the reader. Reads
// stop at the end of the block and seeks are held inside it. One thread at a
// time.
class MemStreamReader : public TMemStream<TStreamReader<TStream<TObject<IStreamReader>>>> {
 public:
  MemStreamReader(uint8_t* data, uint32_t size, bool owns);
  // Reads the first size bytes of a block of blockSize bytes that it owns
  // and frees with freeBlock.
  MemStreamReader(uint8_t* data, uint32_t size, MemBlockFree freeBlock, size_t blockSize);

  uint32_t readBuffer(void* dst, uint32_t n) override;

  // Hands an owned block over to the caller, who frees it with array delete;
  // the reader is left empty. Null when the reader does not own its block or
  // frees it otherwise.
  uint8_t* releaseBuffer();
};

}  // namespace ORNEL
