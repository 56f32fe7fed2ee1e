// A byte buffer from the process-wide memory tracker that grows
// geometrically, for the large buffers of downloads.
#pragma once

#include <cstdint>

namespace ORNEL {

// Owns its block. Not thread-safe; not copyable. A wiped buffer, for plain
// content, overwrites every block it lets go of before the tracker frees
// it: when it grows into a bigger one and when it is released.
class TrackedBuffer {
 public:
  // The most it holds: the tracker counts sizes, header included, in 32 bits.
  static constexpr uint32_t kMaxBytes = 0xFFFFFF00;

  TrackedBuffer() = default;
  explicit TrackedBuffer(bool wiped) : mWiped(wiped) {}
  TrackedBuffer(const TrackedBuffer&) = delete;
  TrackedBuffer& operator=(const TrackedBuffer&) = delete;
  ~TrackedBuffer();

  uint8_t* data() { return mData; }
  const uint8_t* data() const { return mData; }
  uint32_t size() const { return mSize; }
  uint32_t capacity() const { return mCapacity; }

  // Room for at least capacity bytes, at least doubling the block when it
  // grows. False, keeping the block, when that is more than kMaxBytes or the
  // tracker has no memory.
  bool reserve(uint64_t capacity);
  // Appends length bytes; false, appending nothing, when they do not fit.
  bool append(const uint8_t* bytes, uint32_t length);
  // size, which must not be beyond the reserved room.
  void setSize(uint32_t size) { mSize = size; }
  // Forgets the bytes but keeps the block.
  void clear() { mSize = 0; }
  // Gives the block back.
  void release();
  // Exchanges the blocks of two buffers of the same kind.
  void swap(TrackedBuffer& other);

 private:
  // A bigger block of grown bytes holding what this one holds; null when
  // the tracker has none.
  void* moveTo(uint32_t grown);

  uint8_t* mData = nullptr;
  uint32_t mSize = 0;
  uint32_t mCapacity = 0;
  bool mWiped = false;
};

}  // namespace ORNEL
