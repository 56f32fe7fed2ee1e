// Buffers for plain content (a resource, a contract) that is overwritten
// before its memory is freed. Both take their memory from the process-wide
// memory tracker, whose free function sees every block as it goes.
//
// The rule they keep: plain content is wiped before its memory is freed, on
// every path, failures included. Every reader that deciphers content or a
// contract holds the plain bytes in one of these (or in a TrackedBuffer made
// to wipe, tracked_buffer.h), from the first plain byte until a memory
// reader takes them over with readerOverWipedArray, which wipes them when it
// goes; a copy handed to a host callback is wiped as soon as the callback
// returns. None is left in a plain vector or a block of new[], whose free
// no one sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"
#include "framework/tracked_allocator.h"

namespace ORNEL {

// Overwrites count bytes in a way the compiler keeps; nothing for null or 0.
void wipeBytes(uint8_t* bytes, size_t count);

// Wipes a block of size bytes of the memory tracker, then frees it.
void freeWipedBlock(uint8_t* bytes, size_t size);
struct WipedArrayDelete {
  size_t size = 0;
  void operator()(uint8_t* bytes) const { freeWipedBlock(bytes, size); }
};
// A block of the memory tracker for plain bytes that a memory reader may
// take over at the end (readerOverWipedArray): until then it is wiped and
// freed whenever it goes, on every way out, and the reader wipes it too.
using WipedArray = std::unique_ptr<uint8_t[], WipedArrayDelete>;
// size zero bytes; null when they cannot be had (the tracker counts sizes in
// 32 bits).
WipedArray makeWipedArray(size_t size);
// An owning reader over the first size bytes of bytes, unmasked through the
// XOR key when one is given; it takes the block over and wipes it whole
// before freeing it. Null, leaving the block in bytes, when none can be made.
PassRefPtr<IStreamReader> readerOverWipedArray(WipedArray& bytes, uint32_t size,
                                               std::optional<uint32_t> xorKey = std::nullopt);

// Bytes in a buffer that is wiped before it is freed, whenever that is: when
// it goes away, shrinks to nothing or moves to a bigger block. Owns its
// bytes; not thread-safe; movable, not copyable.
class WipedBytes {
 public:
  WipedBytes() = default;
  // size zero bytes.
  explicit WipedBytes(size_t size) : mBytes(size) {}
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  WipedBytes(WipedBytes&& other) noexcept : mBytes(std::move(other.mBytes)) {}
  ~WipedBytes() { wipe(); }

  // size zero bytes; what was held is wiped.
  void resize(size_t size);
  // At least size bytes, keeping the bytes held; the block it leaves is
  // wiped.
  void grow(size_t size);
  // Wipes the bytes and holds none.
  void wipe();

  bool empty() const { return mBytes.empty(); }
  size_t size() const { return mBytes.size(); }
  uint8_t* data() { return mBytes.data(); }
  const uint8_t* data() const { return mBytes.data(); }

 private:
  using Bytes = std::vector<uint8_t, TrackedAllocator<uint8_t>>;

  Bytes mBytes;
};

}  // namespace ORNEL
