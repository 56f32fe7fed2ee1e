/*
 * Tests the random and bit-math helpers. RandomGenerator acts as a seeded std::mt19937, and its
 * bounded, reversed and floating-point draws are each built from one raw draw. The Math::random
 * wrappers draw from one process-wide generator. FastRandom is a xoshiro256** stream that
 * Math::randomBytes keeps per thread and seeds from raw draws of that shared generator, and every
 * seeding of the shared generator restarts those streams. Many tests run a twin generator with the
 * same seed to pin down exactly which draws each call uses. The rest covers UUID text, bit
 * counting and reversal, rounding to multiples, float comparison, angle conversion and the
 * constants.
 */
#include "framework/math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/fast_random.h"
#include "framework/random_generator.h"

namespace ORNEL {
namespace {

// 4123659995 is the 10000th output that the C++ standard requires of std::mt19937 from its default
// seed 5489. Both construction and setRandomSeed must reach it.
TEST(RandomGeneratorTest, SeedOf5489GivesTheStandardCheckValue) {
  RandomGenerator constructed(5489);
  RandomGenerator reseeded(77);
  reseeded.setRandomSeed(5489);
  uint32_t a = 0;
  uint32_t b = 0;
  for (int i = 0; i < 10000; ++i) {
    a = constructed.nextUint();
    b = reseeded.nextUint();
  }
  EXPECT_EQ(a, 4123659995u);
  EXPECT_EQ(b, 4123659995u);
  EXPECT_EQ(constructed.getRandomSeed(), 5489u);
}

// The seeds cover both ends of the 32-bit range, and each must reproduce 1500 outputs of
// std::mt19937 exactly, so the generator applies no change of its own to the seed.
TEST(RandomGeneratorTest, MatchesTheStandardEngineForAnySeed) {
  for (uint32_t seed : {1u, 0xFFFFFFFFu, 0u, 123456789u}) {
    RandomGenerator generator(1);
    generator.setRandomSeed(seed);  // 0 is used as is here
    EXPECT_EQ(generator.getRandomSeed(), seed);
    std::mt19937 reference(seed);
    for (int i = 0; i < 1500; ++i) ASSERT_EQ(generator.nextUint(), reference()) << seed;
  }
}

// A constructor seed of 0 means: draw a seed, record it and use it, so getRandomSeed can rebuild
// the same sequence afterwards.
TEST(RandomGeneratorTest, SeedZeroDrawsAFreshSeedThatReproducesTheSequence) {
  RandomGenerator first(0);
  RandomGenerator second(0);
  // Seeds come from the random device, not the clock, so two generators
  // made in the same second differ (a 2^-32 chance aside).
  EXPECT_NE(first.getRandomSeed(), second.getRandomSeed());
  std::mt19937 reference(first.getRandomSeed());
  for (int i = 0; i < 700; ++i) ASSERT_EQ(first.nextUint(), reference());
}

// Each degenerate call must return its bound without using a draw. The last check passes only if
// generator is still at its first output, like twin.
TEST(RandomGeneratorTest, EmptyRangesReturnWithoutDrawing) {
  RandomGenerator generator(42);
  RandomGenerator twin(42);
  EXPECT_EQ(generator.nextUint(0), 0u);
  EXPECT_EQ(generator.nextUint(7, 7), 7u);
  EXPECT_EQ(generator.nextFloat(2.0f, 2.0f), 2.0f);
  EXPECT_EQ(generator.nextDouble(-3.5, -3.5), -3.5);
  // With NaN at either end, the first argument comes back unchanged and nothing is drawn.
  EXPECT_TRUE(std::isnan(generator.nextFloat(NAN, 1.0f)));
  EXPECT_EQ(generator.nextFloat(1.0f, NAN), 1.0f);
  EXPECT_EQ(generator.nextUint(), twin.nextUint());
}

TEST(RandomGeneratorTest, BoundedDrawsFollowTheRawSequence) {
  RandomGenerator generator(2024);
  RandomGenerator twin(2024);
  // For n = 0xFFFFFFFF, n + 1 wraps to 0, so the full raw value is returned instead of a modulo by
  // zero.
  EXPECT_EQ(generator.nextUint(0xFFFFFFFFu), twin.nextUint());
  for (uint32_t n : {1u, 5u, 255u, 10000u, 0xFFFFFFFEu}) {
    // A bound n maps one raw draw r to r % (n + 1). For n = 5 and r = 17 the result is 5, so the
    // upper bound is included.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(generator.nextUint(n), twin.nextUint() % (n + 1)) << n;
  }
  for (int i = 0; i < 200; ++i) {
    // The range 3..9 has 7 values: a raw draw of 20 gives 3 + 20 % 7 = 9.
    uint32_t forward = generator.nextUint(3, 9);
    ASSERT_EQ(forward, 3 + twin.nextUint() % 7);
    // Swapped bounds are put in order first, so the result uses the same formula and also takes
    // exactly one draw.
    uint32_t backward = generator.nextUint(9, 3);
    ASSERT_EQ(backward, 3 + twin.nextUint() % 7);
  }
}

TEST(RandomGeneratorTest, FloatsAreEvenStepsWithBothEndsReached) {
  RandomGenerator generator(7);
  RandomGenerator twin(7);
  bool sawLow = false;
  bool sawHigh = false;
  for (int i = 0; i < 200000; ++i) {
    // A float draw is low + (high - low) * (k * 0.0001f) with k = r % 10001, giving 10001 evenly
    // spaced values. For example, k = 5000 gives 1.5.
    float value = generator.nextFloat(1.0f, 2.0f);
    float k = static_cast<float>(twin.nextUint() % 10001);
    ASSERT_EQ(value, 1.0f + (2.0f - 1.0f) * (k * 0.0001f));
    ASSERT_GE(value, 1.0f);
    ASSERT_LE(value, 2.0f);
    // k = 0 and k = 10000 must each give the exact bound, so neither end is left out.
    sawLow = sawLow || value == 1.0f;
    sawHigh = sawHigh || value == 2.0f;
  }
  EXPECT_TRUE(sawLow);
  EXPECT_TRUE(sawHigh);

  for (int i = 0; i < 1000; ++i) {
    // The reversed bounds become -10..10, so k = 2500 gives -10 + 20 * 0.25 = -5.
    double value = generator.nextDouble(10.0, -10.0);
    double k = static_cast<double>(twin.nextUint() % 10001);
    ASSERT_EQ(value, -10.0 + 20.0 * (k * 0.0001));
  }
}

TEST(RandomGeneratorTest, FullFloatRangeStaysFinite) {
  RandomGenerator generator(11);
  for (int i = 0; i < 20000; ++i) {
    // The span 2 * FLT_MAX cannot be held in a float, yet no draw may come out infinite.
    float f = generator.nextFloat(-FLT_MAX, FLT_MAX);
    ASSERT_TRUE(std::isfinite(f)) << i;
    double d = generator.nextDouble(DBL_MAX, -DBL_MAX);
    ASSERT_TRUE(std::isfinite(d)) << i;
  }
  // The ends of the range are still reachable exactly: k = 0 and k = 10000.
  RandomGenerator seeker(11);
  RandomGenerator twin(11);
  bool sawLow = false;
  bool sawHigh = false;
  // twin predicts k for each draw of seeker, and the loop stops early once both ends have turned
  // up.
  for (int i = 0; i < 200000 && !(sawLow && sawHigh); ++i) {
    uint32_t k = twin.nextUint() % 10001;
    float f = seeker.nextFloat(-FLT_MAX, FLT_MAX);
    if (k == 0) {
      EXPECT_EQ(f, -FLT_MAX);
      sawLow = true;
    }
    if (k == 10000) {
      EXPECT_EQ(f, FLT_MAX);
      sawHigh = true;
    }
  }
  EXPECT_TRUE(sawLow && sawHigh);
}

TEST(MathRandomTest, SeedingTheSharedGeneratorMakesDrawsReproducible) {
  // Math draws from the one shared generator, so the standard check value must also appear through
  // Math::random.
  Math::setRandomSeed(5489);
  EXPECT_EQ(Math::getRandomSeed(), 5489u);
  uint32_t value = 0;
  for (int i = 0; i < 10000; ++i) value = Math::random();
  EXPECT_EQ(value, 4123659995u);

  Math::setRandomSeed(99);
  RandomGenerator twin(99);
  // Each Math wrapper must use exactly one draw, in call order, matching the same call on a
  // RandomGenerator with the same seed.
  EXPECT_EQ(Math::random(255), twin.nextUint(255));
  EXPECT_EQ(Math::random<unsigned int>(128, 255), twin.nextUint(128, 255));
  EXPECT_EQ(Math::random<float>(0.0f, 1.0f), twin.nextFloat(0.0f, 1.0f));
  EXPECT_EQ(Math::random<double>(0.0, 1.0), twin.nextDouble(0.0, 1.0));
  EXPECT_EQ(Math::random(), twin.nextUint());
}

// The stream Math::randomBytes starts after a seeding: seeded from the next
// eight raw draws of the process-wide generator.
FastRandom streamAfter(RandomGenerator& twin) {
  // The seed words are filled in the same order that Math::randomBytes must use, one raw draw per
  // word.
  uint32_t words[FastRandom::kSeedWords];
  for (uint32_t& word : words) word = twin.nextUint();
  FastRandom stream;
  stream.seed(words);
  return stream;
}

TEST(FastRandomTest, GivesTheKnownSequence) {
  // The state {1, 2, 3, 4}, as the reference xoshiro256** starts from it.
  const uint32_t words[FastRandom::kSeedWords] = {1, 0, 2, 0, 3, 0, 4, 0};
  // Seed words pair up low word first into 64-bit state words. The first output traced through
  // xoshiro256** is rotl(2 * 5, 7) * 9 = 1280 * 9 = 11520.
  FastRandom stream;
  stream.seed(words);
  EXPECT_EQ(stream.next(), 11520u);
  EXPECT_EQ(stream.next(), 0u);
  EXPECT_EQ(stream.next(), 1509978240u);
  EXPECT_EQ(stream.next(), 1215971899390074240u);

  // Bytes are the steps' bits, least significant byte first; the rest of a
  // step that a length leaves over is dropped.
  FastRandom bytes;
  bytes.seed(words);
  uint8_t filled[11];
  // The 11 bytes take all 8 bytes of the first step and 3 of the all-zero second step. 11520 is
  // 0x2D00, so the bytes are 00 2D and then zeros, and next() afterwards gives the third value.
  bytes.fill(filled, sizeof filled);
  const uint8_t expected[11] = {0x00, 0x2d, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(filled, filled + 11, expected));
  EXPECT_EQ(bytes.next(), 1509978240u);

  // The all-zero state would give zeros for ever.
  const uint32_t zero[FastRandom::kSeedWords] = {};
  FastRandom fromZero;
  fromZero.seed(zero);
  uint64_t any = 0;
  for (int i = 0; i < 4; ++i) any |= fromZero.next();
  EXPECT_NE(any, 0u);
}

TEST(MathRandomTest, RandomBytesAreReproducibleAfterASeeding) {
  Math::setRandomSeed(99);
  RandomGenerator twin(99);
  // stream predicts this thread's byte stream because it is seeded from the same draws that follow
  // the seeding of twin.
  FastRandom stream = streamAfter(twin);

  // The first call seeds a stream with eight draws; later calls of the same
  // thread go on with the same stream and draw nothing more.
  uint8_t bytes[37];
  uint8_t expected[37];
  Math::randomBytes(bytes, sizeof bytes);
  stream.fill(expected, sizeof expected);
  EXPECT_TRUE(std::equal(bytes, bytes + 37, expected));
  Math::randomBytes(bytes, 16);
  stream.fill(expected, 16);
  EXPECT_TRUE(std::equal(bytes, bytes + 16, expected));
  // A null destination or a zero length copies nothing and draws nothing. The next raw value is
  // therefore still the draw right after the seed words.
  Math::randomBytes(nullptr, 5);
  Math::randomBytes(bytes, 0);
  EXPECT_EQ(Math::random(), twin.nextUint());

  // Every seeding starts the stream again from the generator.
  Math::setRandomSeed(99);
  // Reseeding with the same value must give the same stream as before, not carry on with the old
  // one.
  RandomGenerator again(99);
  FastRandom restarted = streamAfter(again);
  Math::randomBytes(bytes, sizeof bytes);
  restarted.fill(expected, sizeof expected);
  EXPECT_TRUE(std::equal(bytes, bytes + 37, expected));
  EXPECT_EQ(Math::random(), again.nextUint());
}

TEST(MathRandomTest, RandomBytesTakeEveryValue) {
  // 65536 bytes are enough for each of the 256 values to turn up many times.
  std::vector<uint8_t> bytes(1 << 16);
  Math::randomBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  std::vector<int> counts(256, 0);
  for (uint8_t byte : bytes) ++counts[byte];
  // 256 expected per value: a count far from it would be a broken stream.
  for (int value = 0; value < 256; ++value) {
    EXPECT_GT(counts[value], 128) << value;
    EXPECT_LT(counts[value], 384) << value;
  }
}

TEST(MathRandomTest, ThreadsFillingAtOnceGetDifferentBytes) {
  const int kThreads = 8;
  // Each thread alternates byte fills with raw draws, so the shared generator and the per-thread
  // streams are used at the same time.
  Math::setRandomSeed(2024);
  std::vector<std::vector<uint8_t>> filled(kThreads, std::vector<uint8_t>(4096));
  std::vector<uint32_t> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&filled, &drawn, t] {
      for (int round = 0; round < 50; ++round) {
        Math::randomBytes(filled[t].data(), static_cast<uint32_t>(filled[t].size()));
        drawn[t] = Math::random();
      }
      // A thread that seeds meanwhile makes every stream start again.
      if (t == 0) Math::setRandomSeed(2025);
      // This final fill is the one compared. Whether it runs before or after thread 0's reseed,
      // each thread's bytes must differ from every other thread's.
      Math::randomBytes(filled[t].data(), static_cast<uint32_t>(filled[t].size()));
    });
  }
  for (auto& thread : threads) thread.join();
  // No two threads filled from one stream at once, nor from the same point
  // of one: no two threads got the same bytes.
  std::set<std::vector<uint8_t>> distinct(filled.begin(), filled.end());
  // The set drops duplicates, so a size of 8 means eight distinct fills.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
}

TEST(MathRandomTest, TypedRangesStayInsideTheirBounds) {
  Math::setRandomSeed(31337);
  for (int i = 0; i < 5000; ++i) {
    // Narrow bounds pass through 32 bits and come back within the unsigned char range.
    unsigned char byte = Math::random<unsigned char>(250, 255);
    ASSERT_GE(byte, 250);
    ASSERT_LE(byte, 255);
    // The bounds are cut to 32 bits: 5000000000 becomes 705032704.
    long long wide = Math::random<long long>(0, 5000000000LL);
    ASSERT_GE(wide, 0);
    ASSERT_LE(wide, 705032704LL);
    long long marker = Math::random<long long>(1, 7);
    ASSERT_GE(marker, 1);
    ASSERT_LE(marker, 7);
    // Bounds above 16 bits must also pass through unchanged.
    unsigned int index = Math::random<unsigned int>(0x1000000, 0xF000000);
    ASSERT_GE(index, 0x1000000u);
    ASSERT_LE(index, 0xF000000u);
    ASSERT_LE(Math::random(255), 255u);
    // Math's own full float range must still give finite results.
    ASSERT_TRUE(std::isfinite(Math::random<float>(Math::cMinFloat, Math::cMaxFloat)));
  }
}

// Eight threads each take 20000 raw draws from the shared generator.
TEST(MathRandomTest, ConcurrentDrawsHandOutEachValueOnce) {
  const int kThreads = 8;
  const int kDraws = 20000;
  Math::setRandomSeed(4242);
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      drawn[t].reserve(kDraws);
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(Math::random());
    });
  }
  for (auto& thread : threads) thread.join();

  // A corrupted engine would repeat or skip outputs; a sound one hands out
  // exactly the first kThreads * kDraws values of the sequence.
  std::vector<uint32_t> all;
  for (auto& values : drawn) all.insert(all.end(), values.begin(), values.end());
  std::vector<uint32_t> expected;
  std::mt19937 reference(4242);
  for (int i = 0; i < kThreads * kDraws; ++i) expected.push_back(reference());
  // Sorting removes the interleaving, which depends on scheduling, so only the multiset of values
  // is compared.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

// Threads mix typed draws with reads of the seed but never reseed, so only ranges can be checked,
// not values.
TEST(MathRandomTest, ConcurrentMixedDrawsStayInRange) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 5000; ++i) {
        if (Math::random<unsigned char>(10, 20) < 10) ++failures[t];
        float f = Math::random<float>(-1.0f, 1.0f);
        if (f < -1.0f || f > 1.0f) ++failures[t];
        if (Math::random(3) > 3) ++failures[t];
        // Thread 0 reads the seed now and then while the others draw.
        if (t == 0 && i % 1000 == 0) Math::getRandomSeed();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// The pattern is a version-4 UUID in lowercase hex: the third group starts with 4 and the fourth
// with 8, 9, a or b.
bool isUuid(const std::string& text) {
  static const std::regex pattern(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return std::regex_match(text, pattern);
}

TEST(MathUuidTest, VersionFourTextWithAndWithoutDashes) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    // 36 characters are 32 hex digits plus 4 dashes.
    std::string uuid = Math::generateUUID(false);
    ASSERT_EQ(uuid.size(), 36u);
    ASSERT_TRUE(isUuid(uuid)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);

  for (int i = 0; i < 200; ++i) {
    std::string compact = Math::generateUUID(true);
    ASSERT_EQ(compact.size(), 32u);
    ASSERT_EQ(compact.find('-'), std::string::npos);
    // Dashes go back in at 8-4-4-4-12, so the compact form can be checked with the same pattern.
    std::string dashed = compact.substr(0, 8) + "-" + compact.substr(8, 4) + "-" +
                         compact.substr(12, 4) + "-" + compact.substr(16, 4) + "-" +
                         compact.substr(20);
    ASSERT_TRUE(isUuid(dashed)) << compact;
  }
}

// Four threads make 800 UUIDs at once, and none may repeat across threads.
TEST(MathUuidTest, ThreadsDrawTheirOwnUuids) {
  std::vector<std::vector<std::string>> made(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < 200; ++i) made[t].push_back(Math::generateUUID(false));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> seen;
  for (auto& list : made) {
    for (auto& uuid : list) {
      EXPECT_TRUE(isUuid(uuid)) << uuid;
      seen.insert(uuid);
    }
  }
  EXPECT_EQ(seen.size(), 800u);
}

// getBitsSet counts the ones, reverseBits moves bit i to bit 31 - i, and getLastBitSet gives the
// index of the highest one, where 0 and 1 both give 0.
TEST(MathTest, BitHelpers) {
  struct Case {
    uint32_t x;
    uint32_t bitsSet;
    uint32_t reversed;
    uint32_t lastBitSet;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, 1, 0x80000000u, 0},
      {8, 1, 0x10000000u, 3},
      {0x80000000u, 1, 1, 31},
      {0xFFFFFFFFu, 32, 0xFFFFFFFFu, 31},
      {0x12345678u, 13, 0x1E6A2C48u, 28},
      {0x0000FFFFu, 16, 0xFFFF0000u, 15},
      {6, 2, 0x60000000u, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Math::getBitsSet(c.x), c.bitsSet) << std::hex << c.x;
    EXPECT_EQ(Math::reverseBits(c.x), c.reversed) << std::hex << c.x;
    EXPECT_EQ(Math::getLastBitSet(c.x), c.lastBitSet) << std::hex << c.x;
  }
  for (uint32_t i = 0; i < 32; ++i) {
    uint32_t bit = 1u << i;
    EXPECT_EQ(Math::getLastBitSet(bit), i);
    // Also setting bit 0 must not change the answer, so the highest set bit is reported, not the
    // lowest.
    EXPECT_EQ(Math::getLastBitSet(bit | 1u), i);
    EXPECT_EQ(Math::reverseBits(bit), 1u << (31 - i));
  }
  std::mt19937 values(3);
  for (int i = 0; i < 1000; ++i) {
    uint32_t x = values();
    // Random inputs are checked against std::bitset counts and against reversing twice.
    ASSERT_EQ(Math::getBitsSet(x), std::bitset<32>(x).count());
    ASSERT_EQ(Math::reverseBits(Math::reverseBits(x)), x);
  }
}

// ceil and floor round to a multiple: 41 by 4 gives 44 and 40, and 100 by 7 gives 105 and 98.
TEST(MathTest, RoundingToMultiples) {
  struct Case {
    uint32_t value;
    uint32_t multiple;
    uint32_t ceil;
    uint32_t floor;
  };
  const Case cases[] = {
      {10, 4, 12, 8},
      {12, 4, 12, 12},
      {0, 4, 0, 0},
      {1, 1, 1, 1},
      {41, 4, 44, 40},
      {5, 8, 8, 0},
      {100, 7, 105, 98},
      // Near the top the rounded-up value wraps modulo 2^32.
      {0xFFFFFFFEu, 4, 0, 0xFFFFFFFCu},
      {0xFFFFFFFCu, 4, 0xFFFFFFFCu, 0xFFFFFFFCu},
      // A multiple of 0 leaves the value alone instead of dividing by zero.
      {13, 0, 13, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Math::ceil(c.value, c.multiple), c.ceil) << c.value << " " << c.multiple;
    EXPECT_EQ(Math::floor(c.value, c.multiple), c.floor) << c.value << " " << c.multiple;
  }
}

TEST(MathTest, FloatComparisonAndAngles) {
  // Differences within the tolerance count as equal, and a tolerance of 0 still accepts identical
  // values, so the bound is inclusive.
  EXPECT_TRUE(Math::equals(1.0f, 1.00001f, 0.0001f));
  EXPECT_TRUE(Math::equals(0.0f, 0.0f, 0.0f));
  EXPECT_TRUE(Math::equals(-2.0f, -2.0f, Math::cEpsilon));
  EXPECT_FALSE(Math::equals(1.0f, 1.1f, 0.01f));
  // NaN is never equal to anything, not even itself and not even with FLT_MAX as tolerance.
  EXPECT_FALSE(Math::equals(NAN, NAN, 1.0f));
  EXPECT_FALSE(Math::equals(NAN, 0.0f, FLT_MAX));
  EXPECT_FALSE(Math::equals(0.0f, NAN, FLT_MAX));

  for (float x : {0.0f, 1.0f, 0.5f, 3.1415927f, -2.25f, 1234.5f}) {
    // Exact equality fixes the order of operations: divide by pi first, then multiply by 180.
    EXPECT_EQ(Math::radToDeg(x), x / 3.1415927f * 180.0f) << x;
    EXPECT_EQ(Math::degToRad(x), x / 180.0f * 3.1415927f) << x;
  }
  // Round trips through the constants hold within float precision.
  EXPECT_FLOAT_EQ(Math::radToDeg(Math::cPi), 180.0f);
  EXPECT_FLOAT_EQ(Math::degToRad(90.0f), Math::cPi / 2);
}

TEST(MathTest, Constants) {
  EXPECT_EQ(Math::cEpsilon, 1e-5f);
  EXPECT_EQ(Math::cMinULong, 0u);
  EXPECT_EQ(Math::cMaxULong, 4294967295u);
  // The signed 32-bit bounds, whatever the width of long.
  EXPECT_EQ(Math::cMinLong, -2147483648LL);
  EXPECT_EQ(Math::cMaxLong, 2147483647LL);
  EXPECT_EQ(Math::cMaxFloat, std::numeric_limits<float>::max());
  EXPECT_EQ(Math::cMinFloat, -std::numeric_limits<float>::max());
  // cE, cPi and c2Pi are the float roundings of e, pi and 2 pi.
  EXPECT_EQ(Math::cE, 2.7182817f);
  EXPECT_EQ(Math::cPi, 3.1415927f);
  EXPECT_EQ(Math::c2Pi, 6.2831855f);
  EXPECT_EQ(Math::cOne, 1.0f);
  EXPECT_EQ(Math::cZero, 0.0f);
}

}  // namespace
}  // namespace ORNEL
