// A fast generator of random bytes for bulk filler, not for keys.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ORNEL {

// xoshiro256**: 256 bits of state, 64 bits per step, a period of 2^256 - 1.
// It fills the bytes of fake blocks and block filler, where one locked draw
// of the process-wide twister per byte would cost far more than the rest of
// packing. A plain value with no lock: each stream is used by one call at a
// time (Math seeds it from the process-wide generator). The same seed gives
// the same bytes on every system.
class FastRandom {
 public:
  static constexpr size_t kSeedWords = 8;

  // Unseeded: seed() must come first.
  constexpr FastRandom() = default;

  // Takes the state from 256 bits, first word lowest. The one state the
  // generator cannot leave, all zero, is replaced by a fixed one.
  void seed(const uint32_t (&words)[kSeedWords]);
  uint64_t next();
  // Fills buffer with the bytes of the next steps, each step's 64 bits
  // least significant byte first; a step's bytes left over are dropped.
  void fill(uint8_t* buffer, size_t length);

 private:
  uint64_t mState[4] = {0, 0, 0, 0};
};

}  // namespace ORNEL
