/*
 * Keeps its own copy of the RC4 key and runs RC4 from keystream position 0 on every call,
 * encrypting and decrypting alike through process. process first asks the shared RC4KeystreamCache
 * to XOR in the key's keystream. Only when that fails does it build a fresh OpenSSL schedule on
 * the stack and wipe it afterwards. The key bytes are cleansed whenever they are replaced and when
 * the object goes.
 */
#include "archives/rc4_crypto.h"

#include <openssl/crypto.h>
#include <openssl/rc4.h>

#include <algorithm>

#include "archives/rc4_keystream_cache.h"

namespace ORNEL {

RC4Crypto::RC4Crypto(const uint8_t* key, uint32_t length) {
  setKey(key, length);
}

RC4Crypto::~RC4Crypto() {
  wipeKey();
}

uint32_t RC4Crypto::encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return process(destination, source, length);
}

uint32_t RC4Crypto::decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return process(destination, source, length);
}

uint32_t RC4Crypto::getKeyLength() {
  return static_cast<uint32_t>(mKey.size());
}

const uint8_t* RC4Crypto::getKey() {
  return mKey.empty() ? nullptr : mKey.data();
}

bool RC4Crypto::setKey(const uint8_t* key, uint32_t length) {
  if (key == nullptr || length == 0) return false;
  // The copy is made before the old key is wiped, so a key pointer taken from this object's own
  // getKey is still read whole.
  std::vector<uint8_t> copy(key, key + length);
  wipeKey();
  mKey.swap(copy);
  return true;
}

uint32_t RC4Crypto::process(uint8_t* destination, const uint8_t* source, uint32_t length) const {
  // Refusing to run keyless keeps plain bytes from passing for cipher text.
  if (mKey.empty()) return 0;
  // With null buffers or no bytes nothing is written, yet length is reported as processed.
  if (destination == nullptr || source == nullptr || length == 0) return length;
  const uint32_t keyBytes = std::min(static_cast<uint32_t>(mKey.size()), kScheduleKeyBytes);
  // Every call starts at keystream position 0: the key's keystream, made
  // once, does for all of them.
  if (RC4KeystreamCache::instance().apply(mKey.data(), keyBytes, destination, source, length)) {
    return length;
  }
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(keyBytes), mKey.data());
  RC4(&schedule, length, source, destination);
  OPENSSL_cleanse(&schedule, sizeof(schedule));
  return length;
}

void RC4Crypto::wipeKey() {
  if (!mKey.empty()) OPENSSL_cleanse(mKey.data(), mKey.size());
  mKey.clear();
}

}  // namespace ORNEL
