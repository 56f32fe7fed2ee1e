// The C heap, on which module allocation and the allocators stand.
#pragma once

#include <cstdint>

namespace ORNEL {
namespace Platform {

void* heapAlloc(uint32_t size);
// Null when the heap gives nothing; the old block is then left untouched.
void* heapRealloc(void* block, uint32_t size);
void heapFree(void* block);

}  // namespace Platform
}  // namespace ORNEL
