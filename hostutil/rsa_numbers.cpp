// The number functions behind the word-array cipher: Euclid, modular
// exponentiation, key generation, word counts and the C library's random
// numbers. Arithmetic on values a host passes in wraps instead of
// overflowing, and products of residues are taken in 128 bits.
#include <cstdlib>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/key_record.h"
#include "hostutil/word_cipher.h"

namespace {

__extension__ typedef unsigned __int128 uint128;

// Truncating division and remainder, defined for the one pair (INT64_MIN,
// -1) whose quotient does not fit.
int64_t quotient(int64_t b, int64_t a) {
  return a == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(b)) : b / a;
}

int64_t remainder(int64_t b, int64_t a) {
  return a == -1 ? 0 : b % a;
}

int64_t wrappingSubtractProduct(int64_t r, int64_t s, int64_t q) {
  return static_cast<int64_t>(static_cast<uint64_t>(r) -
                              static_cast<uint64_t>(s) * static_cast<uint64_t>(q));
}

// a * b mod m for residues a and b of m > 0.
int64_t multiplyMod(int64_t a, int64_t b, int64_t m) {
  return static_cast<int64_t>(static_cast<uint128>(a) * static_cast<uint128>(b) %
                              static_cast<uint128>(m));
}

}  // namespace

extern "C" {

int64_t gcd(int64_t a, int64_t b) {
  while (a != 0) {
    const int64_t r = remainder(b, a);
    b = a;
    a = r;
  }
  return b;
}

int64_t ExtEuclid(int64_t a, int64_t b) {
  int64_t r = 1;
  int64_t s = 0;
  while (a != 0) {
    const int64_t q = quotient(b, a);
    const int64_t next = wrappingSubtractProduct(r, s, q);
    r = s;
    s = next;
    const int64_t m = remainder(b, a);
    b = a;
    a = m;
  }
  return r;
}

int64_t rsa_modExp(int64_t b, int64_t e, int64_t m) {
  if (b < 0 || e < 0 || m <= 0) {
    __exit(1);
    return -1;
  }
  if (e == 0) return 1;
  b %= m;
  int64_t result = 1;
  for (; e > 0; e >>= 1) {
    if (e & 1) result = multiplyMod(result, b, m);
    b = multiplyMod(b, b, m);
  }
  return result;
}

void rsaGenKeys(int p, int q, int64_t* publicKey, int64_t* privateKey) {
  if (!hostutil::isUsableKeyPrimes(p, q)) return;
  const int64_t n = static_cast<int64_t>(p) * q;
  const int64_t phi = static_cast<int64_t>(p - 1) * (q - 1);
  int64_t d = ExtEuclid(phi, hostutil::kPublicExponent);
  while (d < 0) d += phi;
  publicKey[0] = n;
  publicKey[1] = hostutil::kPublicExponent;
  privateKey[0] = n;
  privateKey[1] = d;
}

int rsaGetEncryptSize(const char* text, int length) {
  const int64_t count = hostutil::wordCount(text, length);
  return count > INT32_MAX ? -1 : static_cast<int>(count);
}

int __random() {
  return std::rand();
}

int getRandomValue() {
  return std::rand();
}

int randomUint(int lo, int hi) {
  const int64_t range = static_cast<int64_t>(hi) - lo + 1;
  if (range <= 0) return lo;
  return static_cast<int>(lo + std::rand() % range);
}

}  // extern "C"
