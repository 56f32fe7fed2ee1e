/*
 * Gives the calling thread's identifier as the portable tier reports it.
 */
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/threads.h"

namespace ORNEL {
namespace Platform {

uint64_t getCurrentThreadId() {
  return anyPlatform::getCurrentThreadId();
}

}  // namespace Platform
}  // namespace ORNEL
