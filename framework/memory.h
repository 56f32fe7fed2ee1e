// The process-wide memory tracker: blocks with a header that records their
// size and origin, linked into a list of live blocks.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "framework/link.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// The header in front of every tracked block; the caller's pointer is the
// first byte after it.
struct MemoryAllocation {
  static constexpr uint32_t cMagic = 0xFFEEDDCC;

  uint32_t magic;    // cMagic while the block is tracked, cleared on release
  uint32_t size;     // requested bytes
  uint32_t line;     // 0 = none
  const char* file;  // null = none; not copied
  MemoryAllocation* previous;
  MemoryAllocation* next;
};

// Counts the bytes requested through it (current and peak) and keeps every
// live block in a list that dump() reports. A plain class, not reference
// counted. getInstance() is the process-wide tracker: made on first use (the
// library's load hook may reach it before static objects exist) and kept
// until the library goes (framework/process_objects.h), so that blocks
// released by static destructors and during process exit still find it.
// Other instances serve tools and tests.
//
// Thread safety: allocate, reallocate, release, init and the size reads take
// the tracker's critical section, a leaf lock: nothing else is locked while
// it is held. dump takes no lock; run it only while no other thread uses the
// tracker.
class Memory {
 public:
  using AllocFunction = void* (*)(uint32_t size);
  using ReallocFunction = void* (*)(void* block, uint32_t size);
  // Gets the block and the byte count that was asked of the alloc or realloc
  // function for it (header included).
  using FreeFunction = void (*)(void* block, uint32_t size);
  using DumpCallback = void (*)(const char* text, void* userData);

  static Memory& getInstance();

  Memory();
  // Deletes the lock; frees no block.
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Replaces the three heap functions; null restores the platform heap for
  // that role. Call it before any block is made: a block is always released
  // through the free function installed at that moment.
  void init(AllocFunction allocFunction, ReallocFunction reallocFunction,
            FreeFunction freeFunction);

  uint32_t getCurAllocSize();
  uint32_t getPeakAllocSize();

  // Null when the heap gives nothing or when the header and size together
  // do not fit 32 bits.
  void* allocate(uint32_t size, const char* file, uint32_t line);
  // A null block allocates. Null on failure, leaving the old block tracked
  // and valid; a block this tracker does not hold is refused (null).
  void* reallocate(void* block, uint32_t size, const char* file, uint32_t line);
  // Null does nothing. A block that this tracker does not hold (foreign, or
  // already released) is refused and left alone.
  void release(void* block, const char* file, uint32_t line);

  // Reports every live block with a line, then the totals, one text per call
  // of callback. Builds its texts on the stack, without heap allocation.
  // Reads the list without the lock, so unchecked: run it only while no
  // other thread uses the tracker.
  void dump(DumpCallback callback, void* userData) NO_THREAD_SAFETY_ANALYSIS;

 private:
  bool isLive(MemoryAllocation* header) const REQUIRES(mLock);
  void* callAlloc(uint32_t size) REQUIRES(mLock);
  void* callRealloc(void* block, uint32_t size) REQUIRES(mLock);
  void callFree(void* block, uint32_t size) REQUIRES(mLock);

  void dumpAllocations(DumpCallback callback, const Link<MemoryAllocation>& allocations,
                       void* userData);
  void dumpAllocation(DumpCallback callback, const uint8_t* data,
                      const MemoryAllocation& allocation, void* userData);

  // The tracker's critical section.
  ThreadLock mLock;
  uint32_t mCurAllocSize GUARDED_BY(mLock) = 0;
  uint32_t mPeakAllocSize GUARDED_BY(mLock) = 0;
  Link<MemoryAllocation> mAllocations GUARDED_BY(mLock);
  AllocFunction mAllocFunction GUARDED_BY(mLock) = nullptr;
  ReallocFunction mReallocFunction GUARDED_BY(mLock) = nullptr;
  FreeFunction mFreeFunction GUARDED_BY(mLock) = nullptr;
  // The headers of the live blocks, so that a pointer is checked before any
  // byte in front of it is read.
  std::unordered_set<const MemoryAllocation*> mLive GUARDED_BY(mLock);
};

}  // namespace ORNEL
