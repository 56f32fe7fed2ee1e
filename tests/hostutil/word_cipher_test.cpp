#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "generated/hostutil_primes.h"
#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"

namespace {

using corekit_test::decodedText;
using corekit_test::encodedBytes;
using corekit_test::HostText;
using corekit_test::HostWords;
using corekit_test::kHelloWords;
using corekit_test::wordsOf;

class WordCipherTest : public testing::Test {
 protected:
  void SetUp() override { init("test", 0); }
  void TearDown() override { freeGlobal(); }
};

TEST_F(WordCipherTest, KnownAnswerForHello) {
  EXPECT_EQ(getEncodingStringSize("hello"), 48);
  const std::string bytes = encodedBytes("hello");
  EXPECT_EQ(wordsOf(bytes), kHelloWords);
  EXPECT_EQ(getDecodingStringSize(bytes.data()), 5);
  EXPECT_EQ(decodedText(bytes), "hello");

  char base64[65];
  ASSERT_EQ(encodeAsBase64(base64, "hello"), 1);
  EXPECT_STREQ(base64, corekit_test::kHelloBase64);
  char text[8];
  ASSERT_EQ(decodeFromBase64(text, base64), 1);
  EXPECT_STREQ(text, "hello");
}

TEST_F(WordCipherTest, RoundTrips) {
  const std::string texts[] = {
      "",
      "A",
      "The quick brown fox jumps over the lazy dog.",
      "caf\xC3\xA9 \xE2\x82\xAC 100",
      "\x80\xFF\xC0 mixed \x7F",
      std::string(5000, 'z') + "\xE9",
  };
  for (const std::string& text : texts) {
    const std::string bytes = encodedBytes(text);
    size_t highBit = 0;
    for (unsigned char c : text) highBit += c >= 0x80;
    ASSERT_EQ(bytes.size(), (text.size() + highBit + 1) * 8) << text;
    EXPECT_EQ(getEncodingStringSize(text.c_str()), static_cast<int>(bytes.size()));
    EXPECT_EQ(rsaGetEncryptSize(text.c_str(), static_cast<int>(text.size())),
              static_cast<int>(text.size() + highBit));
    EXPECT_EQ(decodedText(bytes), text);
  }
}

TEST_F(WordCipherTest, HighBitBytesDrawFreshMarkers) {
  const std::string text(12, '\xE9');
  const std::string first = encodedBytes(text);
  const std::string second = encodedBytes(text);
  EXPECT_NE(first, second);
  EXPECT_EQ(decodedText(first), text);
  EXPECT_EQ(decodedText(second), text);
}

TEST_F(WordCipherTest, BytesOneToSevenReadAsMarkers) {
  // A marker takes the next byte with it: 0x01 then 'A' reads as -65.
  EXPECT_EQ(decodedText(encodedBytes("\x01"
                                     "A")),
            "\xBF");
  // A marker in the last word has nothing to take: no text, and no read
  // past the array.
  EXPECT_EQ(decodedText(encodedBytes("A\x01")), "(null)");
}

TEST_F(WordCipherTest, KeyedFunctionsRestoreThePreviousKeyPair) {
  const std::string before = encodedBytes("kept");
  const HostWords keyed(encodeStringWithKeys("hi there", 61, 53));
  ASSERT_NE(keyed, nullptr);
  const HostText back(decodeStringWithKeys(keyed.get(), 61, 53));
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back.get(), "hi there");
  EXPECT_EQ(decodedText(before), "kept");
  EXPECT_EQ(wordsOf(encodedBytes("hello")), kHelloWords);
}

TEST_F(WordCipherTest, LargestPrimesNeedNoOverflow) {
  // n is above 4.6e18: products of residues go beyond 64 bits.
  const int p = 2147483647;
  const int q = 2147483629;
  const std::string text = "wide \xF0\x9F\x94\x91 key";
  const HostWords keyed(encodeStringWithKeys(text.c_str(), p, q));
  ASSERT_NE(keyed, nullptr);
  const HostText back(decodeStringWithKeys(keyed.get(), p, q));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(back.get()), text);
}

TEST_F(WordCipherTest, UnusablePrimesAreRefused) {
  // At or below 1; a modulus of 128 or less, which cannot carry the negation
  // of the byte 0x80; 257 dividing (p - 1) * (q - 1), so no private exponent
  // exists.
  const int primes[][2] = {{1, 53}, {61, 0}, {-7, -13}, {2, 3}, {11, 11}, {2, 64}, {258, 3}};
  for (const auto& pq : primes) {
    EXPECT_EQ(HostWords(encodeStringWithKeys("x", pq[0], pq[1])), nullptr) << pq[0] << "," << pq[1];
    EXPECT_EQ(HostText(decodeStringWithKeys(encodedBytes("x").data(), pq[0], pq[1])), nullptr);
    initKeys(pq[0], pq[1]);
    EXPECT_EQ(wordsOf(encodedBytes("hello")), kHelloWords) << "a refused initKeys changed the keys";
  }
}

TEST_F(WordCipherTest, SmallModuliAboveTheLargestWordValueWork) {
  // Every word carries at most 128 (a negated high-bit byte), so any modulus
  // above 128 serves, down to 3 * 43 = 129.
  struct Primes {
    int p;
    int q;
  };
  const std::string texts[] = {"caf\xC3\xA9", "\x80\xFF\x7F mixed", "plain text"};
  for (const Primes& pq : {Primes{11, 13}, Primes{3, 43}, Primes{13, 17}}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::to_string(pq.p) + " * " + std::to_string(pq.q) + ": " + text);
      const HostWords keyed(encodeStringWithKeys(text.c_str(), pq.p, pq.q));
      ASSERT_NE(keyed, nullptr);
      const HostText back(decodeStringWithKeys(keyed.get(), pq.p, pq.q));
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(std::string(back.get()), text);
    }
  }
  EXPECT_EQ(wordsOf(encodedBytes("hello")), kHelloWords) << "the default key pair came back";

  initKeys(11, 13);
  EXPECT_EQ(decodedText(encodedBytes("caf\xC3\xA9")), "caf\xC3\xA9");
}

TEST_F(WordCipherTest, TextsOfNWordsOrMoreThanTheModulusAreRefused) {
  // n = 17 * 19 = 323: word 0 could not carry N = 323.
  initKeys(17, 19);
  const std::string fits(322, 'a');
  const std::string tooLong(323, 'a');
  EXPECT_EQ(getEncodingStringSize(fits.c_str()), 323 * 8);
  EXPECT_EQ(decodedText(encodedBytes(fits)), fits);
  EXPECT_EQ(getEncodingStringSize(tooLong.c_str()), 0);
  EXPECT_EQ(HostWords(encodeString(tooLong.c_str())), nullptr);
  char base64[8] = "keep";
  EXPECT_EQ(encodeAsBase64(base64, tooLong.c_str()), 0);
  EXPECT_STREQ(base64, "keep");
}

TEST_F(WordCipherTest, WithoutAKeyPairNothingIsEnciphered) {
  const std::string bytes = encodedBytes("hello");
  freeGlobal();
  EXPECT_EQ(getEncodingStringSize("hello"), 0);
  EXPECT_EQ(HostWords(encodeString("hello")), nullptr);
  EXPECT_EQ(getDecodingStringSize(bytes.data()), 0);
  EXPECT_EQ(decodedText(bytes), "(null)");
  init(nullptr, 0);
  EXPECT_EQ(decodedText(bytes), "hello");
}

TEST_F(WordCipherTest, ByteReader) {
  const unsigned char data[] = {0x00, 0x7F, 0x80, 0xFF};
  EXPECT_EQ(getEncodingStringData(data, 1), 0x7F);
  EXPECT_EQ(getEncodingStringData(data, 3), 0xFF);
  EXPECT_EQ(getEncodingStringData(nullptr, 0), 0);
  EXPECT_EQ(getEncodingStringData(data, -1), 0);
}

// Run in a process of its own, where nothing has made a key pair yet: 0
// when nothing is enciphered before init, and a keyed call that comes first
// leaves the default key pair behind.
int keyedCallBeforeInit() {
  if (encodeString("hello") != nullptr || getEncodingStringSize("hello") != 0) return 1;
  int64_t* keyed = encodeStringWithKeys("hi", 61, 53);
  if (!keyed) return 2;
  _free(keyed);
  return wordsOf(encodedBytes("hello")) == kHelloWords ? 0 : 3;
}

TEST(WordCipherDeathTest, PrimesStartAsTheDefaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(keyedCallBeforeInit()), testing::ExitedWithCode(0), "");
}

TEST(RsaNumbersTest, Euclid) {
  EXPECT_EQ(gcd(0, 9), 9);
  EXPECT_EQ(gcd(12, 18), 6);
  EXPECT_EQ(gcd(17, 5), 1);
  EXPECT_EQ(gcd(-1, INT64_MIN), -1);
  const int64_t phi =
      static_cast<int64_t>(hostutil::cDefaultPrimes[0] - 1) * (hostutil::cDefaultPrimes[1] - 1);
  int64_t d = ExtEuclid(phi, 257);
  if (d < 0) d += phi;
  EXPECT_EQ(257 * d % phi, 1);
  EXPECT_EQ(ExtEuclid(40, 7), -17);  // -17 * 7 = -119 = 1 (mod 40)
  ExtEuclid(-1, INT64_MIN);          // defined: no trap
}

TEST(RsaNumbersTest, ModularExponentiation) {
  EXPECT_EQ(rsa_modExp(4, 13, 497), 445);
  EXPECT_EQ(rsa_modExp(5, 0, 1), 1);
  EXPECT_EQ(rsa_modExp(5, 3, 1), 0);
  EXPECT_EQ(rsa_modExp(INT64_MAX - 1, 2, INT64_MAX), 1);
  // The default __exit returns; the inputs it guards give -1.
  EXPECT_EQ(rsa_modExp(-1, 3, 7), -1);
  EXPECT_EQ(rsa_modExp(2, -3, 7), -1);
  EXPECT_EQ(rsa_modExp(2, 3, 0), -1);
}

TEST(RsaNumbersTest, KeyGeneration) {
  int64_t publicKey[2] = {0, 0};
  int64_t privateKey[2] = {0, 0};
  rsaGenKeys(61, 53, publicKey, privateKey);
  EXPECT_EQ(publicKey[0], 3233);
  EXPECT_EQ(publicKey[1], 257);
  EXPECT_EQ(privateKey[0], 3233);
  EXPECT_EQ(257 * privateKey[1] % 3120, 1);

  // The smallest moduli that serve.
  rsaGenKeys(11, 13, publicKey, privateKey);
  EXPECT_EQ(publicKey[0], 143);
  EXPECT_EQ(publicKey[1], 257);
  EXPECT_EQ(privateKey[0], 143);
  EXPECT_EQ(privateKey[1], 113);
  rsaGenKeys(3, 43, publicKey, privateKey);
  EXPECT_EQ(publicKey[0], 129);
  EXPECT_EQ(privateKey[1], 17);

  int64_t untouched[2] = {-5, -5};
  rsaGenKeys(2, 64, untouched, untouched);
  EXPECT_EQ(untouched[0], -5);
  rsaGenKeys(258, 3, untouched, untouched);
  EXPECT_EQ(untouched[0], -5);
  rsaGenKeys(1, 101, untouched, untouched);
  EXPECT_EQ(untouched[1], -5);
}

TEST(RsaNumbersTest, RandomNumbers) {
  // Both ends belong to the range: in 200 draws each of the 7 values is
  // missed with a chance of (6/7)^200, below 1e-13.
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) {
    const int r = randomUint(1, 7);
    EXPECT_GE(r, 1);
    EXPECT_LE(r, 7);
    seen.insert(r);
  }
  EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(randomUint(5, 5), 5);
  EXPECT_EQ(randomUint(5, 4), 5);
  // The whole int range: the width of the range must not overflow (UBSan
  // checks the arithmetic in the sanitizer build).
  for (int i = 0; i < 100; ++i) randomUint(INT_MIN, INT_MAX);
  EXPECT_GE(getRandomValue(), 0);
  EXPECT_GE(__random(), 0);
}

}  // namespace
