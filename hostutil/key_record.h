// The process-wide key record of the host utility library: the key pair of
// the word-array cipher and the attribute record (identifier and plug-in
// list). Made by init or initKeys, freed by freeGlobal; unguarded, so one
// thread uses it at a time.
#pragma once

#include <cstdint>

#include "hostutil/hostutil_visibility.h"

// One entry of the plug-in list; every text is owned by the record.
struct PluginInfo {
  char* name;
  char* version;
  char* desc;
};

struct GlobalData {
  char* id;               // owned; null until the first attribute load
  int32_t pluginCount;    // entries of plugins
  PluginInfo* plugins;    // owned; null when empty
  int64_t publicKey[2];   // {n, e}
  int64_t privateKey[2];  // {n, d}
};

// The record, or null before init or initKeys and after freeGlobal.
extern HOSTUTIL_LOCAL GlobalData* __global__;
// The primes of the current key pair; the defaults until a key pair of other
// primes is made.
extern HOSTUTIL_LOCAL int32_t gPrimes[2];

namespace hostutil {

constexpr int64_t kPublicExponent = 257;

// The largest value a word enciphers besides a text's word count: a byte
// below 0x80 gives at most 127, a marker at most 7, and a byte with the high
// bit set gives its negation, at most 128. (Each text checks its own count
// against the modulus.)
constexpr int64_t kLargestWordValue = 128;

// Primes whose key pair the cipher can use: each above 1, a modulus above
// every value a word carries, and a private exponent that exists (257 is
// prime, so it has an inverse unless it divides (p - 1) * (q - 1)). Products
// of residues are taken in 128 bits, so no pair of ints overflows.
constexpr bool isUsableKeyPrimes(int64_t p, int64_t q) {
  return p > 1 && q > 1 && p * q > kLargestWordValue && (p - 1) * (q - 1) % kPublicExponent != 0;
}

// initKeys, telling whether the primes were taken: false (nothing changed)
// when they are refused or the record cannot be made.
HOSTUTIL_LOCAL bool useKeyPrimes(int32_t p, int32_t q);

// The modulus and the exponents of the current key pair; false without one.
struct KeyPair {
  int64_t n;
  int64_t e;
  int64_t d;
};
HOSTUTIL_LOCAL bool currentKeyPair(KeyPair* keys);

// Frees count entries of a plug-in list with their texts (overwritten
// first), then the list; null is ignored.
HOSTUTIL_LOCAL void freePlugins(PluginInfo* plugins, int32_t count);

}  // namespace hostutil
