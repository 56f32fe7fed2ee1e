/*
 * Tests the library's text forms: RC4 under the generated resource key wrapped in Base64, plain
 * RC4 buffers on the C heap, MD5 hex digests, and the Base64 codec with its size rules and lenient
 * decoding. rc4Base64 and fromRc4Base64 wrap the two RC4-and-Base64 calls in '#'-filled buffers,
 * so a failed call and a write past the encoded text both show up in the results.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generated/resource_key.h"
#include "hostutil/corekit_hostutil.h"

namespace {

std::string rc4Base64(const std::string& text) {
  // The buffer holds the encoded text, 4 * ceil(n / 3) characters, then its terminator and one
  // guard byte; for "hello" that is 8 characters, a 10-byte buffer and the guard at index 9.
  std::vector<char> dst(4 * ((text.size() + 2) / 3) + 2, '#');
  if (rc4EncodeAsBase64(dst.data(), text.c_str()) != 1) return "(failed)";
  EXPECT_EQ(dst[4 * ((text.size() + 2) / 3) + 1], '#') << "wrote past the encoded text";
  return dst.data();
}

std::string fromRc4Base64(const std::string& base64) {
  // The decoded text is never longer than its Base64 text, so its size plus one byte is enough.
  std::vector<char> dst(base64.size() + 1, '#');
  if (rc4DecodeFromBase64(dst.data(), base64.c_str()) != 1) return "(failed)";
  return dst.data();
}

TEST(TextFormsTest, Rc4KnownAnswerAndRoundTrips) {
  EXPECT_EQ(rc4Base64("hello"), "VTqfX18=");
  EXPECT_EQ(fromRc4Base64("VTqfX18="), "hello");
  for (const std::string text : {"a", "ab", "abc", "abcd", "caf\xC3\xA9", "x y z 0 1 2 3 4 5 6"}) {
    const std::string base64 = rc4Base64(text);
    EXPECT_EQ(base64.size(), 4 * ((text.size() + 2) / 3)) << text;
    EXPECT_EQ(fromRc4Base64(base64), text);
  }
  char untouched[4] = "ok";
  // An empty text returns 0 in both directions and leaves dst as it was.
  EXPECT_EQ(rc4EncodeAsBase64(untouched, ""), 0);
  EXPECT_EQ(rc4DecodeFromBase64(untouched, ""), 0);
  EXPECT_STREQ(untouched, "ok");
}

TEST(TextFormsTest, Rc4UsesTheResourceKey) {
  // RC4 itself is checked against a known vector below.
  const std::string text = "the resource key";
  const int length = static_cast<int>(text.size());
  // The expected text is built by hand with encode_rc4 and base64_encode, and rc4EncodeAsBase64
  // must give the same result.
  unsigned char* cipher = encode_rc4(ORNEL::SHARE::cResourceKeyLength, ORNEL::SHARE::cResourceKey,
                                     reinterpret_cast<const unsigned char*>(text.data()), length);
  ASSERT_NE(cipher, nullptr);
  std::vector<char> base64(get_base64_encode_size(length) + 1, '\0');
  base64_encode(cipher, length, base64.data());
  // encode_rc4 returns a C heap block, so std::free releases it.
  std::free(cipher);
  EXPECT_EQ(rc4Base64(text), std::string(base64.data()));
}

TEST(TextFormsTest, Rc4DecodingStopsAtTheFirstNul) {
  // RC4 of "ab\0cd" under the key, then decoded: the text ends at the NUL.
  const unsigned char plain[] = {'a', 'b', 0, 'c', 'd'};
  unsigned char* cipher =
      encode_rc4(ORNEL::SHARE::cResourceKeyLength, ORNEL::SHARE::cResourceKey, plain, 5);
  ASSERT_NE(cipher, nullptr);
  // The zero-filled array terminates the 8 Base64 characters, since base64_encode writes no
  // terminator.
  char base64[16] = {};
  base64_encode(cipher, 5, base64);
  std::free(cipher);
  EXPECT_EQ(fromRc4Base64(base64), "ab");
}

TEST(TextFormsTest, Rc4BuffersComeFromTheCHeap) {
  const unsigned char key[] = {'K', 'e', 'y'};
  const unsigned char plain[] = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  unsigned char* cipher = encode_rc4(3, key, plain, 9);
  ASSERT_NE(cipher, nullptr);
  const unsigned char expected[] = {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3};
  EXPECT_EQ(std::memcmp(cipher, expected, 9), 0);
  // The result is one byte longer than the input, and that byte is zero, so a decoded buffer reads
  // as a C text.
  EXPECT_EQ(cipher[9], 0) << "one zeroed byte follows";
  unsigned char* back = decode_rc4(3, key, cipher, 9);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(reinterpret_cast<char*>(back), "Plaintext");
  std::free(cipher);
  std::free(back);

  // Null input with length 0 gives a one-byte empty text, while a zero key length, a null key or a
  // negative length gives null.
  unsigned char* empty = decode_rc4(3, key, nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  std::free(empty);
  EXPECT_EQ(decode_rc4(0, key, plain, 9), nullptr);
  EXPECT_EQ(decode_rc4(3, nullptr, plain, 9), nullptr);
  EXPECT_EQ(decode_rc4(3, key, plain, -1), nullptr);
}

TEST(TextFormsTest, MD5) {
  // 32 hex digits and a terminator.
  char hex[33];
  buildMD5(hex, "abc", 3);
  EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");
  buildMD5(hex, "", 0);
  EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
  // Fed in slices: a million 'a' crosses many 1024-byte chunks.
  const std::string million(1000000, 'a');
  buildMD5(hex, million.data(), static_cast<int>(million.size()));
  EXPECT_STREQ(hex, "7707d6ae4e027c70eea2a935c2296f21");
  // The digest may be written over its own input.
  char overlap[64] = "abc";
  buildMD5(overlap, overlap, 3);
  EXPECT_STREQ(overlap, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(TextFormsTest, Base64Codec) {
  const int sizes[] = {0, 4, 4, 4, 8};
  for (int n = 0; n <= 4; ++n) EXPECT_EQ(get_base64_encode_size(n), sizes[n]);
  // 1610612733 bytes encode to 4 * 536870911 = 2147483644 characters; one more byte would need
  // 2147483648, past INT_MAX, so the size is 0.
  EXPECT_EQ(get_base64_encode_size(1610612733), 2147483644);
  EXPECT_EQ(get_base64_encode_size(1610612734), 0);
  EXPECT_EQ(get_base64_encode_size(-3), 0);

  struct Case {
    const char* plain;
    const char* base64;
  };
  const Case cases[] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(std::strlen(c.plain));
    char encoded[16];
    std::memset(encoded, '#', sizeof encoded);
    const int written = base64_encode(reinterpret_cast<const unsigned char*>(c.plain), n, encoded);
    EXPECT_EQ(std::string(encoded, written), c.base64);
    EXPECT_EQ(encoded[written], '#') << "no terminator is written";

    const int length = static_cast<int>(std::strlen(c.base64));
    unsigned char decoded[16];
    // Padding is not counted, so "Zg==" decodes to 1 byte.
    EXPECT_EQ(get_base64_decode_size(c.base64, length), n);
    EXPECT_EQ(base64_decode(c.base64, length, decoded), n);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), n), c.plain);
  }

  // Lenient decoding: unpadded, URL-safe, junk as zeros.
  struct Lenient {
    const char* text;
    int size;
  };
  const Lenient lenient[] = {{"QUJD", 3}, {"QQ==", 1}, {"QUI=", 2}, {"QUI", 2}, {"QQ", 1}, {"", 0}};
  for (const Lenient& l : lenient)
    EXPECT_EQ(get_base64_decode_size(l.text, static_cast<int>(std::strlen(l.text))), l.size)
        << l.text;
  unsigned char a[3];
  unsigned char b[3];
  // '-' and '_' decode to the same bytes as '+' and '/'.
  base64_decode("-_-_", 4, a);
  base64_decode("+/+/", 4, b);
  EXPECT_EQ(std::memcmp(a, b, 3), 0);
}

}  // namespace
