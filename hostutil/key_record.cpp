/*
 * Keeps the single key record. useKeyPrimes makes the zeroed record on demand, records the primes
 * and generates the key pair into it, and currentKeyPair reads the pair back. init and freeGlobal
 * reset everything, and freeGlobal scrubs the record's texts before freeing them.
 */
#include "hostutil/key_record.h"

#include "generated/hostutil_primes.h"
#include "hostutil/corekit_hostutil.h"
#include "hostutil/host_memory.h"

// Because the defaults pass at compile time, init's call of useKeyPrimes can fail only when the
// record cannot be allocated.
static_assert(hostutil::isUsableKeyPrimes(hostutil::cDefaultPrimes[0], hostutil::cDefaultPrimes[1]),
              "the default primes must make a usable key pair");

GlobalData* __global__ = nullptr;
// Set before any init, so a keyed call that comes first restores the
// default key pair afterwards.
int32_t gPrimes[2] = {hostutil::cDefaultPrimes[0], hostutil::cDefaultPrimes[1]};

namespace hostutil {

namespace {

GlobalData* newRecord() {
  return reinterpret_cast<GlobalData*>(allocateZeroed(sizeof(GlobalData)));
}

}  // namespace

bool useKeyPrimes(int32_t p, int32_t q) {
  // The primes are checked before the record is made, and gPrimes is written only after it exists,
  // so a false result leaves both untouched.
  if (!isUsableKeyPrimes(p, q)) return false;
  if (!__global__) __global__ = newRecord();
  if (!__global__) return false;
  gPrimes[0] = p;
  gPrimes[1] = q;
  rsaGenKeys(p, q, __global__->publicKey, __global__->privateKey);
  return true;
}

bool currentKeyPair(KeyPair* keys) {
  // A record from allocateZeroed holds modulus 0 until a key pair is generated into it.
  if (!__global__ || __global__->publicKey[0] <= 0) return false;
  keys->n = __global__->publicKey[0];
  keys->e = __global__->publicKey[1];
  keys->d = __global__->privateKey[1];
  return true;
}

void freePlugins(PluginInfo* plugins, int32_t count) {
  if (!plugins) return;
  for (int32_t i = 0; i < count; ++i) {
    freeSecretText(plugins[i].name);
    freeSecretText(plugins[i].version);
    freeSecretText(plugins[i].desc);
  }
  _free(plugins);
}

}  // namespace hostutil

extern "C" {

void init(const char* name, int size) {
  freeGlobal();
  gPrimes[0] = hostutil::cDefaultPrimes[0];
  gPrimes[1] = hostutil::cDefaultPrimes[1];
  hostutil::useKeyPrimes(gPrimes[0], gPrimes[1]);
}

void initKeys(int p, int q) {
  hostutil::useKeyPrimes(p, q);
}

void freeGlobal() {
  if (!__global__) return;
  hostutil::freeSecretText(__global__->id);
  hostutil::freePlugins(__global__->plugins, __global__->pluginCount);
  _free(__global__);
  __global__ = nullptr;
}

}  // extern "C"
