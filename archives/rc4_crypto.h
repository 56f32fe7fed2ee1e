// RC4 over OpenSSL with a key copy of its own. Made by the factory and owned
// through its references. Every call starts at keystream position 0, so it
// XORs with the key's keystream from the process-wide RC4KeystreamCache (or,
// when that cannot be had, builds the key schedule afresh on the caller's
// stack). One object may serve several threads at once; setting the key
// while another thread enciphers is not supported.
#pragma once

#include <cstdint>
#include <vector>

#include "archives/crypto_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

class RC4Crypto : public TObject<IRC4Crypto> {
 public:
  // A null key or a length of 0 leaves the object without a key.
  RC4Crypto(const uint8_t* key, uint32_t length);
  ~RC4Crypto() override;

  // The same operation both ways. Without a key nothing is written and the
  // result is 0; otherwise the result is length.
  uint32_t encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;
  uint32_t decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;

  uint32_t getKeyLength() override;
  const uint8_t* getKey() override;
  bool setKey(const uint8_t* key, uint32_t length) override;

 private:
  uint32_t process(uint8_t* destination, const uint8_t* source, uint32_t length) const;
  void wipeKey();

  std::vector<uint8_t> mKey;
};

}  // namespace ORNEL
