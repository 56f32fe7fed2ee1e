#include "archives/wiped_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/freed_blocks.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::allZero;
using corekit_test::FreedBlocks;

void fill(WipedBytes& bytes, const std::string& with) {
  std::memcpy(bytes.data(), with.data(), with.size());
}

// Every block a WipedBytes lets go of, when it grows into a bigger one and
// when it goes away, is overwritten before the memory tracker frees it.
TEST(WipedBytesTest, EveryBlockIsWipedBeforeItIsFreed) {
  const std::string secret = corekit_test::patternBytes(1000, 7) + "licence=WIPE";
  FreedBlocks freed;
  const uint8_t* first = nullptr;
  const uint8_t* second = nullptr;
  {
    WipedBytes bytes(100);
    first = bytes.data();
    fill(bytes, secret.substr(0, 100));
    bytes.grow(secret.size());
    second = bytes.data();
    EXPECT_EQ(std::memcmp(bytes.data(), secret.data(), 100), 0) << "growing keeps the bytes";
    fill(bytes, secret);
    const auto left = freed.at(first);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->bytes.size(), 100u);
    EXPECT_TRUE(allZero(left->bytes));

    // Resized, the block stays for the new bytes, the old ones wiped: going
    // away, only the new ones are left to wipe.
    bytes.resize(10);
    EXPECT_EQ(bytes.data(), second);
    fill(bytes, secret.substr(0, 10));
  }
  const auto last = freed.at(second);
  ASSERT_TRUE(last);
  ASSERT_GE(last->bytes.size(), secret.size());
  EXPECT_TRUE(allZero(last->bytes.substr(0, secret.size())));
}

}  // namespace
}  // namespace ORNEL
