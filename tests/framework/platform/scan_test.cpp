/*
 * Checks the pattern scanner. The scanner walks the text against a pattern, matches its literal
 * characters and fills a list of typed targets, one per %-conversion, in order. The cases show
 * four rules: the target's kind decides width and signedness, a token runs up to the pattern's
 * next character, mismatched literals make the scanner skip text, and a conversion with no fitting
 * target writes nothing. onVScan is also called directly with an empty list, and
 * _parseNumberArgValue is checked on its own: it stores a token only into numeric targets.
 */
#include "framework/platform/scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {
namespace {

// A value no case here parses, so an expectation against it proves the target was never written.
constexpr int64_t kUntouched = -777;

TEST(OnVScan, NumbersAndTextsByPattern) {
  int32_t number = 0;
  std::string name;
  scan("v=12;name=ok", "v=%d;name=%s", number, name);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(name, "ok");

  int64_t first = kUntouched, second = kUntouched;
  // The first token stops at '-', which then matches the literal '-' of the pattern before the
  // second conversion reads "2".
  scan("1-2", "%d-%d", first, second);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
}

// %d and %f both fill the target by its own type, so the conversion letter does not set the width.
TEST(OnVScan, TargetKindDecidesWidth) {
  int64_t wide = 0;
  scan("123456789012", "%d", wide);
  EXPECT_EQ(wide, 123456789012);

  uint64_t unsignedWide = 0;
  // This value is above the signed 64-bit range, so it only comes through if the unsigned target
  // decides how the token is read.
  scan("18446744073709551615", "%d", unsignedWide);
  EXPECT_EQ(unsignedWide, UINT64_MAX);

  uint32_t unsignedNarrow = 0;
  scan("4294967295", "%d", unsignedNarrow);
  EXPECT_EQ(unsignedNarrow, UINT32_MAX);

  int32_t fromF = 0;
  scan("42", "%f", fromF);
  EXPECT_EQ(fromF, 42);
}

TEST(OnVScan, HexadecimalConversion) {
  int32_t signedTarget = 0;
  uint32_t unsignedTarget = 0;
  uint64_t wideTarget = 0;
  scan("ff", "%x", signedTarget);
  scan("ff", "%x", unsignedTarget);
  // signedTarget is written again here by the second conversion, so only its last value, 16 from
  // "10" in hex, is checked.
  scan("ff:10", "%x:%x", wideTarget, signedTarget);
  EXPECT_EQ(unsignedTarget, 255u);
  EXPECT_EQ(wideTarget, 255u);
  EXPECT_EQ(signedTarget, 16);
}

TEST(OnVScan, TokenIsReadByTheNumberRules) {
  int32_t number = 0;
  // With no pattern character after %d the token runs to the text's end, and the number rules stop
  // at 'a' to give 12.
  scan("12abc", "%d", number);
  EXPECT_EQ(number, 12);

  // The token runs up to the terminator, which here stands first: an empty
  // token reads as 0, and the minus sign is then taken as the separator.
  int64_t a = kUntouched, b = kUntouched;
  scan("-5-7", "%d-%d", a, b);
  EXPECT_EQ(a, 0);
  // The second token has no terminator after it, so it runs to the end as "5-7", and the number
  // rules stop at the '-' to give 5.
  EXPECT_EQ(b, 5);
}

TEST(OnVScan, LengthModifierEndsTheReading) {
  int64_t a = kUntouched, b = kUntouched;
  // The 'l' after % is not taken as a conversion, so reading ends before either target is written.
  scan("1-2", "%ld-%ld", a, b);
  EXPECT_EQ(a, kUntouched);
  EXPECT_EQ(b, kUntouched);
}

TEST(OnVScan, LiteralMismatchSkipsText) {
  int32_t value = -1;
  // Neither leading 'x' matches 'v', so both are skipped until "v=" lines up with the text.
  scan("xxv=5", "v=%d", value);
  EXPECT_EQ(value, 5);

  // After a partial match the pattern restarts, but the text character that
  // broke the match is skipped with it.
  int32_t missed = -1;
  scan("vv=5", "v=%d", missed);
  // Trace: the first 'v' matches, the second fails against '=', and it is skipped as well, so "=5"
  // is left and never matches "v=".
  EXPECT_EQ(missed, -1);
}

TEST(OnVScan, StopsWhenTextOrPatternEnds) {
  int32_t a = -1, b = -1;
  // The text ends after "5", so the second conversion never runs and b keeps -1.
  scan("5", "%d-%d", a, b);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, -1);

  int32_t c = -1;
  scan("", "%d", c);
  EXPECT_EQ(c, -1);
  scan("9", "", c);
  EXPECT_EQ(c, -1);
}

TEST(OnVScan, MoreConversionsThanTargetsStopAtTheLastTarget) {
  int32_t a = -1, b = -1;
  // Under AddressSanitizer a write past the list would show here.
  scan("1-2-3-4", "%d-%d-%d-%d", a, b);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  // A conversion against an empty target list must return without writing anything.
  onVScan("7", "%d", {});
}

TEST(OnVScan, KindMismatchLeavesTheTargetButMovesOn) {
  std::string text = "keep";
  int32_t number = -1;
  // %d into a text target stores nothing, but its token "ab" is still consumed, so ";y=" lines up
  // and number gets 5.
  scan("x=ab;y=5", "x=%d;y=%d", text, number);
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(number, 5);

  int64_t notText = kUntouched;
  std::string after;
  scan("abc/def", "%s/%s", notText, after);
  EXPECT_EQ(notText, kUntouched);
  EXPECT_EQ(after, "def");
}

TEST(ParseNumberArgValue, StoresByKindOnly) {
  int32_t i32 = 0;
  uint32_t u32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  std::string text = "same";
  // The caller passes the base, 10 or 16, and the sign of "-17" is honoured for the signed target.
  _parseNumberArgValue(ScanTarget(i32), "-17", 10);
  _parseNumberArgValue(ScanTarget(u32), "7fffffff", 16);
  _parseNumberArgValue(ScanTarget(i64), "-9000000000", 10);
  _parseNumberArgValue(ScanTarget(u64), "ffffffffff", 16);
  _parseNumberArgValue(ScanTarget(text), "12", 10);
  EXPECT_EQ(i32, -17);
  EXPECT_EQ(u32, 0x7fffffffu);
  EXPECT_EQ(i64, -9000000000LL);
  EXPECT_EQ(u64, 0xffffffffffULL);
  EXPECT_EQ(text, "same");
}

}  // namespace
}  // namespace Platform
}  // namespace ORNEL
