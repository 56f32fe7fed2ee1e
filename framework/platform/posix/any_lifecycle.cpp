#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace anyPlatform {

void init() {}

// The request manager stays for the requests its users still hold; only its
// thread ends, so that the process can end while a transfer is stalled.
void finalize(bool waitForThreads) {
  stopHttpRequests(waitForThreads);
}

}  // namespace anyPlatform
}  // namespace ORNEL
