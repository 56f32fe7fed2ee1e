/*
 * XORs every byte with the low byte of the key; encrypt and decrypt are the same code, so applying
 * it twice gives the bytes back.
 */
#include "archives/xor_crypto.h"

namespace ORNEL {

XORCrypto::XORCrypto(uint32_t key) {
  setKey(key);
}

uint32_t XORCrypto::encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return processBuffer(destination, source, length);
}

uint32_t XORCrypto::decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return processBuffer(destination, source, length);
}

uint32_t XORCrypto::getKey() {
  return mKey;
}

bool XORCrypto::setKey(uint32_t key) {
  // Only the low byte is kept: a key of 0x1234 masks with 0x34.
  mKey = key & 0xFF;
  return true;
}

uint32_t XORCrypto::processBuffer(uint8_t* destination, const uint8_t* source,
                                  uint32_t length) const {
  // A null buffer is left alone, yet length is still reported.
  if (destination == nullptr || source == nullptr) return length;
  const uint8_t mask = static_cast<uint8_t>(mKey);
  for (uint32_t i = 0; i < length; ++i) destination[i] = source[i] ^ mask;
  return length;
}

}  // namespace ORNEL
