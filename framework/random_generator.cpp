#include "framework/random_generator.h"

#include <cmath>
#include <ctime>

namespace ORNEL {
namespace {

// A seed nobody can guess from the time the process ran. The clock stands in
// only where the system has no random device.
uint32_t freshSeed() {
  try {
    std::random_device device;
    return static_cast<uint32_t>(device());
  } catch (...) {
    return static_cast<uint32_t>(time(nullptr));
  }
}

// lower + (upper - lower) * t, for lower < upper. When both bounds are finite
// but their distance overflows (e.g. the full float range), the distance is
// taken in halves so that the result stays finite; every other span keeps the
// plain formula bit for bit.
template <class T>
T between(T lower, T upper, T t) {
  T span = upper - lower;
  if (std::isinf(span) && std::isfinite(lower) && std::isfinite(upper)) {
    T half = (upper * T(0.5) - lower * T(0.5)) * t;
    return lower + half + half;
  }
  return lower + span * t;
}

}  // namespace

RandomGenerator::RandomGenerator(uint32_t seed) : mSeed(0) {
  setRandomSeed(seed != 0 ? seed : freshSeed());
}

RandomGenerator::~RandomGenerator() {}

void RandomGenerator::setRandomSeed(uint32_t seed) {
  mSeed = seed;
  mEngine.seed(seed);
}

uint32_t RandomGenerator::nextUint() {
  return static_cast<uint32_t>(mEngine());
}

uint32_t RandomGenerator::nextUint(uint32_t n) {
  if (n == 0) return 0;
  if (n == 0xFFFFFFFFu) return nextUint();
  return nextUint() % (n + 1);
}

uint32_t RandomGenerator::nextUint(uint32_t a, uint32_t b) {
  if (a < b) return a + nextUint(b - a);
  if (b < a) return b + nextUint(a - b);
  return a;
}

float RandomGenerator::nextFloat(float a, float b) {
  if (!(a < b) && !(b < a)) return a;
  float t = static_cast<float>(nextUint(10000)) * 0.0001f;
  return a < b ? between(a, b, t) : between(b, a, t);
}

double RandomGenerator::nextDouble(double a, double b) {
  if (!(a < b) && !(b < a)) return a;
  double t = static_cast<double>(nextUint(10000)) * 0.0001;
  return a < b ? between(a, b, t) : between(b, a, t);
}

}  // namespace ORNEL
