/*
 * Checks buildMD5Code against known lowercase hex digests through both its std::string and its
 * pointer-and-length overloads. The inputs cover lengths around the 1024-byte slice the data is
 * fed in, every byte value, zero bytes and a null pointer.
 */
#include "framework/platform/md5_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ORNEL {
namespace Platform {
namespace {

TEST(BuildMD5Code, KnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Longer than one 1024-byte slice, and not a multiple of it.
      {std::string(2049, 'a'), "d54e88c05d45574da5ef9d955fe9f833"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildMD5Code(c.input), c.digest) << "length " << c.input.size();
    EXPECT_EQ(buildMD5Code(c.input.data(), static_cast<uint32_t>(c.input.size())), c.digest);
  }
}

TEST(BuildMD5Code, InputsAroundTheSliceSize) {
  EXPECT_EQ(buildMD5Code(std::string(1024, 'a')), "c9a34cfc85d982698c6ac89f76071abd");
  EXPECT_EQ(buildMD5Code(std::string(1025, 'a')), "ae187e1febee2a150b64849c32d566ca");
  EXPECT_EQ(buildMD5Code(std::string(3000, 'a')), "6ca003d00c9bb4569a4a27d751db7a89");
  // Every byte value, so a sign or width slip in the feed would show.
  std::string bytes(5000, '\0');
  // Since 31 is odd, i * 31 + 7 modulo 256 hits each byte value once per 256 indices: i = 0 gives
  // 7 and i = 8 gives 255.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  EXPECT_EQ(buildMD5Code(bytes.data(), static_cast<uint32_t>(bytes.size())),
            "737e8d6936eb9eea5a227f693aa115a1");
}

TEST(BuildMD5Code, BinaryBytesIncludingNul) {
  const unsigned char bytes[] = {0x00, 0xff, 0x00, 0x10};
  // Both forms must give one digest, so the zero bytes are hashed rather than ending the input.
  EXPECT_EQ(buildMD5Code(bytes, sizeof bytes), "8007cceb4f44fdc3b10aadf55b127cc8");
  EXPECT_EQ(buildMD5Code(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes)),
            "8007cceb4f44fdc3b10aadf55b127cc8");
}

TEST(BuildMD5Code, NullDataWithBytesIsRefused) {
  // Null with length 0 hashes as empty input and matches the "" digest above, while null with a
  // non-zero length yields an empty string instead of a digest.
  EXPECT_EQ(buildMD5Code(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(buildMD5Code(nullptr, 16), "");
}

}  // namespace
}  // namespace Platform
}  // namespace ORNEL
