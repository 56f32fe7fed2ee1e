// A standard-library allocator over a caller's fixed buffer, for text that
// must be built without touching the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace ORNEL {

// The bytes behind one or more StackAllocators: a caller's buffer (usually a
// stack array), handed out front to back. A block given back returns its bytes
// only when it is the most recent one; otherwise they stay used until the
// buffer goes away. Never touches the heap. Used by one thread at a time.
class StackBuffer {
 public:
  StackBuffer(void* data, size_t size) : mData(static_cast<char*>(data)), mSize(size) {}
  StackBuffer(const StackBuffer&) = delete;
  StackBuffer& operator=(const StackBuffer&) = delete;

  // Null when the rest of the buffer cannot hold bytes at that alignment.
  void* allocate(size_t bytes, size_t alignment) {
    uintptr_t top = reinterpret_cast<uintptr_t>(mData) + mUsed;
    size_t padding = (alignment - top % alignment) % alignment;
    if (padding > mSize - mUsed || bytes > mSize - mUsed - padding) return nullptr;
    char* block = mData + mUsed + padding;
    mUsed += padding + bytes;
    return block;
  }

  void deallocate(void* block, size_t bytes) {
    char* start = static_cast<char*>(block);
    if (start + bytes == top()) mUsed = static_cast<size_t>(start - mData);
  }

  char* top() const { return mData + mUsed; }
  size_t used() const { return mUsed; }
  size_t size() const { return mSize; }

 private:
  char* mData;
  size_t mSize;
  size_t mUsed = 0;
};

// Allocates from a StackBuffer. Copies share the buffer. A request that does
// not fit throws std::bad_alloc: there is no fallback to the heap, and nothing
// is ever written past the buffer.
template <class T>
class StackAllocator {
 public:
  using value_type = T;

  explicit StackAllocator(StackBuffer& buffer) noexcept : mBuffer(&buffer) {}
  template <class U>
  StackAllocator(const StackAllocator<U>& other) noexcept : mBuffer(other.buffer()) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = mBuffer->allocate(n * sizeof(T), alignof(T));
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }

  void deallocate(T* block, size_t n) noexcept { mBuffer->deallocate(block, n * sizeof(T)); }

  StackBuffer* buffer() const noexcept { return mBuffer; }

 private:
  StackBuffer* mBuffer;
};

template <class T, class U>
bool operator==(const StackAllocator<T>& a, const StackAllocator<U>& b) noexcept {
  return a.buffer() == b.buffer();
}

template <class T, class U>
bool operator!=(const StackAllocator<T>& a, const StackAllocator<U>& b) noexcept {
  return !(a == b);
}

}  // namespace ORNEL
