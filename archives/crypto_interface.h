// The cipher interfaces: one byte-range transform and three kinds of key
// handling on top of it. The encrypted archive enciphers block content and
// "manifest.json" with RC4 and masks block headers with XOR; the RSA ciphers
// are offered to hosts.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_interface.h"

namespace ORNEL {

// Transforms length bytes from source into destination (which may be the
// source for the ciphers that keep the size) and returns the number of bytes
// that the transform produces.
class ICrypto : public IObject {
 public:
  virtual uint32_t encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) = 0;
  virtual uint32_t decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) = 0;
};

// RC4 under a key of any length. Every call starts at keystream position 0.
class IRC4Crypto : public ICrypto {
 public:
  virtual uint32_t getKeyLength() = 0;
  // The object's own copy of the key, valid until the next setKey; null when
  // no key is set.
  virtual const uint8_t* getKey() = 0;
  // A null key or a length of 0 is refused and keeps the previous key.
  virtual bool setKey(const uint8_t* key, uint32_t length) = 0;
};

// A one-byte mask applied to every byte.
class IXORCrypto : public ICrypto {
 public:
  // 0..255.
  virtual uint32_t getKey() = 0;
  // Keeps the low 8 bits of key.
  virtual bool setKey(uint32_t key) = 0;
};

// RSA with keys as text: "exponent-modulus" in signed decimal.
class IRSACrypto : public ICrypto {
 public:
  virtual bool generateKeys(uint32_t bits) = 0;
  virtual const std::string& getPublicKey() = 0;
  virtual bool setPublicKey(const std::string& key) = 0;
  virtual const std::string& getPrivateKey() = 0;
  virtual bool setPrivateKey(const std::string& key) = 0;
};

}  // namespace ORNEL
