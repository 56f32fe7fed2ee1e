// Textbook RSA over signed 64-bit numbers, with keys made from two primes.
// Made by the factory and owned through its references. encrypt and decrypt
// change no state, so one object may serve several threads at once; setting
// a key while another thread uses the object is not supported.
//
// Cipher text is a run of 64-bit little-endian words: the plain length, then
// one word per byte below 0x80, and a marker word (1..7) followed by the
// negated byte for every byte from 0x80. There is no padding and the modulus
// is small: this masks data, it does not keep it secret.
//
// What comes back: a word of 1..7 may be a byte 0x01..0x07 or a marker, and
// decrypt reads it as a marker exactly when a byte from 0x80 is still to come.
// So a plain text comes back whole unless a byte 0x01..0x07 stands anywhere
// before a byte of 0x80 or more (as in 05 80, or 01 41 FF); from that byte on
// it comes back wrong, with no error. NUL bytes always come back. The plain
// length must also stay below the modulus, which must exceed 128.
#pragma once

#include <cstdint>
#include <string>

#include "archives/crypto_interface.h"
#include "framework/object_template.h"

namespace ORNEL {

class RSA64Crypto : public TObject<IRSACrypto> {
 public:
  static constexpr int64_t cPublicExponent = 257;

  // Neither primality nor coprimality is checked; unusable primes give keys
  // that encipher everything to 0.
  RSA64Crypto(int64_t p, int64_t q);

  // The cipher text size (0 when it would not fit in 32 bits); nothing is
  // written when destination is null. The plain length must stay below the
  // modulus to come back.
  uint32_t encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;
  // With a null destination: the plain length recorded in the cipher text,
  // but never more than the words after it can hold (one byte each), so
  // forged or cut cipher text cannot ask for a buffer larger than length / 8;
  // 0 for fewer than 16 bytes. Otherwise writes at most that many bytes,
  // reads no word beyond length, and returns the bytes written: the recorded
  // length for cipher text that encrypt made.
  uint32_t decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) override;

  // Not supported: keys come from the primes given at construction.
  bool generateKeys(uint32_t bits) override;
  // The key texts made at construction; setting a key does not change them.
  const std::string& getPublicKey() override;
  // Both take "exponent-modulus" in signed decimal and return false, keeping
  // the key in use, for any other text.
  bool setPublicKey(const std::string& key) override;
  const std::string& getPrivateKey() override;
  bool setPrivateKey(const std::string& key) override;

  // base^exponent mod modulus; 0 for a negative base or exponent or a
  // modulus of 0 or less, 1 for an exponent of 0.
  static int64_t _modExp(int64_t base, int64_t exponent, int64_t modulus);
  // Greatest common divisor g of a and b with a * x + b * y == g.
  static int64_t _extEuclid(int64_t a, int64_t b, int64_t* x, int64_t* y);

 private:
  void genKeys(int64_t p, int64_t q);
  // Bytes of the words that follow the length word.
  static uint64_t _getEncryptedSize(const uint8_t* source, uint32_t length);
  // Requires: source holds at least 8 bytes.
  int64_t _getDecryptedSize(const uint8_t* source) const;
  static bool parseKeyText(const std::string& text, int64_t* exponent, int64_t* modulus);

  int64_t mPublicExponent = cPublicExponent;
  int64_t mPublicModulus = 0;
  std::string mPublicKey;
  int64_t mPrivateExponent = 0;
  int64_t mPrivateModulus = 0;
  std::string mPrivateKey;
};

}  // namespace ORNEL
