#include "archives/rsa_crypto.h"

#include "framework/platform/empty_string.h"

namespace ORNEL {

namespace {

// The shared empty string exists only between the platform's start-up and
// shutdown; outside that window the key getters still need an empty text.
const std::string& emptyKey() {
  static const std::string* const fallback = new std::string();
  return sEmptyString != nullptr ? *sEmptyString : *fallback;
}

}  // namespace

RSACrypto::RSACrypto() : mRecord(new Record()) {}

RSACrypto::~RSACrypto() = default;

uint32_t RSACrypto::encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return 0;
}

uint32_t RSACrypto::decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  return 0;
}

bool RSACrypto::generateKeys(uint32_t bits) {
  clearKeys();
  return false;
}

const std::string& RSACrypto::getPublicKey() {
  return emptyKey();
}

bool RSACrypto::setPublicKey(const std::string& key) {
  return false;
}

const std::string& RSACrypto::getPrivateKey() {
  return emptyKey();
}

bool RSACrypto::setPrivateKey(const std::string& key) {
  return false;
}

void RSACrypto::clearKeys() {}

}  // namespace ORNEL
