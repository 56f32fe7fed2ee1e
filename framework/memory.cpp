#include "framework/memory.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "framework/entry_points.h"
#include "framework/math.h"
#include "framework/platform/heap.h"
#include "framework/process_objects.h"
#include "framework/stack_allocator.h"

namespace ORNEL {
namespace {

const uint32_t kHeaderSize = sizeof(MemoryAllocation);
// The largest request whose header and size, raised to a multiple of 4, still
// fit 32 bits.
const uint32_t kMaxRequest = 0xFFFFFFFFu - kHeaderSize - 3;

// Stack storage of one block's text and of the closing line.
const size_t kBlockTextSize = 8 * 1024;
const size_t kClosingTextSize = 1024;
// Room kept in a block's text for everything but the file name: the size,
// line and address with their fixed words.
const size_t kBlockTextFixed = 64;

using StackString = std::basic_string<char, std::char_traits<char>, StackAllocator<char>>;

uint32_t blockTotal(uint32_t size) {
  return Math::ceil(kHeaderSize + size, 4);
}

MemoryAllocation* headerOf(void* block) {
  return reinterpret_cast<MemoryAllocation*>(reinterpret_cast<uintptr_t>(block) - kHeaderSize);
}

void* blockOf(MemoryAllocation* header) {
  return header + 1;
}

uint64_t addressOf(const void* block) {
  return reinterpret_cast<uintptr_t>(block);
}

}  // namespace

Memory& Memory::getInstance() {
  static std::atomic<Memory*> instance{nullptr};
  return madeOnFirstUse(instance);
}

Memory::Memory() = default;

Memory::~Memory() = default;

void Memory::init(AllocFunction allocFunction, ReallocFunction reallocFunction,
                  FreeFunction freeFunction) {
  ThreadLock::Guard guard(mLock);
  mAllocFunction = allocFunction;
  mReallocFunction = reallocFunction;
  mFreeFunction = freeFunction;
}

uint32_t Memory::getCurAllocSize() {
  ThreadLock::Guard guard(mLock);
  return mCurAllocSize;
}

uint32_t Memory::getPeakAllocSize() {
  ThreadLock::Guard guard(mLock);
  return mPeakAllocSize;
}

void* Memory::allocate(uint32_t size, const char* file, uint32_t line) {
  if (size > kMaxRequest) {
    logger()->outputString(Error, "Memory allocation of {0} bytes refused: too large", size);
    return nullptr;
  }
  uint32_t total = blockTotal(size);

  ThreadLock::Guard guard(mLock);
  void* raw = callAlloc(total);
  if (!raw) return nullptr;
  MemoryAllocation* header = static_cast<MemoryAllocation*>(raw);
  try {
    mLive.insert(header);
  } catch (const std::bad_alloc&) {
    callFree(raw, total);
    return nullptr;
  }

  mCurAllocSize += size;
  mPeakAllocSize = std::max(mPeakAllocSize, mCurAllocSize);
  header->magic = MemoryAllocation::cMagic;
  header->size = size;
  header->line = line;
  header->file = file;
  mAllocations.pushBack(header);
  return blockOf(header);
}

void* Memory::reallocate(void* block, uint32_t size, const char* file, uint32_t line) {
  if (!block) return allocate(size, file, line);
  if (size > kMaxRequest) {
    logger()->outputString(Error, "Memory reallocation to {0} bytes refused: too large", size);
    return nullptr;
  }

  bool live;
  void* result = nullptr;
  {
    ThreadLock::Guard guard(mLock);
    MemoryAllocation* header = headerOf(block);
    live = isLive(header);
    if (live) {
      if (header->size == size) return block;
      // The new header is put back into the set through the extracted node,
      // so once the block has moved nothing can fail; reserving first keeps
      // that re-insertion from growing the table.
      try {
        mLive.reserve(mLive.size() + 1);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      MemoryAllocation* previous = header->previous;
      MemoryAllocation* next = header->next;
      uint32_t oldSize = header->size;
      auto node = mLive.extract(header);
      mAllocations.remove(header);

      void* raw = callRealloc(header, blockTotal(size));
      if (!raw) {
        // The old block is still valid: it goes back where it was.
        mAllocations.insertBetween(header, previous, next);
        mLive.insert(std::move(node));
        return nullptr;
      }

      MemoryAllocation* moved = static_cast<MemoryAllocation*>(raw);
      node.value() = moved;
      mLive.insert(std::move(node));
      moved->magic = MemoryAllocation::cMagic;
      moved->size = size;
      moved->line = line;
      moved->file = file;
      mAllocations.pushBack(moved);
      mCurAllocSize += size - oldSize;
      if (size > oldSize) mPeakAllocSize = std::max(mPeakAllocSize, mCurAllocSize);
      result = blockOf(moved);
    }
  }
  if (!live) {
    logger()->outputString(Error, "Memory reallocation of untracked block 0x{0:016X} refused",
                           addressOf(block));
  }
  return result;
}

void Memory::release(void* block, const char* file, uint32_t line) {
  if (!block) return;
  {
    ThreadLock::Guard guard(mLock);
    MemoryAllocation* header = headerOf(block);
    if (isLive(header)) {
      mLive.erase(header);
      mCurAllocSize -= header->size;
      mAllocations.remove(header);
      // A stale pointer to this block must never pass the check again.
      header->magic = 0;
      callFree(header, blockTotal(header->size));
      return;
    }
  }
  logger()->outputString(Error, "Memory release of untracked block 0x{0:016X} ignored",
                         addressOf(block));
}

bool Memory::isLive(MemoryAllocation* header) const {
  return mLive.count(header) != 0 && header->magic == MemoryAllocation::cMagic;
}

void* Memory::callAlloc(uint32_t size) {
  return mAllocFunction ? mAllocFunction(size) : Platform::heapAlloc(size);
}

void* Memory::callRealloc(void* block, uint32_t size) {
  return mReallocFunction ? mReallocFunction(block, size) : Platform::heapRealloc(block, size);
}

void Memory::callFree(void* block, uint32_t size) {
  if (mFreeFunction) {
    mFreeFunction(block, size);
  } else {
    Platform::heapFree(block);
  }
}

void Memory::dump(DumpCallback callback, void* userData) {
  if (!callback) return;
  callback("-------------------- Dump Memory Blocks --------------------\n\n", userData);
  dumpAllocations(callback, mAllocations, userData);

  char storage[kClosingTextSize];
  StackBuffer buffer(storage, sizeof(storage));
  try {
    StackString text{StackAllocator<char>(buffer)};
    text.reserve(sizeof(storage) - 1);
    fmt::format_to(std::back_inserter(text),
                   "========== Memory Blocks Found (Total {0} Bytes in {1} Time(s)) ==========\n",
                   mCurAllocSize, mAllocations.count);
    callback(text.c_str(), userData);
  } catch (const std::bad_alloc&) {
    // Cannot happen with two numbers in 1 KB; the line is dropped rather than
    // written past the buffer.
  }
}

void Memory::dumpAllocations(DumpCallback callback, const Link<MemoryAllocation>& allocations,
                             void* userData) {
  for (const MemoryAllocation* it = allocations.first; it; it = it->next) {
    if (it->line == 0) continue;
    dumpAllocation(callback, reinterpret_cast<const uint8_t*>(it + 1), *it, userData);
  }
}

void Memory::dumpAllocation(DumpCallback callback, const uint8_t* data,
                            const MemoryAllocation& allocation, void* userData) {
  char storage[kBlockTextSize];
  StackBuffer buffer(storage, sizeof(storage));
  try {
    // One block of the whole buffer, so the text never regrows; a file name
    // too long for it is cut to the room that is left.
    StackString text{StackAllocator<char>(buffer)};
    text.reserve(sizeof(storage) - 1);
    auto out = std::back_inserter(text);
    fmt::format_to(out, "Memory Block : {0}\n", allocation.size);
    if (allocation.file) {
      size_t room = sizeof(storage) - 1 - kBlockTextFixed;
      size_t length = 0;
      while (length < room && allocation.file[length] != '\0') ++length;
      fmt::string_view file(allocation.file, length);
      fmt::format_to(out, "\t{0}({1})\n", file, allocation.line);
    }
    fmt::format_to(out, "0x{0:016X}\n\n", addressOf(data));
    callback(text.c_str(), userData);
  } catch (const std::bad_alloc&) {
    // Not reached: the fixed words and the cut file name fit the buffer.
  }
}

}  // namespace ORNEL
