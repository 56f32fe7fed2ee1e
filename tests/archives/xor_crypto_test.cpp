/*
 * Checks that XORCrypto keeps only the low byte of its key, both from the constructor and from
 * setKey. Each byte is XORed with that key byte in both directions, also in place. A null buffer
 * or a zero count writes nothing while the call still reports the count it was given.
 */
#include "archives/xor_crypto.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/ref_ptr.h"

namespace {

using ORNEL::RefPtr;
using ORNEL::XORCrypto;
using Bytes = std::vector<uint8_t>;

// The constructor's reference plus the RefPtr's make two, so dropping one leaves the object to go
// with the returned pointer.
RefPtr<XORCrypto> makeCrypto(uint32_t key) {
  RefPtr<XORCrypto> crypto(new XORCrypto(key));
  crypto->release();  // the holder keeps the only reference
  return crypto;
}

TEST(XORCryptoTest, KeepsOnlyTheLowByteOfTheKey) {
  const struct {
    uint32_t set;
    uint32_t kept;
  } cases[] = {{0, 0}, {0x5A, 0x5A}, {0xFF, 0xFF}, {0x1FF, 0xFF}, {0x100, 0}, {0xDEADBEEF, 0xEF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(makeCrypto(c.set)->getKey(), c.kept);
    auto crypto = makeCrypto(7);
    // setKey on an existing object truncates the same way and reports success for every value
    // here.
    EXPECT_TRUE(crypto->setKey(c.set));
    EXPECT_EQ(crypto->getKey(), c.kept);
  }
}

TEST(XORCryptoTest, MasksEveryByteWithTheKeyBothWays) {
  auto crypto = makeCrypto(0x1A5);  // mask 0xA5
  const Bytes plain = {0x00, 0xA5, 0xFF, 0x5A, 0x01};
  // Each byte is XORed with 0xA5: 0x00 becomes 0xA5, 0xA5 becomes 0x00, 0xFF becomes 0x5A and 0x01
  // becomes 0xA4. Decrypting applies the same XOR and gives back the input.
  const Bytes expected = {0xA5, 0x00, 0x5A, 0xFF, 0xA4};

  Bytes cipher(plain.size());
  EXPECT_EQ(crypto->encrypt(cipher.data(), plain.data(), 5), 5u);
  EXPECT_EQ(cipher, expected);

  Bytes back(plain.size());
  EXPECT_EQ(crypto->decrypt(back.data(), cipher.data(), 5), 5u);
  EXPECT_EQ(back, plain);

  // In place, and a key of 0 leaves bytes as they are.
  EXPECT_EQ(crypto->encrypt(back.data(), back.data(), 5), 5u);
  EXPECT_EQ(back, expected);
  Bytes same = plain;
  // Key 0x100 keeps the low byte 0, and XOR with 0 changes nothing.
  EXPECT_EQ(makeCrypto(0x100)->encrypt(same.data(), same.data(), 5), 5u);
  EXPECT_EQ(same, plain);
}

TEST(XORCryptoTest, WritesNothingForANullBufferOrNoBytes) {
  auto crypto = makeCrypto(0x5A);
  const Bytes plain = {1, 2, 3};
  EXPECT_EQ(crypto->encrypt(nullptr, plain.data(), 3), 3u);
  EXPECT_EQ(crypto->decrypt(nullptr, plain.data(), 3), 3u);

  Bytes untouched(3, 0xEE);
  EXPECT_EQ(crypto->encrypt(untouched.data(), plain.data(), 0), 0u);
  // A null source with a real destination leaves the 0xEE bytes untouched, yet the call still
  // returns 3.
  EXPECT_EQ(crypto->encrypt(untouched.data(), nullptr, 3), 3u);
  EXPECT_EQ(untouched, Bytes(3, 0xEE));
}

}  // namespace
