// A standard-library allocator over the process-wide memory tracker: the
// blocks of a container that uses it are counted by the tracker and freed
// through its free function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "framework/memory.h"

namespace ORNEL {

// Stateless: every instance allocates from Memory::getInstance(), so all of
// them compare equal. Throws std::bad_alloc when the tracker gives nothing,
// as std::allocator does. A tracked block starts right after its header,
// so it is aligned as the header is.
template <class T>
class TrackedAllocator {
 public:
  static_assert(alignof(T) <= alignof(MemoryAllocation), "a tracked block is not aligned for T");
  using value_type = T;

  TrackedAllocator() = default;
  template <class U>
  TrackedAllocator(const TrackedAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > UINT32_MAX / sizeof(T)) throw std::bad_alloc();
    void* block = Memory::getInstance().allocate(static_cast<uint32_t>(count * sizeof(T)), __FILE__,
                                                 __LINE__);
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t) noexcept {
    Memory::getInstance().release(block, __FILE__, __LINE__);
  }

  template <class U>
  bool operator==(const TrackedAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const TrackedAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace ORNEL
