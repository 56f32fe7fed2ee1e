// A one-byte XOR mask, used for the headers of encrypted blocks. Made by the
// factory and owned through its references. encrypt and decrypt change no
// state, so one object may serve several threads at once; setting the key
// while another thread uses it is not supported.
#pragma once

#include <cstdint>

#include "archives/crypto_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

class XORCrypto : public TObject<IXORCrypto> {
 public:
  explicit XORCrypto(uint32_t key);

  // The same operation both ways; the result is always length.
  uint32_t encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;
  uint32_t decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;

  uint32_t getKey() override;
  bool setKey(uint32_t key) override;

 private:
  uint32_t processBuffer(uint8_t* destination, const uint8_t* source, uint32_t length) const;

  uint32_t mKey = 0;  // always 0..255
};

}  // namespace ORNEL
