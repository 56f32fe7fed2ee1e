#include "archives/wiped_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "framework/mem_stream_reader.h"
#include "support/freed_blocks.h"
#include "support/streams.h"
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

// A reader takes a WipedArray's block over, masked or not: it reads the
// bytes, hands the block out to nobody (it is no array allocation), and
// wipes it whole, past the bytes it reads, before the tracker frees it.
TEST(WipedBytesTest, ReaderOverAWipedArrayWipesItWhenItGoes) {
  const std::string secret = "licence=WIPE;user=alice";
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked ? "masked" : "plain");
    FreedBlocks freed;
    WipedArray bytes = makeWipedArray(secret.size() + 8);
    ASSERT_TRUE(bytes);
    const uint8_t* block = bytes.get();
    for (size_t i = 0; i < secret.size(); ++i) {
      bytes[i] = static_cast<uint8_t>(secret[i] ^ (masked ? 0x3C : 0));
    }
    std::memset(bytes.get() + secret.size(), 'x', 8);
    {
      RefPtr<IStreamReader> reader =
          readerOverWipedArray(bytes, static_cast<uint32_t>(secret.size()),
                               masked ? std::optional<uint32_t>(0x3C) : std::nullopt);
      ASSERT_TRUE(reader);
      EXPECT_FALSE(bytes);
      EXPECT_EQ(corekit_test::readAll(reader.get()), secret);
      if (!masked) {
        EXPECT_EQ(static_cast<MemStreamReader*>(reader.get())->releaseBuffer(), nullptr);
      }
      EXPECT_FALSE(freed.at(block));
    }
    const auto left = freed.at(block);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->bytes.size(), secret.size() + 8);
    EXPECT_TRUE(allZero(left->bytes));
  }
}

}  // namespace
}  // namespace ORNEL
