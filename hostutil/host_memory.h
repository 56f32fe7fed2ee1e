// Memory of the host utility library. Every block the library makes comes
// from the host's _malloc and goes back through _free, so a host that
// replaces the pair sees all of it. HostBuffer owns one such block for the
// length of a call; a buffer that held decrypted bytes overwrites them before
// it frees them. Not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostutil/hostutil_visibility.h"

namespace hostutil {

// The largest block _malloc can be asked for (its size is an int).
constexpr int64_t kMaxBlockSize = INT32_MAX;

// Overwrites size bytes with the byte 3 in a way the compiler keeps, even
// right before the block is freed.
HOSTUTIL_LOCAL void scrub(void* data, size_t size);

// A new block of size bytes from _malloc, zeroed; null for a size outside
// [1, kMaxBlockSize] or when _malloc fails.
HOSTUTIL_LOCAL char* allocateZeroed(int64_t size);

// A new text from _malloc holding the length bytes at text and a terminator.
HOSTUTIL_LOCAL char* newText(const char* text, int64_t length);

// Scrubs a text up to its terminator, then _frees it; null is ignored.
HOSTUTIL_LOCAL void freeSecretText(char* text);

class HostBuffer {
 public:
  enum class Contents { Plain, Secret };

  HostBuffer() = default;
  // Takes over block (size bytes, from _malloc).
  HostBuffer(void* block, int64_t size, Contents contents);
  HostBuffer(HostBuffer&& other) noexcept;
  HostBuffer(const HostBuffer&) = delete;
  HostBuffer& operator=(const HostBuffer&) = delete;
  HostBuffer& operator=(HostBuffer&&) = delete;
  ~HostBuffer();

  // A zeroed block of size bytes; empty (null) when allocateZeroed fails.
  static HostBuffer zeroed(int64_t size, Contents contents);

  char* data() const { return mData; }
  unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(mData); }
  int64_t size() const { return mSize; }
  explicit operator bool() const { return mData != nullptr; }

  // Hands the block to the caller, who frees it.
  char* release();

 private:
  char* mData = nullptr;
  int64_t mSize = 0;
  Contents mContents = Contents::Plain;
};

}  // namespace hostutil
