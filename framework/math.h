// Process-wide random numbers, UUID text, float comparison, bit helpers and
// rounding to a multiple.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {

// A class of static functions and constants. The random functions draw from one
// process-wide RandomGenerator, made on first use (it may be reached before the
// library's static objects exist) and kept until the library goes
// (framework/process_objects.h); each draw holds a leaf lock, so any thread may
// draw. Bulk random bytes come from fast streams seeded from that generator,
// each filled by one call at a time, which take no lock per byte; UUIDs come
// from one random device shared under a lock of its own.
class Math {
 public:
  static const float cEpsilon;
  static const uint32_t cMinULong;
  static const uint32_t cMaxULong;
  // The signed 32-bit bounds, also where long is 64 bits wide.
  static const long cMinLong;
  static const long cMaxLong;
  static const float cMinFloat;
  static const float cMaxFloat;
  static const float cE;
  static const float c2Pi;
  static const float cPi;
  static const float cOne;
  static const float cZero;

  // Start-up and shutdown steps; they make and free nothing.
  static void init();
  static void finalize();

  // A random version-4 UUID in lower-case hexadecimal: 36 characters, or 32
  // without the dashes.
  static std::string generateUUID(bool withoutDashes);

  // |a - b| <= epsilon; false whenever a NaN takes part.
  static bool equals(float a, float b, float epsilon);
  static float radToDeg(float radians);
  static float degToRad(float degrees);

  static uint32_t getBitsSet(uint32_t x);
  static uint32_t reverseBits(uint32_t x);
  // Index of the highest set bit; 0 for both 1 and 0.
  static uint32_t getLastBitSet(uint32_t x);
  // Rounds up to a multiple, modulo 2^32. A multiple of 0 leaves value as is.
  static uint32_t ceil(uint32_t value, uint32_t multiple);
  // Rounds down to a multiple. A multiple of 0 leaves value as is.
  static uint32_t floor(uint32_t value, uint32_t multiple);

  // Re-seeding makes the draws that follow reproducible for a single thread.
  static void setRandomSeed(uint32_t seed);
  static uint32_t getRandomSeed();
  // A raw 32-bit draw.
  static uint32_t random();
  // In [0, n], both ends included.
  static uint32_t random(uint32_t n);
  // Fills buffer with random bytes from a stream (FastRandom) that no other
  // call fills from meanwhile. A stream takes its seed from eight raw draws
  // of the process-wide generator when it is first used and when it is first
  // used after a setRandomSeed; a thread that calls alone gets the same
  // stream each time, so after a seeding its draws and bytes come out the
  // same on every run. A null buffer or a length of 0 draws nothing.
  static void randomBytes(uint8_t* buffer, uint32_t length);
  // Between a and b in either order, both ends included. Defined for
  // unsigned char, unsigned int, long long (the low 32 bits of each bound,
  // so the result lies in [0, 4294967295]), float and double.
  template <class T>
  static T random(T a, T b);
};

template <>
unsigned char Math::random<unsigned char>(unsigned char a, unsigned char b);
template <>
unsigned int Math::random<unsigned int>(unsigned int a, unsigned int b);
template <>
long long Math::random<long long>(long long a, long long b);
template <>
float Math::random<float>(float a, float b);
template <>
double Math::random<double>(double a, double b);

}  // namespace ORNEL
