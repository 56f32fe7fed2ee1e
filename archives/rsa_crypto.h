// A placeholder RSA cipher with no key: it enciphers nothing. Made by the
// factory and owned through its references; it has no state that changes, so
// any thread may use it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "archives/crypto_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

class RSACrypto : public TObject<IRSACrypto> {
 public:
  RSACrypto();
  ~RSACrypto() override;

  // Write nothing and return 0.
  uint32_t encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;
  uint32_t decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;

  bool generateKeys(uint32_t bits) override;
  // The shared empty string.
  const std::string& getPublicKey() override;
  bool setPublicKey(const std::string& key) override;
  const std::string& getPrivateKey() override;
  bool setPrivateKey(const std::string& key) override;

 private:
  struct Record {
    uint8_t reserved = 0;
  };

  void clearKeys();

  std::unique_ptr<Record> mRecord;
};

}  // namespace ORNEL
