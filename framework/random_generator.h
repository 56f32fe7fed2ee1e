// A 32-bit Mersenne Twister with the seed it was last given.
#pragma once

#include <cstdint>
#include <random>

namespace ORNEL {

// The generator behind the framework's random numbers. Any conforming MT19937
// given the same seed yields the same sequence. An instance has no lock: one
// thread at a time draws from it (the process-wide one is guarded by Math).
class RandomGenerator {
 public:
  // Seeds with seed; 0 asks for a seed from the system's random device (the
  // clock when there is none), which getRandomSeed then reports.
  explicit RandomGenerator(uint32_t seed = 0);
  ~RandomGenerator();

  // Re-seeds with exactly this seed, 0 included.
  void setRandomSeed(uint32_t seed);
  uint32_t getRandomSeed() const { return mSeed; }

  // The engine's next raw output.
  uint32_t nextUint();
  // In [0, n], both ends included; n = 0 does not draw.
  uint32_t nextUint(uint32_t n);
  // Between a and b in either order, both ends included; a = b does not draw.
  uint32_t nextUint(uint32_t a, uint32_t b);
  // One of 10001 evenly spaced values from the lower bound to the upper one,
  // both included; equal bounds, or a NaN, give a without drawing.
  float nextFloat(float a, float b);
  double nextDouble(double a, double b);

 private:
  uint32_t mSeed;
  std::mt19937 mEngine;
};

}  // namespace ORNEL
