/*
 * Tests the base64 routines: the size functions, encode and decode into caller buffers, and the
 * Platform wrappers that only measure when given a null output. Round trips go through
 * encodeChecked and decodeChecked. These size the buffer with the matching size function and put a
 * sentinel byte just past it, so any write beyond the measured size fails the test. Decoding
 * accepts unpadded input and the characters - _ . , in place of + and /, and maps any other byte
 * to zero.
 */
#include "framework/platform/base64.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <vector>

namespace {

using ORNEL::Platform::base64ToData;
using ORNEL::Platform::dataToBase64;

// Views a string's bytes as the unsigned input the encoder and decoder take; the string must
// outlive the pointer.
const unsigned char* bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// Encodes through the exported pair into a buffer with a sentinel behind the
// measured size, and checks that the sentinel survives.
std::string encodeChecked(const std::string& data) {
  const int count = static_cast<int>(data.size());
  const int size = getBase64EncodeSize(count);
  // The one extra '#' past size acts as the sentinel.
  std::vector<char> out(size + 1, '#');
  EXPECT_EQ(base64Encode(bytes(data), count, out.data()), size);
  EXPECT_EQ(out[size], '#') << "wrote past the encoded size";
  return std::string(out.data(), size);
}

std::string decodeChecked(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int size = getBase64DecodeSize(bytes(text), length);
  // 0xA5 fills the buffer so that a stray write past size shows.
  std::vector<unsigned char> out(size + 1, 0xA5);
  EXPECT_EQ(base64Decode(bytes(text), length, out.data()), size);
  EXPECT_EQ(out[size], 0xA5) << "wrote past the decoded size";
  return std::string(out.begin(), out.begin() + size);
}

TEST(Base64Test, EncodeSize) {
  const int counts[] = {0, 1, 2, 3, 4, 5, 6, 7};
  // Four characters per started group of three bytes: for example 4 bytes make 2 groups, which
  // gives 8 characters.
  const int sizes[] = {0, 4, 4, 4, 8, 8, 8, 12};
  for (size_t i = 0; i < std::size(counts); ++i) {
    EXPECT_EQ(getBase64EncodeSize(counts[i]), sizes[i]) << counts[i];
  }
}

TEST(Base64Test, EncodeSizeStaysWithinItsLimit) {
  // 1610612733 / 3 = 536870911 groups, times 4 gives 2147483644. One more byte needs a further
  // group, and 2147483648 exceeds INT_MAX, so the size becomes 0, as it does for any negative
  // count.
  EXPECT_EQ(getBase64EncodeSize(1610612733), 2147483644);
  EXPECT_EQ(getBase64EncodeSize(1610612734), 0);
  EXPECT_EQ(getBase64EncodeSize(INT_MAX), 0);
  EXPECT_EQ(getBase64EncodeSize(-1), 0);
  EXPECT_EQ(getBase64EncodeSize(-5), 0);
  EXPECT_EQ(getBase64EncodeSize(INT_MIN), 0);
  // With a null output the Platform form returns the size it would write, under the same limit.
  EXPECT_EQ(dataToBase64(nullptr, nullptr, 1610612733u), 2147483644u);
  EXPECT_EQ(dataToBase64(nullptr, nullptr, 1610612734u), 0u);
  EXPECT_EQ(dataToBase64(nullptr, nullptr, 0x80000000u), 0u);
  EXPECT_EQ(dataToBase64(nullptr, nullptr, UINT32_MAX), 0u);
}

TEST(Base64Test, EncodeStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFB\xFF\xBF", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& [data, text] : cases) EXPECT_EQ(encodeChecked(data), text);
}

TEST(Base64Test, EncodeWritesNothingForNoBytes) {
  char out[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(base64Encode(bytes("abc"), 0, out), 0);
  EXPECT_EQ(base64Encode(bytes("abc"), -3, out), 0);
  EXPECT_EQ(out[0], '#');
}

TEST(Base64Test, DecodeSizeAndBytes) {
  struct Case {
    std::string text;
    std::string data;
  };
  // Unpadded input decodes as if padded: two characters give one byte and three give two, while a
  // lone "Q" keeps its six bits as 0x40 (16 shifted left by 2).
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"QQ", "A"},
      {"Q", "\x40"},
      {"QUJDRA==", "ABCD"},
      {"QUJDRA", "ABCD"},
      {"QUJDREU", "ABCDE"},
      {"QUJDREVG", "ABCDEF"},
      {"QUJD====", std::string("ABC\0", 4)},
      // An "=" inside a full group simply counts as 0.
      {"Q=JD", std::string("\x40\x02\x43", 3)},
      {"-_-_", "\xFB\xFF\xBF"},
      {"+/+/", "\xFB\xFF\xBF"},
      {".,.,", "\xFB\xFF\xBF"},
      // Junk decodes as zeros.
      {"!!!!", std::string(3, '\0')},
      {"Zm9vYmFy", "foobar"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeChecked(c.text), c.data) << c.text;
  }
}

TEST(Base64Test, DecodeTableMapsEveryOtherByteToZero) {
  // Each byte in the first position of "?AAA" gives the table's value for it
  // as the high six bits of the first byte.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text = static_cast<char>(byte) + std::string("AAA");
    int expected = 0;
    const size_t index = alphabet.find(static_cast<char>(byte));
    // The table maps - and . to 62 like +, and , and _ to 63 like /; every other byte, NUL
    // included, decodes as 0.
    if (byte != 0 && index != std::string::npos) expected = static_cast<int>(index);
    if (byte == '-' || byte == '.') expected = 62;
    if (byte == ',' || byte == '_') expected = 63;
    unsigned char out[3] = {0xA5, 0xA5, 0xA5};
    // Four characters always give three bytes, so only out[0] needs checking.
    ASSERT_EQ(base64Decode(bytes(text), 4, out), 3) << byte;
    EXPECT_EQ(out[0] >> 2, expected) << "byte " << byte;
  }
}

TEST(Base64Test, DecodeNeverReadsPastTheLength) {
  // Only the first five characters are given; the sixth would change the
  // result if it were read. A heap copy of exactly five bytes lets the
  // address sanitizer see any read beyond them.
  const std::string text = "QUJDQ";
  std::vector<unsigned char> exact(text.begin(), text.end());
  unsigned char out[8] = {};
  ASSERT_EQ(getBase64DecodeSize(exact.data(), 5), 4);
  ASSERT_EQ(base64Decode(exact.data(), 5, out), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "ABC\x40");
}

TEST(Base64Test, DecodeWritesNothingForEmptyOrNegativeLength) {
  unsigned char out[2] = {0xA5, 0xA5};
  EXPECT_EQ(getBase64DecodeSize(bytes("QUJD"), 0), 0);
  EXPECT_EQ(getBase64DecodeSize(bytes("QUJD"), -4), 0);
  EXPECT_EQ(base64Decode(bytes("QUJD"), 0, out), 0);
  EXPECT_EQ(base64Decode(bytes("QUJD"), INT_MIN, out), 0);
  EXPECT_EQ(out[0], 0xA5);
}

TEST(Base64Test, PlatformFormsMeasureAndConvert) {
  const std::string data = "any carnal pleasure.";
  const uint32_t size = dataToBase64(nullptr, data.data(), static_cast<uint32_t>(data.size()));
  // 20 bytes start 7 groups, so the text is 28 characters.
  ASSERT_EQ(size, 28u);
  std::string text(size, '\0');
  EXPECT_EQ(dataToBase64(&text[0], data.data(), static_cast<uint32_t>(data.size())), size);
  EXPECT_EQ(text, "YW55IGNhcm5hbCBwbGVhc3VyZS4=");

  const uint32_t decodedSize = base64ToData(nullptr, text.data(), size);
  ASSERT_EQ(decodedSize, data.size());
  std::string decoded(decodedSize, '\0');
  EXPECT_EQ(base64ToData(&decoded[0], text.data(), size), decodedSize);
  EXPECT_EQ(decoded, data);

  EXPECT_EQ(dataToBase64(nullptr, data.data(), 0), 0u);
  EXPECT_EQ(base64ToData(nullptr, text.data(), 0), 0u);
}

TEST(Base64Test, RoundTripOfEveryByteValueAndLength) {
  std::string data;
  for (int i = 0; i < 256; ++i) data.push_back(static_cast<char>(i));
  // Lengths 0, 17, ... 255 cover each remainder modulo 3, and so each padding case.
  for (size_t length = 0; length <= data.size(); length += 17) {
    const std::string part = data.substr(0, length);
    EXPECT_EQ(decodeChecked(encodeChecked(part)), part) << length;
  }
}

}  // namespace
