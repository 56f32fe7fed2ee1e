// Allocator objects: sources of memory blocks that count what they hand out.
#pragma once

#include <cstdint>

#include "framework/object_interface.h"

namespace ORNEL {

// A source of memory blocks made by the factory. An allocator has no lock:
// one thread at a time uses it.
class IAllocator : public IObject {
 public:
  // Bytes handed out and not yet given back, each request counted as raised.
  virtual uint32_t getAllocSize() = 0;
  // The multiple to which every request is raised (4 to start with); 0 is
  // refused and leaves the multiple as it was.
  virtual void setAlignedSize(uint32_t size) = 0;
  virtual uint32_t getAlignedSize() = 0;
  // Null for 0 bytes, for a request that cannot be raised within 32 bits and
  // when the allocator has no room.
  virtual void* alloc(uint32_t size) = 0;
  // Takes only pointers that alloc of the same allocator returned; null does
  // nothing.
  virtual void dealloc(void* block) = 0;
};

}  // namespace ORNEL
