#include "framework/fast_random.h"

namespace ORNEL {

namespace {

inline uint64_t rotateLeft(uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

inline void storeLittleEndian(uint8_t* out, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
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
  const uint64_t result = rotateLeft(mState[1] * 5, 7) * 9;
  const uint64_t t = mState[1] << 17;
  mState[2] ^= mState[0];
  mState[3] ^= mState[1];
  mState[1] ^= mState[2];
  mState[0] ^= mState[3];
  mState[2] ^= t;
  mState[3] = rotateLeft(mState[3], 45);
  return result;
}

void FastRandom::fill(uint8_t* buffer, size_t length) {
  while (length >= 8) {
    storeLittleEndian(buffer, next(), 8);
    buffer += 8;
    length -= 8;
  }
  if (length != 0) storeLittleEndian(buffer, next(), length);
}

}  // namespace ORNEL
