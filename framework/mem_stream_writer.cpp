#include "framework/mem_stream_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "framework/entry_points.h"

namespace ORNEL {

namespace {

uint32_t growStepFor(uint32_t initialSize) {
  return initialSize <= 8191 ? 4096 : initialSize / 2;
}

}  // namespace

MemStreamWriter::MemStreamWriter(uint8_t* data, uint32_t size, bool owns)
    : TMemStream(data, size, owns), mGrowStep(growStepFor(size)) {}

MemStreamWriter::MemStreamWriter(uint32_t size, bool owns)
    : TMemStream(new uint8_t[std::max<uint32_t>(size, 1)](), size, owns),
      mGrowStep(growStepFor(size)),
      mAllocated(true) {}

MemStreamWriter::~MemStreamWriter() {
  // An owned block is freed by TMemStream.
  if (!mOwns && mAllocated && !mHandedOut) delete[] mBegin;
}

uint8_t* MemStreamWriter::getBuffer() {
  mHandedOut = true;
  return mBegin;
}

uint32_t MemStreamWriter::seek(long offset, SeekFlag origin) {
  int64_t delta = boundedSeekOffset(offset);
  uint64_t current = position();
  uint64_t oldSize = mSize;
  switch (origin) {
    case Begin:
      if (delta > 0 && static_cast<uint64_t>(delta) > oldSize) {
        if (!resizeChecked(static_cast<uint64_t>(delta))) return position();
        mCursor = mBegin + mSize;
        return mSize;
      }
      break;
    case Current:
      if (delta > 0 && current + static_cast<uint64_t>(delta) > oldSize) {
        if (!resizeChecked(current + static_cast<uint64_t>(delta))) return position();
        mCursor = mBegin + mSize;
        return mSize;
      }
      break;
    case End:
      // Grows by offset and leaves the position at the old end, with the new
      // bytes after it.
      if (delta > 0) {
        if (!resizeChecked(oldSize + static_cast<uint64_t>(delta))) return position();
        mCursor = mBegin + oldSize;
        return static_cast<uint32_t>(oldSize);
      }
      break;
    default:
      break;
  }
  return TMemStream::seek(offset, origin);
}

uint32_t MemStreamWriter::removeBuffer(uint32_t unused, uint32_t count) {
  if (count == 0 || count > mSize || !mOwns) return 0;
  uint32_t removed = std::min(count, position());
  // The tail keeps its former bytes; the size does not change.
  std::memmove(mBegin, mBegin + removed, mSize - removed);
  mCursor -= removed;
  return count;
}

bool MemStreamWriter::setCurOffsetAsEndPos() {
  if (!mOwns) return false;
  uint32_t end = position();
  if (end == 0 || end == kStreamError) return false;
  uint8_t* block = new (std::nothrow) uint8_t[end];
  if (block == nullptr) {
    logger()->outputString(Error, "Memory stream cannot allocate {0} bytes", end);
    return false;
  }
  std::memcpy(block, mBegin, end);
  replaceBlock(block, end, 0);
  return true;
}

uint32_t MemStreamWriter::writeBuffer(const void* data, uint32_t n) {
  if (data == nullptr || n == 0) return 0;
  const uint8_t* source = static_cast<const uint8_t*>(data);
  if (mSize - position() < n) {
    // The source may lie in the block itself (a caller writing back what
    // getBuffer() showed), and growing frees that block: the new block holds
    // the same bytes at the same offsets, so read them there.
    const uintptr_t at = reinterpret_cast<uintptr_t>(source);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(mBegin);
    const bool inBlock = at >= begin && at - begin < mSize;
    const uint32_t sourceOffset = inBlock ? static_cast<uint32_t>(at - begin) : 0;
    if (!grow(n)) return 0;
    if (inBlock) source = mBegin + sourceOffset;
  }
  // Source and destination overlap when the caller writes the block onto itself.
  std::memmove(mCursor, source, n);
  mCursor += n;
  return n;
}

bool MemStreamWriter::grow(uint32_t n) {
  if (mSize - position() >= n) return true;
  return resizeChecked(static_cast<uint64_t>(mSize) + std::max(n, mGrowStep));
}

bool MemStreamWriter::resize(uint32_t newSize) {
  uint8_t* block = new (std::nothrow) uint8_t[std::max<uint32_t>(newSize, 1)];
  if (block == nullptr) {
    logger()->outputString(Error, "Memory stream cannot allocate {0} bytes", newSize);
    return false;
  }
  uint32_t kept = std::min(mSize, newSize);
  std::memcpy(block, mBegin, kept);
  // Added bytes may never be written (a gap left by a seek): never hand out
  // stale heap contents.
  std::memset(block + kept, 0, newSize - kept);
  replaceBlock(block, newSize, std::min(position(), newSize));
  return true;
}

bool MemStreamWriter::resizeChecked(uint64_t newSize) {
  if (newSize > UINT32_MAX) {
    logger()->outputString(Error, "Memory stream cannot grow to {0} bytes", newSize);
    return false;
  }
  return resize(static_cast<uint32_t>(newSize));
}

void MemStreamWriter::replaceBlock(uint8_t* block, uint32_t size, uint32_t offset) {
  // A block the caller lent without ownership is the caller's for good.
  if (mOwns || mAllocated) delete[] mBegin;
  mBegin = block;
  mCursor = block + offset;
  mSize = size;
  mAllocated = true;
  mHandedOut = false;
}

}  // namespace ORNEL
