#include "framework/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace ORNEL {
namespace {

// Known words and their bytes: the least significant byte comes first, and
// a byte of 0x80 or more is never sign-extended into the bytes above it.
TEST(LittleEndianTest, WordsAndTheirBytes) {
  struct Case {
    uint32_t value;
    std::array<uint8_t, 4> bytes;
  };
  const Case cases[] = {
      {0x00000000u, {0x00, 0x00, 0x00, 0x00}}, {0x12345678u, {0x78, 0x56, 0x34, 0x12}},
      {0x00000080u, {0x80, 0x00, 0x00, 0x00}}, {0x0000FF00u, {0x00, 0xFF, 0x00, 0x00}},
      {0x80000000u, {0x00, 0x00, 0x00, 0x80}}, {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // At an odd place inside a larger buffer, whose other bytes stay.
    std::array<uint8_t, 7> buffer{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    encodeLittleEndian32(buffer.data() + 1, c.value);
    EXPECT_EQ(buffer[0], 0xA5);
    EXPECT_EQ(buffer[5], 0xA5);
    EXPECT_EQ((std::array<uint8_t, 4>{buffer[1], buffer[2], buffer[3], buffer[4]}), c.bytes);
    EXPECT_EQ(decodeLittleEndian32(c.bytes.data()), c.value);
  }
}

}  // namespace
}  // namespace ORNEL
