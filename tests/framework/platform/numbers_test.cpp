/*
 * Exercises convertStringToNumber for signed, unsigned and floating types, along with
 * convertStringToBoolean and convertStringToHash32. Integer results follow the C library's strtol
 * family, and narrower types keep the low bits of the long result. The tests that need a 64-bit
 * long are therefore skipped on Windows. Floating forms ignore the base, and a float rounds as a
 * double-to-float conversion would.
 */
#include "framework/platform/numbers.h"
#include "support/platform_skips.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

namespace {

using namespace ORNEL::Platform;

template <class T>
T parse(const char* text, uint32_t base) {
  return convertStringToNumber<T, char>(text, base);
}

TEST(NumbersTest, IntTakesTheLowBitsOfTheLongResult) {
  SKIP_ON_WINDOWS("long is 32 bits on Windows: strtol saturates there");
  struct Case {
    const char* text;
    uint32_t base;
    int value;
  };
  // Worked cases: 4294967297 is 2^32 + 1, whose low 32 bits are 1, and 2147483648 is 2^31, which
  // as a 32-bit int is INT_MIN. Base 0 reads "0x1F" as hex and "017" as octal 15. Reading stops at
  // the first non-digit, so "12abc" gives 12.
  const Case cases[] = {
      {"4294967297", 10, 1},
      {"0x1F", 16, 31},
      {"1F", 16, 31},
      {"0x1F", 0, 31},
      {"017", 0, 15},
      {"abc", 10, 0},
      {"", 10, 0},
      {"12abc", 10, 12},
      {"  \t-42", 10, -42},
      {"+7", 10, 7},
      {"2147483648", 10, INT_MIN},
      {"-1", 10, -1},
      {"101", 2, 5},
      {"zz", 36, 35 * 36 + 35},
      // strtol saturates at LONG_MAX, whose low 32 bits are all ones.
      {"99999999999999999999", 10, -1},
      // Bases the C library does not know read nothing.
      {"11", 1, 0},
      {"11", 37, 0},
      {"11", 0x80000010u, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse<int>(c.text, c.base), c.value) << c.text << " base " << c.base;
  }
  EXPECT_EQ(parse<int>(nullptr, 10), 0);
}

TEST(NumbersTest, WiderAndUnsignedForms) {
  SKIP_ON_WINDOWS("long is 32 bits on Windows: strtol saturates there");
  // Out-of-range text saturates at the type's limit rather than wrapping, in both directions.
  EXPECT_EQ(parse<long>("-9223372036854775808", 10), LONG_MIN);
  EXPECT_EQ(parse<long>("99999999999999999999", 10), LONG_MAX);
  EXPECT_EQ(parse<long long>("0x7fffffffffffffff", 16), LLONG_MAX);
  EXPECT_EQ(parse<long long>("-99999999999999999999", 10), LLONG_MIN);
  EXPECT_EQ(parse<unsigned long long>("18446744073709551615", 10), ULLONG_MAX);
  EXPECT_EQ(parse<unsigned long long>("99999999999999999999", 10), ULLONG_MAX);
  EXPECT_EQ(parse<unsigned int>("4294967297", 10), 1u);
  EXPECT_EQ(parse<unsigned int>("4294967295", 10), 4294967295u);
  EXPECT_EQ(parse<unsigned int>("ff", 16), 255u);
  // strtoul saturates at ULONG_MAX; its low 32 bits are all ones.
  EXPECT_EQ(parse<unsigned int>("99999999999999999999", 10), 0xFFFFFFFFu);
  EXPECT_EQ(parse<long>(nullptr, 10), 0);
  EXPECT_EQ(parse<unsigned long long>(nullptr, 0), 0u);
}

TEST(NumbersTest, FloatingFormsIgnoreTheBase) {
  EXPECT_DOUBLE_EQ(parse<double>("3.25", 16), 3.25);
  // Leading blanks are skipped and the text after "-1e3" is ignored. Text with no number gives
  // 0.0, and an overflowing exponent gives HUGE_VAL rather than an error.
  EXPECT_DOUBLE_EQ(parse<double>("  -1e3xyz", 0), -1000.0);
  EXPECT_DOUBLE_EQ(parse<double>("x", 10), 0.0);
  EXPECT_EQ(parse<double>("1e999", 10), HUGE_VAL);
  EXPECT_FLOAT_EQ(parse<float>("0.5", 2), 0.5f);
  EXPECT_EQ(parse<float>(nullptr, 10), 0.0f);
  EXPECT_EQ(parse<double>(nullptr, 10), 0.0);
  EXPECT_TRUE(std::isnan(parse<float>("nan", 10)));
}

TEST(NumbersTest, FloatBeyondItsRangeRoundsLikeAnIeeeCast) {
  // FLT_MAX is 0xFFFFFF x 2^104; half a unit above it rounds up to infinity.
  EXPECT_EQ(parse<float>("3.4028234663852886e38", 10), FLT_MAX);
  // This value lies above FLT_MAX but below the midpoint to the next power of two, so it rounds
  // down to FLT_MAX.
  EXPECT_EQ(parse<float>("3.40282356e38", 10), FLT_MAX);
  // Read as a double, this text lands on the exact midpoint between FLT_MAX and 2^128. FLT_MAX has
  // an odd 24-bit significand, so the tie rounds to even, which is upward, and the float becomes
  // infinity.
  EXPECT_EQ(parse<float>("3.4028235677973366e38", 10), HUGE_VALF);
  EXPECT_EQ(parse<float>("1e39", 10), HUGE_VALF);
  EXPECT_EQ(parse<float>("-1e300", 10), -HUGE_VALF);
  EXPECT_EQ(parse<float>("-3.40282356e38", 10), -FLT_MAX);
  EXPECT_EQ(parse<float>("inf", 10), HUGE_VALF);
  EXPECT_EQ(parse<float>("1e-50", 10), 0.0f);
}

TEST(NumbersTest, Boolean) {
  struct Case {
    const char* text;
    bool value;
  };
  // True needs exactly "true" in any letter case or exactly "1". Blanks, prefixes, extra
  // characters, "yes" and "01" all give false, so there is no trimming and no numeric reading.
  const Case cases[] = {
      {"true", true}, {"TRUE", true}, {"tRuE", true},   {"True", true},   {"1", true},
      {"yes", false}, {"0", false},   {"10", false},    {" true", false}, {"true ", false},
      {"", false},    {"tru", false}, {"truex", false}, {"false", false}, {"01", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertStringToBoolean(c.text), c.value) << '"' << c.text << '"';
  }
  EXPECT_FALSE(convertStringToBoolean<char>(nullptr));
}

TEST(NumbersTest, Hash32) {
  struct Case {
    std::string data;
    uint32_t hash;
  };
  // The cases mix bytes above 0x7F with an embedded zero byte, so the given length bounds the
  // input, not a terminator.
  const Case cases[] = {
      {"abc", 0x13577C9B},
      {"", 0},
      {"\xE9", 0x8BE15FB8},
      {"abcd", 0x26873021},
      {"\x80"
       "abc",
       0xB5281F9C},
      {"\xE9t\xE9", 0x312E6171},
      {std::string("a\0b", 3), 0x68E6ADF9},
      {"hello world", 0x44A81419},
      {"\xFF\xFF\xFF\xFF\xFF", 0xE8BEF9BB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(convertStringToHash32(c.data.data(), static_cast<uint32_t>(c.data.size())), c.hash)
        << "length " << c.data.size();
  }
}

TEST(NumbersTest, Hash32ReadsExactlyTheGivenLength) {
  const char text[] = "abcdef";
  // Hashing the first 3 bytes of "abcdef" must match the "abc" entry above. Length 0 gives 0
  // whether the pointer is null or not.
  EXPECT_EQ(convertStringToHash32(text, 3), 0x13577C9Bu);
  EXPECT_EQ(convertStringToHash32(text, 0), 0u);
  EXPECT_EQ(convertStringToHash32<char>(nullptr, 0), 0u);
}

}  // namespace
