// RC4 is kept by OpenSSL 3 as a legacy interface; the reference state is
// worked out with it directly.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "archives/rc4_keystream_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archives/rc4_crypto.h"
#include "framework/factory.h"
#include "framework/ref_ptr.h"
#include "support/encrypted_archives.h"
#include "support/freed_blocks.h"
#include "support/objects.h"
#include "support/temp_dir.h"

namespace {

using corekit_test::patternBytes;
using corekit_test::rc4;
using corekit_test::resourceKey;
using ORNEL::RC4Crypto;
using ORNEL::RC4Cursor;
using ORNEL::RC4Keystream;
using ORNEL::RC4KeystreamCache;
using ORNEL::RefPtr;
using Key = std::vector<uint8_t>;

constexpr uint32_t kMiB = 1u << 20;

RefPtr<RC4Crypto> makeCrypto(const Key& key) {
  return corekit_test::adopt(new RC4Crypto(key.data(), static_cast<uint32_t>(key.size())));
}

// The cipher's output for input, written at an offset into a larger buffer so
// that neither side is aligned the way a fresh allocation is.
std::string encipherAt(RC4Crypto* crypto, const std::string& input, size_t shift) {
  std::string source(shift, '\0');
  source += input;
  std::string destination(input.size() + shift, '\0');
  const auto length = static_cast<uint32_t>(input.size());
  EXPECT_EQ(crypto->encrypt(reinterpret_cast<uint8_t*>(&destination[0]) + shift,
                            reinterpret_cast<const uint8_t*>(source.data()) + shift, length),
            length);
  return destination.substr(shift);
}

// Puts the process-wide limit back when a test that changed it ends.
class LimitGuard {
 public:
  explicit LimitGuard(uint32_t bytes) : mSaved(RC4KeystreamCache::instance().getBytesPerKey()) {
    RC4KeystreamCache::instance().setBytesPerKey(bytes);
  }
  ~LimitGuard() { RC4KeystreamCache::instance().setBytesPerKey(mSaved); }
  LimitGuard(const LimitGuard&) = delete;
  LimitGuard& operator=(const LimitGuard&) = delete;

 private:
  uint32_t mSaved;
};

TEST(RC4KeystreamCacheTest, PartsOfEverySizeMatchOpenSSL) {
  RC4KeystreamCache::instance().wipe();
  auto crypto = makeCrypto(resourceKey());
  // Growing and shrinking, around the 16-byte steps of the XOR and the first
  // size the keystream takes, and past several doublings of it.
  const uint32_t sizes[] = {1,    15,   16,       17,       4095,         4096, 4097, 3 * kMiB + 5,
                            4097, 4096, 4095,     17,       16,           15,   1,    64 * 1024 + 3,
                            3,    100,  2 * kMiB, 5 * kMiB, 5 * kMiB + 1, 7};
  uint32_t salt = 0;
  for (uint32_t size : sizes) {
    for (size_t shift : {0, 1, 3}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, shifted by " + std::to_string(shift));
      const std::string input = patternBytes(size, ++salt);
      ASSERT_EQ(encipherAt(crypto.get(), input, shift), rc4(input));
    }
  }
}

TEST(RC4KeystreamCacheTest, EnciphersInPlace) {
  auto crypto = makeCrypto(resourceKey());
  for (uint32_t size : {1u, 17u, 4097u, kMiB + 9}) {
    const std::string input = patternBytes(size, size);
    std::string bytes = input;
    auto* data = reinterpret_cast<uint8_t*>(&bytes[0]);
    crypto->encrypt(data, data, size);
    ASSERT_EQ(bytes, rc4(input)) << size;
    crypto->decrypt(data, data, size);
    ASSERT_EQ(bytes, input) << size;
  }
}

TEST(RC4KeystreamCacheTest, PartsAcrossTheLimitMatchOpenSSL) {
  const uint32_t limit = 64 * 1024;
  LimitGuard guard(limit);
  auto crypto = makeCrypto(resourceKey());
  const Key other = {1, 2, 3, 4, 5};
  auto otherCrypto = makeCrypto(other);
  uint32_t salt = 100;
  for (uint32_t size : {limit - 1, limit, limit + 1, 3 * limit, limit, 5u, limit + 1, 4 * limit}) {
    SCOPED_TRACE(size);
    const std::string input = patternBytes(size, ++salt);
    ASSERT_EQ(encipherAt(crypto.get(), input, 1), rc4(input));
    ASSERT_EQ(encipherAt(otherCrypto.get(), input, 0), rc4(input, other));
  }

  // Past the limit RC4 runs on from the keystream's end: nothing longer
  // than the limit is kept, however long the part.
  EXPECT_LE(RC4KeystreamCache::instance().getCachedBytes(), 2u * limit);
  const std::string input = patternBytes(5 * limit + 3, 7);
  std::string output(input.size(), '\0');
  const Key& key = resourceKey();
  ASSERT_TRUE(RC4KeystreamCache::instance().apply(
      key.data(), static_cast<uint32_t>(key.size()), reinterpret_cast<uint8_t*>(&output[0]),
      reinterpret_cast<const uint8_t*>(input.data()), static_cast<uint32_t>(input.size())));
  EXPECT_EQ(output, rc4(input));
}

// A part arriving piece by piece (as a download brings a block) is
// deciphered like the whole part at once: pieces of any size, across the
// segments of the keystream and its limit, and again after a restart.
TEST(RC4KeystreamCacheTest, PiecesOfAPartMatchOpenSSL) {
  const uint32_t limit = 100000;  // not a segment's end
  LimitGuard guard(limit);
  const Key& key = resourceKey();
  const std::string input = patternBytes(3 * limit, 5);
  const std::string expected = rc4(input);
  const std::vector<std::vector<uint32_t>> cuttings = {
      {1, 4095, 4096, 4097, 8191, 8193, 99999, 100000, 100001, 100002, 250000},
      {limit},
      {limit - 1},
      {limit + 1},
      {}};
  for (const auto& cuts : cuttings) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::to_string(cuts.size()) + " cuts, round " + std::to_string(round));
      RC4Cursor cursor(
          RC4KeystreamCache::instance().keystreamOf(key.data(), static_cast<uint32_t>(key.size())));
      if (round == 1) {
        // A run that went past the limit, then starts over.
        std::string scratch(limit + 10, '\0');
        auto* bytes = reinterpret_cast<uint8_t*>(&scratch[0]);
        ASSERT_TRUE(cursor.apply(bytes, bytes, static_cast<uint32_t>(scratch.size())));
        cursor.restart();
      }
      std::string output(input.size(), '\0');
      uint32_t at = 0;
      std::vector<uint32_t> ends = cuts;
      ends.push_back(static_cast<uint32_t>(input.size()));
      for (uint32_t end : ends) {
        ASSERT_TRUE(cursor.apply(reinterpret_cast<uint8_t*>(&output[at]),
                                 reinterpret_cast<const uint8_t*>(input.data()) + at, end - at));
        at = end;
      }
      ASSERT_EQ(output, expected);
    }
  }
}

TEST(RC4KeystreamCacheTest, MoreKeysThanItKeepsStayRight) {
  std::vector<Key> keys;
  for (uint8_t k = 0; k < RC4KeystreamCache::kMaxKeys + 3; ++k) {
    keys.push_back(Key{k, static_cast<uint8_t>(k * 7), 0x5a});
  }
  // The same two bytes are keys of different lengths: a key is all of them.
  keys.push_back(Key{0, 0});
  keys.push_back(Key{0, 0, 0});
  for (int round = 0; round < 3; ++round) {
    for (size_t k = 0; k < keys.size(); ++k) {
      SCOPED_TRACE(k);
      const std::string input = patternBytes(5000 + 1000 * static_cast<uint32_t>(k), round);
      ASSERT_EQ(encipherAt(makeCrypto(keys[k]).get(), input, 0), rc4(input, keys[k]));
    }
  }
}

// The table keeps four keys; the one used least recently gives way to a
// fifth.
TEST(RC4KeystreamCacheTest, KeepsFourKeysTheLeastRecentlyUsedGoingFirst) {
  RC4KeystreamCache& cache = RC4KeystreamCache::instance();
  cache.wipe();
  std::vector<Key> keys;
  std::vector<std::weak_ptr<ORNEL::RC4Keystream>> kept;
  for (uint8_t k = 0; k < 5; ++k) keys.push_back(Key{0x40, k, 0x41});
  auto use = [&](size_t k) {
    return cache.keystreamOf(keys[k].data(), static_cast<uint32_t>(keys[k].size()));
  };
  for (size_t k = 0; k < 4; ++k) kept.push_back(use(k));
  // Key 0 used again: key 1 is now the least recently used.
  EXPECT_EQ(use(0), kept[0].lock());
  for (size_t k = 0; k < 4; ++k) EXPECT_FALSE(kept[k].expired()) << k;
  kept.push_back(use(4));
  EXPECT_TRUE(kept[1].expired());
  for (size_t k : {0u, 2u, 3u, 4u}) EXPECT_FALSE(kept[k].expired()) << k;
  // Key 1 comes back as a new keystream, and key 2 gives way.
  EXPECT_TRUE(use(1));
  EXPECT_TRUE(kept[2].expired());
  cache.wipe();
  for (const auto& keystream : kept) EXPECT_TRUE(keystream.expired());
}

// A keystream the table drops (a fifth key in use, or a wipe) is wiped, its
// key and RC4 state with it, before its memory goes.
TEST(RC4KeystreamCacheTest, DroppedKeystreamsAreWipedBeforeTheirMemoryGoes) {
  RC4KeystreamCache& cache = RC4KeystreamCache::instance();
  const Key key = {0x6b, 0x65, 0x79, 0x2d, 0x77, 0x69, 0x70, 0x65, 0x2d, 0x74, 0x65,
                   0x73, 0x74, 0x2d, 0x31, 0x37, 0xa5, 0x5a, 0xc3, 0x3c, 0x99};
  const auto keyBytes = std::string(key.begin(), key.end());
  for (bool evicted : {true, false}) {
    SCOPED_TRACE(evicted ? "evicted" : "wiped");
    cache.wipe();
    corekit_test::FreedBlocks freed;
    const void* object = nullptr;
    std::vector<std::pair<const uint8_t*, uint32_t>> segments;
    std::string keystreamBytes;
    std::string state;
    {
      std::shared_ptr<ORNEL::RC4Keystream> keystream =
          cache.keystreamOf(key.data(), static_cast<uint32_t>(key.size()));
      ASSERT_TRUE(keystream);
      ASSERT_TRUE(keystream->makeUpTo(3 * RC4Keystream::kFirstSegmentBytes));
      object = keystream.get();
      for (uint64_t at = 0; at < keystream->madeBytes();) {
        uint32_t count = 0;
        const uint8_t* bytes = keystream->bytesAt(at, count);
        segments.emplace_back(bytes, count);
        keystreamBytes.append(reinterpret_cast<const char*>(bytes), count);
        at += count;
      }
      // The RC4 state after the bytes made: its 256-word permutation.
      RC4_KEY schedule;
      RC4_set_key(&schedule, static_cast<int>(key.size()), key.data());
      std::string zeros(keystreamBytes.size(), '\0');
      RC4(&schedule, zeros.size(), reinterpret_cast<const unsigned char*>(zeros.data()),
          reinterpret_cast<unsigned char*>(&zeros[0]));
      ASSERT_EQ(zeros, keystreamBytes);
      state.assign(reinterpret_cast<const char*>(schedule.data), sizeof schedule.data);
    }
    ASSERT_EQ(segments.size(), 3u);
    ASSERT_FALSE(freed.holding(object));
    if (evicted) {
      for (uint8_t k = 0; k < RC4KeystreamCache::kMaxKeys; ++k) {
        const Key other = {k, 0x77};
        cache.keystreamOf(other.data(), static_cast<uint32_t>(other.size()));
      }
    } else {
      cache.wipe();
    }
    const auto objectBlock = freed.holding(object);
    ASSERT_TRUE(objectBlock) << "the keystream's key and state are in the tracker's memory";
    EXPECT_EQ(objectBlock->bytes.find(keyBytes), std::string::npos);
    EXPECT_EQ(objectBlock->bytes.find(state), std::string::npos);
    for (const auto& [bytes, count] : segments) {
      const auto segment = freed.at(bytes);
      ASSERT_TRUE(segment) << "the keystream's segments are in the tracker's memory";
      EXPECT_EQ(segment->bytes.size(), count);
      EXPECT_TRUE(corekit_test::allZero(segment->bytes));
    }
  }
  cache.wipe();
}

TEST(RC4KeystreamCacheTest, ANewKeyOnTheSameCipherTakesItsOwnKeystream) {
  const Key first = {1, 2, 3};
  const Key second = {3, 2, 1};
  auto crypto = makeCrypto(first);
  const std::string input = patternBytes(10000, 42);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(encipherAt(crypto.get(), input, 0), rc4(input, first));
    crypto->setKey(second.data(), static_cast<uint32_t>(second.size()));
    ASSERT_EQ(encipherAt(crypto.get(), input, 0), rc4(input, second));
    crypto->setKey(first.data(), static_cast<uint32_t>(first.size()));
  }
}

TEST(RC4KeystreamCacheTest, KeystreamsGrowToTheLargestPartAndGoWithTheFactory) {
  RC4KeystreamCache& cache = RC4KeystreamCache::instance();
  cache.wipe();
  EXPECT_EQ(cache.getCachedBytes(), 0u);
  auto crypto = makeCrypto(resourceKey());
  const std::string small = patternBytes(100, 1);
  encipherAt(crypto.get(), small, 0);
  const uint64_t first = cache.getCachedBytes();
  EXPECT_GE(first, 100u);
  EXPECT_LE(first, 64u * 1024);
  // A larger part makes it grow, to at most twice the largest part.
  const std::string large = patternBytes(kMiB + 1, 2);
  EXPECT_EQ(encipherAt(crypto.get(), large, 0), rc4(large));
  EXPECT_GE(cache.getCachedBytes(), kMiB + 1u);
  EXPECT_LE(cache.getCachedBytes(), 2u * (kMiB + 1));

  // A factory going away (the library's shutdown) wipes them all, and the
  // ciphers still give RC4 afterwards.
  ORNEL::Factory* factory = new ORNEL::Factory;
  factory->release();
  EXPECT_EQ(cache.getCachedBytes(), 0u);
  EXPECT_EQ(encipherAt(crypto.get(), large, 0), rc4(large));
}

TEST(RC4KeystreamCacheTest, ThreadsShareKeystreamsWhileTheyGrowAndGo) {
  const Key other = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  auto crypto = makeCrypto(resourceKey());
  auto otherCrypto = makeCrypto(other);
  // The expected output of every size, worked out before the threads start.
  const uint32_t sizes[] = {1, 16, 4097, 70000, 300000, 1 << 20, 33, 2 * kMiB + 1};
  std::vector<std::string> inputs;
  std::vector<std::string> expected;
  std::vector<std::string> expectedOther;
  for (uint32_t size : sizes) {
    inputs.push_back(patternBytes(size, size));
    expected.push_back(rc4(inputs.back()));
    expectedOther.push_back(rc4(inputs.back(), other));
  }
  RC4KeystreamCache::instance().wipe();

  std::atomic<int> mismatches{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 12; ++round) {
        const size_t i = (t + round * 3) % inputs.size();
        const bool useOther = (t + round) % 2 == 1;
        RC4Crypto* cipher = useOther ? otherCrypto.get() : crypto.get();
        if (encipherAt(cipher, inputs[i], t % 4) != (useOther ? expectedOther[i] : expected[i])) {
          ++mismatches;
        }
      }
    });
  }
  // Wiping while the ciphers run takes nothing from under them.
  std::thread wiper([&] {
    while (!done) {
      RC4KeystreamCache::instance().wipe();
      std::this_thread::yield();
    }
  });
  for (auto& thread : threads) thread.join();
  done = true;
  wiper.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
