/*
 * Every method here does nothing but return a fixed result: encrypt and decrypt give 0 without
 * writing, generateKeys and both setters return false, and both getters return emptyString().
 */
#include "archives/rsa_crypto.h"

#include "framework/platform/empty_string.h"

namespace ORNEL {

RSACrypto::RSACrypto() : mRecord(new Record()) {}

RSACrypto::~RSACrypto() = default;

uint32_t RSACrypto::encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return 0;
}

uint32_t RSACrypto::decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return 0;
}

bool RSACrypto::generateKeys(uint32_t bits) {
  // clearKeys has an empty body, so this call changes nothing.
  clearKeys();
  return false;
}

const std::string& RSACrypto::getPublicKey() {
  return emptyString();
}

bool RSACrypto::setPublicKey(const std::string& key) {
  return false;
}

const std::string& RSACrypto::getPrivateKey() {
  return emptyString();
}

bool RSACrypto::setPrivateKey(const std::string& key) {
  return false;
}

void RSACrypto::clearKeys() {}

}  // namespace ORNEL
