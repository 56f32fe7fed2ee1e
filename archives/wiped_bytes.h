// Work buffers for plain content (a contract, say) that is overwritten
// before its memory is freed. WipedBytes takes its memory from the
// process-wide memory tracker, whose free function sees every block as it
// goes; a WipedArray comes from new[], for an owning memory stream to free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/tracked_allocator.h"

namespace ORNEL {

// Overwrites count bytes in a way the compiler keeps; nothing for null or 0.
void wipeBytes(uint8_t* bytes, size_t count);

// Frees a block of size bytes from new[], wiping them first.
struct WipedArrayDelete {
  size_t size = 0;
  void operator()(uint8_t* bytes) const;
};
// A block from new[] for plain bytes that an owning memory stream takes over
// at the end (release; the stream frees it with delete[]): until then it is
// wiped and freed whenever it goes, on every way out.
using WipedArray = std::unique_ptr<uint8_t[], WipedArrayDelete>;
// size zero bytes; null when they cannot be had.
WipedArray makeWipedArray(size_t size);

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
