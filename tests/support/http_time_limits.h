// Shorter HTTP time limits for one scope: a test of a stalled transfer waits
// a fraction of a second for what a host waits 30 s for.
#pragma once

#include <chrono>
#include <cstdint>

#include "framework/platform/posix/any_platform.h"

namespace corekit_test {

class ShortHttpTimeLimits {
 public:
  ShortHttpTimeLimits(std::chrono::milliseconds connect, std::chrono::milliseconds idle)
      : mPrevious(ORNEL::anyPlatform::setHttpTimeLimits(
            {static_cast<uint32_t>(connect.count()), static_cast<uint32_t>(idle.count())})) {}
  ShortHttpTimeLimits(const ShortHttpTimeLimits&) = delete;
  ShortHttpTimeLimits& operator=(const ShortHttpTimeLimits&) = delete;
  ~ShortHttpTimeLimits() { ORNEL::anyPlatform::setHttpTimeLimits(mPrevious); }

 private:
  ORNEL::anyPlatform::HttpTimeLimits mPrevious;
};

}  // namespace corekit_test
