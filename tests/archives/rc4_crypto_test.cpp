/*
 * Checks RC4Crypto against published-style vectors and against referenceRC4, a separate RC4 built
 * here. Each test gets a cipher from makeCrypto, whose RefPtr ends up holding the only reference,
 * then compares encrypt and decrypt output byte for byte. The tests pin down these behaviours:
 * every encrypt call starts the keystream from its beginning, and the key is copied. A refused
 * setKey keeps the old key. A null source or destination writes nothing but still returns the
 * length. A zero-length key makes every call return zero. One object gives identical output on
 * several threads.
 */
#include "archives/rc4_crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/ref_ptr.h"
#include "support/encrypted_archives.h"
#include "support/streams.h"

namespace {

using ORNEL::RC4Crypto;
using ORNEL::RefPtr;
using Bytes = std::vector<uint8_t>;
using corekit_test::resourceKey;
using corekit_test::toHex;

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A plain RC4 written from the algorithm, to check the OpenSSL-backed cipher
// against something independent of it.
Bytes referenceRC4(const Bytes& key, const Bytes& input) {
  // Key schedule: the key is read cyclically through i % key.size(), so key must be non-empty.
  // With "Key" (3 bytes), i = 4 reads key[1].
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + key[i % key.size()]) & 255;
    std::swap(s[i], s[j]);
  }
  Bytes output(input.size());
  // Keystream generation. The & 255 masks keep the size_t indices i and j inside the 256-entry
  // table even though they are wider than a byte.
  for (size_t n = 0, i = 0, j = 0; n < input.size(); ++n) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    output[n] = input[n] ^ s[(s[i] + s[j]) & 255];
  }
  return output;
}

RefPtr<RC4Crypto> makeCrypto(const Bytes& key) {
  RefPtr<RC4Crypto> crypto(new RC4Crypto(key.data(), static_cast<uint32_t>(key.size())));
  crypto->release();  // the holder keeps the only reference
  return crypto;
}

Bytes encryptWith(RC4Crypto* crypto, const Bytes& input) {
  Bytes output(input.size());
  // encrypt returns the number of bytes it processed, which must equal the whole input here.
  EXPECT_EQ(crypto->encrypt(output.data(), input.data(), static_cast<uint32_t>(input.size())),
            input.size());
  return output;
}

struct Vector {
  Bytes key;
  std::string plain;
  std::string cipherHex;
};

TEST(RC4CryptoTest, KnownVectorsBothWays) {
  const std::vector<Vector> vectors = {
      {bytesOf("Key"), "Plaintext", "bbf316e8d940af0ad3"},
      {bytesOf("Secret"), "Attack at dawn", "4543cb48deea40ac797757fb1333"},
      {resourceKey(), "abc", "5c3d90"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.plain);
    // The same object both enciphers and deciphers, because RC4 decryption is the same XOR with
    // the same keystream.
    auto crypto = makeCrypto(v.key);
    const Bytes plain = bytesOf(v.plain);
    const Bytes cipher = encryptWith(crypto.get(), plain);
    EXPECT_EQ(toHex(cipher), v.cipherHex);

    Bytes back(cipher.size());
    EXPECT_EQ(crypto->decrypt(back.data(), cipher.data(), static_cast<uint32_t>(cipher.size())),
              cipher.size());
    EXPECT_EQ(back, plain);
  }
}

TEST(RC4CryptoTest, EveryCallStartsTheKeystreamAfresh) {
  auto crypto = makeCrypto(resourceKey());
  const Bytes plain = bytesOf("abc");
  Bytes split(3);
  // Two calls of 2 and 1 bytes. The first yields 5c3d, as in the single-call vector. The second
  // also starts from keystream byte 0, so 'c' becomes 5e rather than 90.
  EXPECT_EQ(crypto->encrypt(split.data(), plain.data(), 2), 2u);
  EXPECT_EQ(crypto->encrypt(split.data() + 2, plain.data() + 2, 1), 1u);
  EXPECT_EQ(toHex(split), "5c3d5e");

  // The third byte is enciphered as if it stood alone, not as in one call.
  EXPECT_EQ(split[2], encryptWith(crypto.get(), bytesOf("c"))[0]);
  EXPECT_NE(split[2], encryptWith(crypto.get(), plain)[2]);
}

TEST(RC4CryptoTest, MatchesReferenceForKeyLengthsAndLongInput) {
  Bytes input(5000);
  // The index is truncated to a byte, so the 5000-byte input repeats every 256 bytes with a varied
  // pattern.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 31 + 7);
  // 300 bytes: longer than the key schedule reads.
  for (size_t keyLength : {1u, 5u, 16u, 255u, 256u, 300u}) {
    SCOPED_TRACE(keyLength);
    Bytes key(keyLength);
    // Mixing keyLength into every byte makes the keys of each length differ, not only in their
    // size.
    for (size_t i = 0; i < keyLength; ++i) key[i] = static_cast<uint8_t>(i * 13 + keyLength);
    auto crypto = makeCrypto(key);
    EXPECT_EQ(encryptWith(crypto.get(), input), referenceRC4(key, input));
  }
}

TEST(RC4CryptoTest, EnciphersInPlaceAndBack) {
  auto crypto = makeCrypto(bytesOf("Key"));
  Bytes buffer = bytesOf("Plaintext");
  EXPECT_EQ(crypto->encrypt(buffer.data(), buffer.data(), 9), 9u);
  EXPECT_EQ(toHex(buffer), "bbf316e8d940af0ad3");
  EXPECT_EQ(crypto->decrypt(buffer.data(), buffer.data(), 9), 9u);
  EXPECT_EQ(buffer, bytesOf("Plaintext"));
}

TEST(RC4CryptoTest, KeepsItsOwnCopyOfTheKey) {
  Bytes key = bytesOf("Key");
  auto crypto = makeCrypto(key);
  key[0] = 'X';
  EXPECT_EQ(crypto->getKeyLength(), 3u);
  ASSERT_NE(crypto->getKey(), nullptr);
  EXPECT_EQ(std::memcmp(crypto->getKey(), "Key", 3), 0);
  EXPECT_EQ(toHex(encryptWith(crypto.get(), bytesOf("Plaintext"))), "bbf316e8d940af0ad3");
}

TEST(RC4CryptoTest, RefusedKeyKeepsThePreviousOne) {
  auto crypto = makeCrypto(bytesOf("Key"));
  const uint8_t other[] = {1, 2, 3};
  EXPECT_FALSE(crypto->setKey(nullptr, 3));
  EXPECT_FALSE(crypto->setKey(other, 0));
  EXPECT_EQ(crypto->getKeyLength(), 3u);
  EXPECT_EQ(std::memcmp(crypto->getKey(), "Key", 3), 0);
  EXPECT_EQ(toHex(encryptWith(crypto.get(), bytesOf("Plaintext"))), "bbf316e8d940af0ad3");

  const Bytes secret = bytesOf("Secret");
  EXPECT_TRUE(crypto->setKey(secret.data(), 6));
  EXPECT_EQ(crypto->getKeyLength(), 6u);
  EXPECT_EQ(toHex(encryptWith(crypto.get(), bytesOf("Attack at dawn"))),
            "4543cb48deea40ac797757fb1333");
}

TEST(RC4CryptoTest, NullDestinationWritesNothingAndReportsTheLength) {
  auto crypto = makeCrypto(bytesOf("Key"));
  const Bytes plain = bytesOf("Plaintext");
  EXPECT_EQ(crypto->encrypt(nullptr, plain.data(), 9), 9u);
  EXPECT_EQ(crypto->decrypt(nullptr, plain.data(), 9), 9u);

  Bytes untouched(9, 0xEE);
  // A null source with a valid destination must leave the 0xEE fill untouched and still report 9.
  EXPECT_EQ(crypto->encrypt(untouched.data(), nullptr, 9), 9u);
  EXPECT_EQ(untouched, Bytes(9, 0xEE));
}

TEST(RC4CryptoTest, WithoutAKeyNothingIsWrittenAndTheResultIsZero) {
  // Both a null pointer and a real pointer with length 0 give no key, so the zero length alone is
  // what refuses the key.
  for (const uint8_t* key :
       {static_cast<const uint8_t*>(nullptr), reinterpret_cast<const uint8_t*>("Key")}) {
    RefPtr<RC4Crypto> crypto(new RC4Crypto(key, 0));
    crypto->release();
    EXPECT_EQ(crypto->getKeyLength(), 0u);
    EXPECT_EQ(crypto->getKey(), nullptr);

    const Bytes plain = bytesOf("Plaintext");
    Bytes output(9, 0xEE);
    EXPECT_EQ(crypto->encrypt(output.data(), plain.data(), 9), 0u);
    EXPECT_EQ(crypto->decrypt(output.data(), plain.data(), 9), 0u);
    EXPECT_EQ(output, Bytes(9, 0xEE));

    // A valid setKey on a keyless object brings it back to normal output.
    EXPECT_TRUE(crypto->setKey(reinterpret_cast<const uint8_t*>("Key"), 3));
    EXPECT_EQ(toHex(encryptWith(crypto.get(), plain)), "bbf316e8d940af0ad3");
  }
}

TEST(RC4CryptoTest, OneObjectServesSeveralThreads) {
  auto crypto = makeCrypto(resourceKey());
  Bytes input(4096);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i);
  const Bytes expected = referenceRC4(resourceKey(), input);

  // Each thread counts into its own slot, so no two threads write the same int.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Everything is captured by reference except t, which each thread needs as its own copy to
    // index mismatches.
    threads.emplace_back([&, t] {
      Bytes output(input.size());
      for (int round = 0; round < 200; ++round) {
        crypto->encrypt(output.data(), input.data(), static_cast<uint32_t>(input.size()));
        if (output != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
