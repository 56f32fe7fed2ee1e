/*
 * Hands out the library's blocks: allocateZeroed bounds the size by _malloc's int parameter and
 * zeroes the block, newText builds terminated copies on it, and scrub overwrites bytes before
 * freeSecretText or a Secret HostBuffer returns them to _free. Moving a HostBuffer or calling
 * release empties it, so one owner frees each block.
 */
#include "hostutil/host_memory.h"

#include <cstring>

#include "hostutil/corekit_hostutil.h"

namespace hostutil {

namespace {
// The filler of mixString, used for every scrub.
constexpr unsigned char kScrubByte = 3;
}  // namespace

void scrub(void* data, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = kScrubByte;
}

char* allocateZeroed(int64_t size) {
  // Checked before the int cast below, so a size of 2^32 + 8 is refused instead of wrapping to 8.
  if (size <= 0 || size > kMaxBlockSize) return nullptr;
  char* block = static_cast<char*>(_malloc(static_cast<int>(size)));
  if (block) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

char* newText(const char* text, int64_t length) {
  // A negative length makes length + 1 at most 0, which allocateZeroed refuses; a length of 0
  // gives a one-byte empty text.
  char* copy = allocateZeroed(length + 1);
  if (copy && length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  return copy;
}

void freeSecretText(char* text) {
  if (!text) return;
  scrub(text, std::strlen(text));
  _free(text);
}

HostBuffer::HostBuffer(void* block, int64_t size, Contents contents)
    : mData(static_cast<char*>(block)), mSize(block ? size : 0), mContents(contents) {}

HostBuffer::HostBuffer(HostBuffer&& other) noexcept
    : mData(other.mData), mSize(other.mSize), mContents(other.mContents) {
  other.mData = nullptr;
  other.mSize = 0;
}

HostBuffer::~HostBuffer() {
  if (!mData) return;
  if (mContents == Contents::Secret) scrub(mData, static_cast<size_t>(mSize));
  _free(mData);
}

HostBuffer HostBuffer::zeroed(int64_t size, Contents contents) {
  return HostBuffer(allocateZeroed(size), size, contents);
}

char* HostBuffer::release() {
  char* data = mData;
  mData = nullptr;
  mSize = 0;
  return data;
}

}  // namespace hostutil
