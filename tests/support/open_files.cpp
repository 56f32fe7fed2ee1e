#include "support/open_files.h"

#include <filesystem>
#include <iterator>
#include <system_error>

namespace corekit_test {

long openFileCount() {
#if defined(_WIN32)
  // Under Wine, /proc is the Linux process's, whose descriptors Wine opens
  // and closes on its own, and the handle count of the process reads 0.
  return -1;
#else
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return -1;
  return std::distance(it, std::filesystem::directory_iterator());
#endif
}

}  // namespace corekit_test
