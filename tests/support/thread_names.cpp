/*
 * Gets the calling thread's name from the system on Linux and from the framework's own record on
 * Windows.
 */
#include "support/thread_names.h"

#include <pthread.h>

#include "framework/platform/posix/any_platform.h"

namespace corekit_test {

std::string currentThreadName() {
#if defined(_WIN32)
  return ORNEL::anyPlatform::getCurrentThreadName();
#else
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
#endif
}

}  // namespace corekit_test
