#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archives/rsa64_crypto.h"
#include "archives/rsa_crypto.h"
#include "framework/math.h"
#include "framework/ref_ptr.h"

namespace {

using ORNEL::RefPtr;
using ORNEL::RSA64Crypto;
using ORNEL::RSACrypto;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

RefPtr<RSA64Crypto> makeCrypto(int64_t p, int64_t q) {
  RefPtr<RSA64Crypto> crypto(new RSA64Crypto(p, q));
  crypto->release();  // the holder keeps the only reference
  return crypto;
}

int64_t wordAt(const Bytes& cipher, size_t index) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | cipher[index * 8 + i];
  return static_cast<int64_t>(word);
}

void setWord(Bytes& cipher, size_t index, int64_t value) {
  for (int i = 0; i < 8; ++i) cipher[index * 8 + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Ciphers into a buffer of exactly the announced size, so any write past it
// shows under AddressSanitizer.
Bytes encrypt(ORNEL::IRSACrypto* crypto, const Bytes& plain) {
  const uint32_t length = static_cast<uint32_t>(plain.size());
  const uint32_t size = crypto->encrypt(nullptr, plain.data(), length);
  auto buffer = std::make_unique<uint8_t[]>(size);
  EXPECT_EQ(crypto->encrypt(buffer.get(), plain.data(), length), size);
  return Bytes(buffer.get(), buffer.get() + size);
}

Bytes decrypt(ORNEL::IRSACrypto* crypto, const Bytes& cipher) {
  const uint32_t length = static_cast<uint32_t>(cipher.size());
  const uint32_t size = crypto->decrypt(nullptr, cipher.data(), length);
  auto buffer = std::make_unique<uint8_t[]>(size);
  EXPECT_EQ(crypto->decrypt(buffer.get(), cipher.data(), length), size);
  return Bytes(buffer.get(), buffer.get() + size);
}

// The private exponent and modulus read back from a key text.
std::pair<int64_t, int64_t> keyNumbers(const std::string& text) {
  const size_t dash = text.find('-', 1);
  return {std::stoll(text.substr(0, dash)), std::stoll(text.substr(dash + 1))};
}

class RSA64CryptoTest : public ::testing::Test {
 protected:
  void SetUp() override { ORNEL::Math::setRandomSeed(12345); }

  RefPtr<RSA64Crypto> mCrypto = makeCrypto(61, 53);
};

TEST_F(RSA64CryptoTest, KeysFromSmallPrimes) {
  EXPECT_EQ(mCrypto->getPublicKey(), "257-3233");
  EXPECT_EQ(mCrypto->getPrivateKey(), "2513-3233");

  const std::pair<int64_t, int64_t> primes[] = {
      {61, 53}, {11, 13}, {101, 103}, {1009, 1013}, {65521, 65519}, {3037000493, 3037000453}};
  for (const auto& [p, q] : primes) {
    SCOPED_TRACE(p);
    auto crypto = makeCrypto(p, q);
    const int64_t n = p * q;
    const int64_t phi = (p - 1) * (q - 1);
    const std::string publicKey = crypto->getPublicKey();
    const std::string privateKey = crypto->getPrivateKey();
    EXPECT_EQ(publicKey, "257-" + std::to_string(n));
    EXPECT_EQ(keyNumbers(privateKey).second, n);
    const int64_t d = keyNumbers(privateKey).first;
    EXPECT_GE(d, 0);
    EXPECT_LT(d, phi);
    EXPECT_EQ(static_cast<unsigned __int128>(d) * 257 % static_cast<uint64_t>(phi), 1u);
  }
}

TEST_F(RSA64CryptoTest, ModularExponentiation) {
  const struct {
    int64_t base, exponent, modulus, expected;
  } cases[] = {
      {-1, 5, 7, 0},
      {2, -1, 7, 0},
      {2, 5, 0, 0},
      {2, 5, -3, 0},
      {5, 0, 7, 1},
      {5, 0, 1, 1},
      {5, 3, 1, 0},
      {10, 1, 7, 3},
      {3, 257, 3233, 479},
      {479, 2513, 3233, 3},
      // Squares above 2^63 stay exact.
      {3037000500, 2, kInt64Max, 145474193},
      {123456789012345, 65537, 9223372036854775783, 425601081337539408},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base << "^" << c.exponent << " mod " << c.modulus);
    EXPECT_EQ(RSA64Crypto::_modExp(c.base, c.exponent, c.modulus), c.expected);
  }
}

TEST_F(RSA64CryptoTest, CipherTextWords) {
  const Bytes plain = {0x41, 0x80, 0x42};
  EXPECT_EQ(mCrypto->encrypt(nullptr, plain.data(), 3), 40u);

  const Bytes cipher = encrypt(mCrypto.get(), plain);
  ASSERT_EQ(cipher.size(), 40u);
  EXPECT_EQ(wordAt(cipher, 0), 479);  // the length, 3
  EXPECT_EQ(wordAt(cipher, 1), 2973);
  const std::set<int64_t> markers = {1, 3094, 479, 3156, 2293, 1312, 600};  // 1..7
  EXPECT_EQ(markers.count(wordAt(cipher, 2)), 1u);
  EXPECT_EQ(wordAt(cipher, 3), 763);  // 128
  EXPECT_EQ(wordAt(cipher, 4), 890);

  EXPECT_EQ(decrypt(mCrypto.get(), cipher), plain);
}

TEST_F(RSA64CryptoTest, RoundTrips) {
  Bytes ascii;  // every byte below 0x80, the low ones included
  for (int b = 0; b < 0x80; ++b) ascii.push_back(static_cast<uint8_t>(b));
  Bytes aboveMarkers;  // every byte from 0x08, so markers appear
  for (int b = 0x08; b < 0x100; ++b) aboveMarkers.push_back(static_cast<uint8_t>(b));
  const Bytes nulsAndHigh = {0x00, 0x80, 0x00, 0xFF, 0x00, 0x00, 0xC3, 0xA9, 0x00};
  const Bytes text = {'h', 0xC3, 0xA9, 'l', 'l', 'o', '\n', '\t', '\r'};

  for (const Bytes& plain : {Bytes{}, ascii, aboveMarkers, nulsAndHigh, text}) {
    SCOPED_TRACE(plain.size());
    for (int round = 0; round < 20; ++round) {  // markers are drawn at random
      const Bytes cipher = encrypt(mCrypto.get(), plain);
      EXPECT_EQ(decrypt(mCrypto.get(), cipher), plain);
    }
  }
}

TEST_F(RSA64CryptoTest, ShortCipherTextIsNeverReadPastItsEnd) {
  for (uint32_t length = 0; length < 8; ++length) {
    auto source = std::make_unique<uint8_t[]>(length);
    std::memset(source.get(), 0x11, length);
    uint8_t destination[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(mCrypto->decrypt(destination, source.get(), length), 0u) << length;
    EXPECT_EQ(destination[0], 0xEE);
  }
  EXPECT_EQ(mCrypto->decrypt(nullptr, nullptr, 40), 0u);

  // A length word alone holds no byte: nothing to size, nothing written.
  const Bytes cipher = encrypt(mCrypto.get(), {0x41, 0x80, 0x42});
  for (uint32_t length = 8; length < 16; ++length) {
    Bytes destination(3, 0xEE);
    EXPECT_EQ(mCrypto->decrypt(nullptr, cipher.data(), length), 0u) << length;
    EXPECT_EQ(mCrypto->decrypt(destination.data(), cipher.data(), length), 0u) << length;
    EXPECT_EQ(destination, Bytes(3, 0xEE));
  }
}

TEST_F(RSA64CryptoTest, SizeAnswerIsBoundedByTheWordsPresent) {
  // Primes whose modulus lets the length word claim about 4 GB.
  auto crypto = makeCrypto(65521, 65519);
  const int64_t n = int64_t{65521} * 65519;
  // Seven words: the length, then 'a', a marker and the negated 0x90, 'b', 'c', 'd'.
  const Bytes made = encrypt(crypto.get(), {'a', 0x90, 'b', 'c', 'd'});
  ASSERT_EQ(made.size(), 7u * 8);
  const struct {
    int64_t recorded;  // the plain length the first word claims
    size_t words;      // words taken from the cipher text made above, the length word included
    uint32_t answer;
  } cases[] = {
      {4000000000, 2, 1}, {4000000000, 7, 6}, {n - 1, 3, 2}, {4, 7, 4}, {2, 7, 2}, {0, 7, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.recorded << " in " << c.words << " words");
    Bytes forged(made.begin(), made.begin() + c.words * 8);
    setWord(forged, 0, RSA64Crypto::_modExp(c.recorded, 257, n));
    const uint32_t length = static_cast<uint32_t>(forged.size());
    const uint32_t size = crypto->decrypt(nullptr, forged.data(), length);
    EXPECT_EQ(size, c.answer);
    // A buffer of exactly that size takes whatever decrypt writes.
    auto buffer = std::make_unique<uint8_t[]>(size);
    EXPECT_LE(crypto->decrypt(buffer.get(), forged.data(), length), size);
  }
}

// A byte 0x01..0x07 with a byte of 0x80 or more anywhere after it.
bool mistakenForMarker(const Bytes& plain) {
  bool lowSeen = false;
  for (uint8_t b : plain) {
    if (b >= 0x80 && lowSeen) return true;
    if (b >= 0x01 && b <= 0x07) lowSeen = true;
  }
  return false;
}

TEST_F(RSA64CryptoTest, EveryTextComesBackButLowBytesBeforeHighOnes) {
  auto check = [&](const Bytes& plain) {
    const bool back = decrypt(mCrypto.get(), encrypt(mCrypto.get(), plain)) == plain;
    EXPECT_EQ(back, !mistakenForMarker(plain)) << ::testing::PrintToString(plain);
    return back;
  };
  // Every text of one and two bytes.
  int lost = 0;
  for (int a = 0; a < 0x100; ++a) {
    check({static_cast<uint8_t>(a)});
    for (int b = 0; b < 0x100; ++b)
      lost += !check({static_cast<uint8_t>(a), static_cast<uint8_t>(b)});
  }
  EXPECT_EQ(lost, 7 * 0x80);
  // Longer texts over the bytes that matter, at random.
  const uint8_t alphabet[] = {0x00, 0x01, 0x04, 0x07, 0x08, 0x41, 0x7F, 0x80, 0xC3, 0xFF};
  uint32_t seed = 7;
  for (int round = 0; round < 3000; ++round) {
    seed = seed * 1103515245u + 12345u;
    Bytes plain((seed >> 16) % 12);
    for (uint8_t& b : plain) {
      seed = seed * 1103515245u + 12345u;
      b = alphabet[(seed >> 16) % sizeof(alphabet)];
    }
    check(plain);
  }
}

TEST_F(RSA64CryptoTest, TamperedCipherTextStaysInsideBothBuffers) {
  const Bytes plain = {'a', 'b', 0x90, 'c', 'd', 'e', 'f', 'g'};
  const Bytes original = encrypt(mCrypto.get(), plain);

  // A length word below the real length: only that many bytes are written.
  Bytes shorter = original;
  setWord(shorter, 0, RSA64Crypto::_modExp(3, 257, 3233));
  EXPECT_EQ(decrypt(mCrypto.get(), shorter).size(), 3u);

  // A length word above the words present: no word past the end is read,
  // and the answer counts only the bytes written.
  Bytes truncated(original.begin(), original.begin() + 16);
  setWord(truncated, 0, RSA64Crypto::_modExp(5, 257, 3233));
  Bytes destination(5, 0xEE);
  EXPECT_EQ(mCrypto->decrypt(destination.data(), truncated.data(), 16), 1u);
  EXPECT_EQ(destination[0], 'a');
  EXPECT_EQ(destination[1], 0xEE);

  // A marker in the last word has no word after it.
  Bytes lastMarker(24);
  setWord(lastMarker, 0, RSA64Crypto::_modExp(4, 257, 3233));
  setWord(lastMarker, 1, RSA64Crypto::_modExp('x', 257, 3233));
  setWord(lastMarker, 2, RSA64Crypto::_modExp(5, 257, 3233));
  destination.assign(4, 0xEE);
  EXPECT_EQ(mCrypto->decrypt(destination.data(), lastMarker.data(), 24), 2u);
  EXPECT_EQ(destination, (Bytes{'x', 5, 0xEE, 0xEE}));

  // A high byte cut off after its marker: the marker comes back as a byte.
  Bytes cut(original.begin(), original.begin() + 32);  // 'a', 'b', the marker
  destination.assign(8, 0xEE);
  EXPECT_EQ(mCrypto->decrypt(nullptr, cut.data(), 32), 3u);
  EXPECT_EQ(mCrypto->decrypt(destination.data(), cut.data(), 32), 3u);
  EXPECT_EQ(destination[0], 'a');
  EXPECT_EQ(destination[3], 0xEE);

  // A length that is not a whole number of words: the tail is ignored.
  Bytes ragged = original;
  ragged.resize(ragged.size() - 3);
  EXPECT_EQ(decrypt(mCrypto.get(), ragged).size(), plain.size());
}

TEST_F(RSA64CryptoTest, NullBuffers) {
  EXPECT_EQ(mCrypto->encrypt(nullptr, nullptr, 0), 8u);
  uint8_t destination[8] = {};
  EXPECT_EQ(mCrypto->encrypt(destination, nullptr, 5), 0u);
  EXPECT_EQ(mCrypto->encrypt(nullptr, nullptr, 5), 0u);
}

TEST_F(RSA64CryptoTest, CipherTextSizeBeyond32BitsIsRefused) {
  // 2^29 bytes below 0x80 need 2^32 + 8 bytes of cipher text.
  const uint32_t length = 1u << 29;
  std::unique_ptr<uint8_t, decltype(&std::free)> source(
      static_cast<uint8_t*>(std::calloc(length, 1)), &std::free);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(mCrypto->encrypt(nullptr, source.get(), length), 0u);
  uint8_t destination[16] = {};
  EXPECT_EQ(mCrypto->encrypt(destination, source.get(), length), 0u);
  EXPECT_EQ(wordAt(Bytes(destination, destination + 16), 0), 0);
}

TEST_F(RSA64CryptoTest, UnusablePrimesNeitherHangNorCrash) {
  const std::pair<int64_t, int64_t> primes[] = {
      {0, 2},
      {1, 1},
      {2, 2},
      {-5, 7},
      {0, 0},
      {257, 3},
      {1, 0},
      {kInt64Min, 1},
      {kInt64Min, kInt64Min},
      {kInt64Max, kInt64Max},
      {kInt64Min, kInt64Max},
      {4294967311, 4294967357},
  };
  const Bytes plain = {'a', 0x80, 0x00, 'z'};
  for (const auto& [p, q] : primes) {
    SCOPED_TRACE(::testing::Message() << p << ", " << q);
    auto crypto = makeCrypto(p, q);
    const Bytes cipher = encrypt(crypto.get(), plain);
    EXPECT_EQ(cipher.size(), 8u + 8u * 5u);
    // The length word may decrypt to anything; at most one byte per word follows.
    crypto->decrypt(nullptr, cipher.data(), static_cast<uint32_t>(cipher.size()));
    Bytes destination(cipher.size() / 8 - 1);
    crypto->decrypt(destination.data(), cipher.data(), static_cast<uint32_t>(cipher.size()));
    // The key texts read back into the same keys.
    EXPECT_TRUE(crypto->setPublicKey(crypto->getPublicKey()));
    EXPECT_TRUE(crypto->setPrivateKey(crypto->getPrivateKey()));
  }
}

TEST_F(RSA64CryptoTest, SettingKeysFromText) {
  auto other = makeCrypto(101, 103);
  const Bytes plain = {'k', 'e', 'y', 0xF0, 0x00};

  // Each side takes the other's keys; the stored texts stay as made.
  EXPECT_TRUE(other->setPublicKey(mCrypto->getPublicKey()));
  EXPECT_TRUE(other->setPrivateKey(mCrypto->getPrivateKey()));
  EXPECT_EQ(other->getPublicKey(), "257-10403");
  EXPECT_EQ(decrypt(mCrypto.get(), encrypt(other.get(), plain)), plain);
  EXPECT_EQ(decrypt(other.get(), encrypt(mCrypto.get(), plain)), plain);
}

TEST_F(RSA64CryptoTest, MalformedKeyTextIsRefusedAndTheKeyKept) {
  const Bytes plain = {'s', 't', 'a', 'y'};  // no byte from 0x80: no random markers
  const Bytes before = encrypt(mCrypto.get(), plain);
  const char* texts[] = {"",
                         "-",
                         "257",
                         "257-",
                         "-3233",
                         "abc-def",
                         "257-3233x",
                         " 257-3233",
                         "257 -3233",
                         "+257-3233",
                         "257-32-33",
                         "0x101-3233",
                         "99999999999999999999-3233",
                         "257-99999999999999999999"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(mCrypto->setPublicKey(text));
    EXPECT_FALSE(mCrypto->setPrivateKey(text));
  }
  EXPECT_EQ(encrypt(mCrypto.get(), plain), before);
  EXPECT_EQ(decrypt(mCrypto.get(), before), plain);
}

TEST_F(RSA64CryptoTest, DegenerateKeysNeverDivideByZero) {
  const Bytes plain = {'a', 0x80};
  for (const char* text : {"257-0", "0-0", "-1-0", "257--3233", "-257-3233", "1-1"}) {
    SCOPED_TRACE(text);
    auto crypto = makeCrypto(61, 53);
    EXPECT_TRUE(crypto->setPublicKey(text));
    EXPECT_TRUE(crypto->setPrivateKey(text));
    const Bytes cipher = encrypt(crypto.get(), plain);
    EXPECT_EQ(cipher.size(), 32u);
    for (size_t word = 0; word < 4; ++word) EXPECT_LE(wordAt(cipher, word), 1);
    const uint32_t length = crypto->decrypt(nullptr, cipher.data(), 32);
    EXPECT_LE(length, 1u);
    Bytes destination(length + 1, 0xEE);
    crypto->decrypt(destination.data(), cipher.data(), 32);
  }
}

TEST_F(RSA64CryptoTest, GeneratingKeysIsNotSupported) {
  EXPECT_FALSE(mCrypto->generateKeys(64));
  EXPECT_EQ(mCrypto->getPublicKey(), "257-3233");
  EXPECT_EQ(mCrypto->getPrivateKey(), "2513-3233");
}

TEST(RSACryptoTest, PlaceholderDoesNothing) {
  RefPtr<RSACrypto> crypto(new RSACrypto());
  crypto->release();
  const Bytes plain = {1, 2, 3};
  Bytes destination(3, 0xEE);
  EXPECT_EQ(crypto->encrypt(destination.data(), plain.data(), 3), 0u);
  EXPECT_EQ(crypto->decrypt(destination.data(), plain.data(), 3), 0u);
  EXPECT_EQ(crypto->encrypt(nullptr, plain.data(), 3), 0u);
  EXPECT_EQ(destination, Bytes(3, 0xEE));
  EXPECT_FALSE(crypto->generateKeys(1024));
  EXPECT_EQ(crypto->getPublicKey(), "");
  EXPECT_EQ(crypto->getPrivateKey(), "");
  EXPECT_FALSE(crypto->setPublicKey("257-3233"));
  EXPECT_FALSE(crypto->setPrivateKey("2513-3233"));
  EXPECT_EQ(crypto->getPublicKey(), "");
  EXPECT_EQ(crypto->getRefCount(), 1u);
}

}  // namespace
