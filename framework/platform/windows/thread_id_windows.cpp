#include <windows.h>

#include "framework/platform/threads.h"

namespace ORNEL {
namespace Platform {

// The system's id, not pthread_self: every thread of the host passes through
// the entry point and may call an export, and winpthreads answers
// pthread_self on a thread it did not start by making a record for it that
// is never freed. The system's id costs nothing and is never 0.
uint64_t getCurrentThreadId() {
  return GetCurrentThreadId();
}

}  // namespace Platform
}  // namespace ORNEL
