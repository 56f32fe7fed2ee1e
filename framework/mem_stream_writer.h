// A writer over one block of memory that grows the block as it fills.
#pragma once

#include <cstdint>

#include "framework/object_template.h"
#include "framework/stream_template.h"

namespace ORNEL {

// Writes into one block and replaces it by a larger copy when a write or a
// seek reaches past its end. One thread at a time.
//
// Ownership:
// - owns: the writer owns the block it was given and every block that
//   replaces it; it frees the replaced blocks and, when destroyed, the current
//   one.
// - not owning, over a block the caller lent: the lent block stays the
//   caller's and is never freed by the writer. A growth copies it into a block
//   of the writer's own, which the caller takes over through getBuffer()
//   after writing.
// - not owning, over a block the writer allocated (the size-only
//   constructor, or any growth): the caller takes the final block over through
//   getBuffer() after writing (that is how a written block is handed to an
//   owning reader without a copy). Replaced blocks of the writer's own are
//   freed, and so is the current one at destruction when getBuffer() never
//   handed it out, since then nobody else can hold it.
// getBuffer()'s pointer is only valid until the next write, seek or trim:
// callers ask again after writing.
class MemStreamWriter : public TMemStream<TStreamWriter<TStream<TObject<IStreamWriter>>>> {
 public:
  // A writer over the caller's block of size bytes (an array allocation).
  MemStreamWriter(uint8_t* data, uint32_t size, bool owns);
  // A writer over a new zeroed block of max(size, 1) bytes, whose size is
  // reported as size (so a writer may start with size 0).
  MemStreamWriter(uint32_t size, bool owns);
  ~MemStreamWriter() override;

  uint8_t* getBuffer() override;
  uint32_t seek(long offset, SeekFlag origin) override;
  uint32_t removeBuffer(uint32_t unused, uint32_t count) override;
  bool setCurOffsetAsEndPos() override;
  // n, or 0 when the block cannot grow enough. data may lie in the writer's
  // own block (even where it is written to), also when the write grows it.
  uint32_t writeBuffer(const void* data, uint32_t n) override;

  // Makes room for n more bytes after the position, growing the block by n
  // or by the grow step, whichever is larger. False when the block would
  // exceed 32 bits or cannot be allocated; nothing changes then.
  bool grow(uint32_t n);
  // Replaces the block by one of newSize bytes holding the old bytes, the
  // added bytes zeroed; the position is kept.
  bool resize(uint32_t newSize);

 private:
  // resize() for a size computed in 64 bits, refused beyond 32 bits.
  bool resizeChecked(uint64_t newSize);
  // Installs a new block of the writer's own, freeing the replaced one when
  // the writer may; the cursor is set to offset in the new block.
  void replaceBlock(uint8_t* block, uint32_t size, uint32_t offset);

  uint32_t mGrowStep;
  bool mAllocated = false;  // the current block was allocated by this writer
  bool mHandedOut = false;  // getBuffer() gave the current block out
};

}  // namespace ORNEL
