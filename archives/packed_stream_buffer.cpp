/*
 * Fills one allocation front to back: room offers the next free span, deliver counts a block
 * composed there as used, and copyFrom and copyBlocks read stored blocks straight into it. finish
 * hands the filled bytes to an owning reader.
 */
#include "archives/packed_stream_buffer.h"

#include <new>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace ORNEL {

PackedStreamBuffer::PackedStreamBuffer(uint64_t size)
    : mBytes(size <= UINT32_MAX ? new (std::nothrow) uint8_t[size == 0 ? 1 : size] : nullptr),
      mSize(mBytes ? size : 0) {}

uint8_t* PackedStreamBuffer::room(uint32_t size) {
  // With mSize 100 and mUsed 90, a request for 20 gets null.
  return mBytes && mUsed + size <= mSize ? mBytes.get() + mUsed : nullptr;
}

// Only counts the bytes; the block must already sit at room's pointer.
uint32_t PackedStreamBuffer::deliver(const std::string&, const uint8_t*, uint32_t size) {
  mUsed += size;
  return size;
}

bool PackedStreamBuffer::copyFrom(IStreamReader* source, uint64_t position, uint32_t size,
                                  const std::string& what) {
  uint8_t* place = room(size);
  if (place == nullptr || source == nullptr) {
    logger()->outputString(Error, "{0} failed due to no room for a block of {1} bytes", what, size);
    return false;
  }
  uint32_t got = 0;
  if (source->seek(static_cast<long>(position), Begin) == position) {
    got = source->readBuffer(place, size);
  }
  if (got != size) {
    logger()->outputString(
        Error, "{0} failed due to read block failed(position: {1}, cur: {2}, expect: {3})", what,
        position, got == kStreamError ? 0 : got, size);
    return false;
  }
  mUsed += size;
  return true;
}

bool PackedStreamBuffer::copyBlocks(IStreamReader* source, const std::vector<PlacedBlock>& blocks,
                                    const std::string& what) {
  const uint32_t start = source != nullptr ? source->getOffset() : kStreamError;
  bool copied = start != kStreamError;
  for (const PlacedBlock& block : blocks) {
    // Once one block fails, the rest are not read.
    copied = copied && copyFrom(source, block.position, block.header.size, what);
  }
  // The source's offset is restored even after a failure.
  if (start != kStreamError) source->seek(static_cast<long>(start), Begin);
  return copied;
}

PassRefPtr<IStreamReader> PackedStreamBuffer::finish() {
  if (!mBytes) return nullptr;
  PassRefPtr<IStreamReader> reader =
      getFactory()->createStreamReaderFromMemory(mBytes.get(), static_cast<uint32_t>(mUsed), true);
  // Ownership moves to the reader only when one was made; otherwise mBytes still frees the bytes.
  if (reader) mBytes.release();
  return reader;
}

}  // namespace ORNEL
