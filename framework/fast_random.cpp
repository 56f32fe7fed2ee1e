#include "framework/fast_random.h"

#include <cstring>

namespace ORNEL {

namespace {

inline uint64_t rotateLeft(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

inline void storeLittleEndian(uint8_t* out, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Eight bytes at once where the processor stores words little-endian.
inline void storeWord(uint8_t* out, uint64_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, &value, 8);
#else
  storeLittleEndian(out, value, 8);
#endif
}

// One step of the generator: advances the state and gives the next word.
inline uint64_t step(uint64_t& s0, uint64_t& s1, uint64_t& s2, uint64_t& s3) {
  const uint64_t result = rotateLeft(s1 * 5, 7) * 9;
  const uint64_t t = s1 << 17;
  s2 ^= s0;
  s3 ^= s1;
  s1 ^= s2;
  s0 ^= s3;
  s2 ^= t;
  s3 = rotateLeft(s3, 45);
  return result;
}

}  // namespace

void FastRandom::seed(const uint32_t (&words)[kSeedWords]) {
  uint64_t any = 0;
  for (size_t i = 0; i < 4; ++i) {
    mState[i] = uint64_t{words[2 * i]} | uint64_t{words[2 * i + 1]} << 32;
    any |= mState[i];
  }
  if (any == 0) mState[0] = 1;
}

uint64_t FastRandom::next() {
  return step(mState[0], mState[1], mState[2], mState[3]);
}

void FastRandom::fill(uint8_t* buffer, size_t length) {
  // The state stays in registers for the whole run.
  uint64_t s0 = mState[0];
  uint64_t s1 = mState[1];
  uint64_t s2 = mState[2];
  uint64_t s3 = mState[3];
  for (; length >= 8; buffer += 8, length -= 8) storeWord(buffer, step(s0, s1, s2, s3));
  if (length != 0) storeLittleEndian(buffer, step(s0, s1, s2, s3), length);
  mState[0] = s0;
  mState[1] = s1;
  mState[2] = s2;
  mState[3] = s3;
}

}  // namespace ORNEL
