// The building blocks of the stream classes. Each template takes the class
// before it as its base, so one chain serves readers and writers alike:
//   TObject<I> -> TStream -> TStreamReader / TStreamWriter -> TFileStream / TMemStream.
// None of them takes a lock: a stream is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/little_endian.h"
#include "framework/object_interface.h"
#include "framework/platform/files.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// Seek offsets are a long (64 bits on Linux, 32 on Windows); anything beyond
// 2^40 lands outside every 32-bit block either way, and holding it there keeps
// the 64-bit position arithmetic from overflowing.
inline int64_t boundedSeekOffset(long offset) {
  constexpr int64_t kLimit = int64_t{1} << 40;
  return std::clamp<int64_t>(offset, -kLimit, kLimit);
}

// The root of every stream: no members and no behaviour of its own.
template <class Base>
class TStream : public Base {};

// The reader operations that are the same for every reader. They go through
// the stream's own getSize, getOffset, seek and readBuffer, so they stay
// consistent with whatever the stream overrides.
template <class Base>
class TStreamReader : public Base {
 public:
  uint32_t getRemainBytes() override {
    uint32_t size = this->getSize();
    uint32_t offset = this->getOffset();
    // A file position may lie past the end (or be unknown); nothing remains then.
    return offset >= size ? 0 : size - offset;
  }

  bool reachEnd() override { return this->getOffset() >= this->getSize(); }

  uint32_t peekBuffer(void* dst, uint32_t n) override {
    uint32_t position = this->getOffset();
    // Without a known position the read could not be undone.
    if (position == kStreamError) return kStreamError;
    uint32_t result = this->readBuffer(dst, n);
    this->seek(static_cast<long>(position), Begin);
    return result;
  }

  uint32_t peekBuffer(void* dst, uint32_t n, uint32_t offset) override {
    uint32_t position = this->getOffset();
    if (position == kStreamError) return kStreamError;
    uint32_t result = kStreamError;
    if (this->seek(static_cast<long>(offset), Begin) != kStreamError) {
      result = this->readBuffer(dst, n);
    }
    this->seek(static_cast<long>(position), Begin);
    return result;
  }

  uint32_t readString(std::string& out) override {
    uint8_t prefix[4] = {0, 0, 0, 0};
    uint32_t headRead = this->readBuffer(prefix, 4);
    if (headRead == kStreamError) {
      out.clear();
      return kStreamError;
    }
    // A short prefix fills the length from its low end; the rest stays 0.
    uint32_t length = decodeLittleEndian32(prefix);
    // The length comes from the stream: never reserve more than is left to
    // read. The read below stops at the end anyway, so the result is the same.
    uint32_t wanted = std::min(length, this->getRemainBytes());
    std::string text(wanted, '\0');
    uint32_t bodyRead = this->readBuffer(wanted > 0 ? &text[0] : nullptr, wanted);
    if (bodyRead == kStreamError) {
      out.clear();
      return kStreamError;
    }
    text.resize(bodyRead);
    out.swap(text);
    return headRead + bodyRead;
  }
};

// The writer operations that are the same for every writer.
template <class Base>
class TStreamWriter : public Base {
 public:
  bool flush() override { return true; }

  uint32_t writeString(const std::string& s) override {
    uint32_t length = static_cast<uint32_t>(s.size());
    uint8_t prefix[4];
    encodeLittleEndian32(prefix, length);
    uint32_t headWritten = this->writeBuffer(prefix, 4);
    // Text after a missing length would no longer be framed.
    if (headWritten != 4) return headWritten;
    uint32_t bodyWritten = this->writeBuffer(s.data(), length);
    if (bodyWritten == kStreamError) return kStreamError;
    return headWritten + bodyWritten;
  }
};

// A stream over one platform file handle, which it closes when destroyed.
// The handle stays null until the derived class's init opens the file.
template <class Base>
class TFileStream : public Base {
 public:
  TFileStream() = default;
  ~TFileStream() override {
    if (mFile) Platform::closeFile(mFile);
  }

  uint32_t getOffset() override { return Platform::seekFilePointer(mFile, 0, Current); }

  // The platform's rules: End counts forward from the end, an unknown origin
  // counts from the beginning, and a position past the end is allowed.
  uint32_t seek(long offset, SeekFlag origin) override {
    return Platform::seekFilePointer(mFile, offset, origin);
  }

  uint32_t getSize() override { return Platform::getFileSize(mFile); }

 protected:
  void* mFile = nullptr;
  std::string mPath;
};

// Frees a block of blockSize bytes that did not come from an array
// allocation (one of the memory tracker's, say).
using MemBlockFree = void (*)(uint8_t* block, size_t blockSize);

// A stream over one contiguous block of memory [mBegin, mBegin + mSize) with
// the position at mCursor. With mOwns the block is freed when the stream is
// destroyed, by array delete or by the free function it came with;
// otherwise it is left to whoever holds it.
template <class Base>
class TMemStream : public Base {
 public:
  TMemStream(uint8_t* data, uint32_t size, bool owns)
      : mBegin(data), mCursor(data), mSize(size), mOwns(owns) {}
  // Owns a block of blockSize bytes (at least size) that freeBlock frees.
  TMemStream(uint8_t* data, uint32_t size, MemBlockFree freeBlock, size_t blockSize)
      : mBegin(data),
        mCursor(data),
        mSize(size),
        mOwns(true),
        mFreeBlock(freeBlock),
        mBlockSize(blockSize) {}
  ~TMemStream() override {
    if (!mOwns) return;
    if (mFreeBlock != nullptr) {
      mFreeBlock(mBegin, mBlockSize);
    } else {
      delete[] mBegin;
    }
  }

  uint8_t* getBuffer() override { return mBegin; }
  uint32_t getOffset() override { return static_cast<uint32_t>(mCursor - mBegin); }
  uint32_t getSize() override { return mSize; }

  // Held inside [0, size]. End counts back from the end; an unknown origin
  // leaves the position where it is.
  uint32_t seek(long offset, SeekFlag origin) override {
    int64_t delta = boundedSeekOffset(offset);
    int64_t target;
    switch (origin) {
      case Begin:
        target = delta;
        break;
      case Current:
        target = static_cast<int64_t>(position()) + delta;
        break;
      case End:
        target = static_cast<int64_t>(mSize) - delta;
        break;
      default:
        return position();
    }
    target = std::clamp<int64_t>(target, 0, mSize);
    mCursor = mBegin + target;
    return static_cast<uint32_t>(target);
  }

 protected:
  uint32_t position() const { return static_cast<uint32_t>(mCursor - mBegin); }

  uint8_t* mBegin;
  uint8_t* mCursor;
  uint32_t mSize;
  bool mOwns;
  // Null: an owned block came from an array allocation.
  MemBlockFree mFreeBlock = nullptr;
  size_t mBlockSize = 0;
};

}  // namespace ORNEL
