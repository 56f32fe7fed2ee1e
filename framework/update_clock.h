// The milliseconds between passes of an update loop.
#pragma once

#include <cstdint>
#include <optional>

namespace ORNEL {

// Fed the time of each pass, it gives the milliseconds since the previous
// pass: 0 for the first pass, for a pass within the same millisecond, and for
// a time earlier than the previous one (a clock that stepped back: the clock
// starts again from there instead of giving a wrapped difference). A gap too
// long for 32 bits gives the largest 32-bit value. One thread at a time.
class UpdateClock {
 public:
  uint32_t elapsed(uint64_t nowMs) {
    const uint64_t last = mLastMs.value_or(nowMs);
    mLastMs = nowMs;
    if (nowMs <= last) return 0;
    const uint64_t delta = nowMs - last;
    return delta > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(delta);
  }

 private:
  std::optional<uint64_t> mLastMs;
};

}  // namespace ORNEL
