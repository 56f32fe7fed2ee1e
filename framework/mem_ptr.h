// Owner of a heap array together with its element count.
#pragma once

#include <cstdint>

namespace ORNEL {

// {size, data}: built with a size it allocates that many elements with array
// new; its destructor frees them with array delete. Not copyable.
template <class T>
struct MemPtr {
  uint32_t size = 0;
  T* data = nullptr;

  MemPtr() = default;
  explicit MemPtr(uint32_t count) : size(count), data(new T[count]) {}
  MemPtr(const MemPtr&) = delete;
  MemPtr& operator=(const MemPtr&) = delete;
  ~MemPtr() {
    size = 0;
    delete[] data;
  }
};

}  // namespace ORNEL
