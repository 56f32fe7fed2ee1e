/*
 * Grows a byte block taken from the process-wide memory tracker. reserve picks the new size, and
 * moveTo gets the bigger block: by reallocation, or for a wiped buffer by allocating, copying,
 * wiping and freeing. append grows only through reserve, and release gives the block back.
 */
#include "archives/tracked_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archives/wiped_bytes.h"
#include "framework/memory.h"

namespace ORNEL {

TrackedBuffer::~TrackedBuffer() {
  release();
}

bool TrackedBuffer::reserve(uint64_t capacity) {
  if (capacity <= mCapacity) return true;
  if (capacity > kMaxBytes) return false;
  // At least doubling: with a capacity of 100, asking for 150 grows to 200 and asking for 300
  // gives 300; the cap to kMaxBytes keeps the casts to 32 bits exact.
  const uint64_t grown =
      std::min<uint64_t>(std::max<uint64_t>(capacity, uint64_t{mCapacity} * 2), kMaxBytes);
  void* block = moveTo(static_cast<uint32_t>(grown));
  if (block == nullptr) return false;
  mData = static_cast<uint8_t*>(block);
  mCapacity = static_cast<uint32_t>(grown);
  return true;
}

bool TrackedBuffer::append(const uint8_t* bytes, uint32_t length) {
  if (length == 0) return true;
  // Added in 64 bits, so a size near kMaxBytes plus length cannot wrap below the check in reserve.
  if (!reserve(uint64_t{mSize} + length)) return false;
  std::memcpy(mData + mSize, bytes, length);
  mSize += length;
  return true;
}

void* TrackedBuffer::moveTo(uint32_t grown) {
  Memory& memory = Memory::getInstance();
  if (!mWiped) return memory.reallocate(mData, grown, __FILE__, __LINE__);
  // A reallocation would free the old block as it is.
  void* block = memory.allocate(grown, __FILE__, __LINE__);
  if (block != nullptr && mData != nullptr) {
    std::memcpy(block, mData, mCapacity);
    wipeBytes(mData, mCapacity);
    memory.release(mData, __FILE__, __LINE__);
  }
  return block;
}

void TrackedBuffer::release() {
  if (mWiped) wipeBytes(mData, mCapacity);
  if (mData != nullptr) Memory::getInstance().release(mData, __FILE__, __LINE__);
  mData = nullptr;
  mSize = 0;
  mCapacity = 0;
}

void TrackedBuffer::swap(TrackedBuffer& other) {
  std::swap(mData, other.mData);
  std::swap(mSize, other.mSize);
  std::swap(mCapacity, other.mCapacity);
}

}  // namespace ORNEL
