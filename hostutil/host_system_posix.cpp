// The POSIX bodies of the host utility library's per-system calls.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "hostutil/host_system.h"

namespace hostutil {

void* heapAllocate(size_t size) {
  return std::malloc(size);
}

void heapFree(void* block) {
  std::free(block);
}

void removeRegularFile(const char* path) {
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) std::filesystem::remove(path, error);
}

}  // namespace hostutil
