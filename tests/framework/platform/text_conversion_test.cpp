#include "framework/platform/text_conversion.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ORNEL::Platform;

// The environment names a UTF-8 character-type locale before the first ANSI
// conversion reads it; the process's own locale stays "C" throughout.
class Utf8Environment : public ::testing::Environment {
 public:
  void SetUp() override { setenv("LC_ALL", "C.UTF-8", 1); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new Utf8Environment);

constexpr char kSentinel = '#';
constexpr wchar_t kWideSentinel = L'#';

// "h", "e" with acute accent, U+1F600: one, two and four UTF-8 bytes.
const char kUtf8Text[] = "h\xC3\xA9\xF0\x9F\x98\x80";
const wchar_t kWideText[] = L"h\u00E9\U0001F600";

TEST(TextConversionTest, AnsiToWideMeasuresInBytesWithTheTerminator) {
  EXPECT_EQ(ansiToWideString(nullptr, ""), sizeof(wchar_t));
  EXPECT_EQ(ansiToWideString(nullptr, "abc"), 4 * sizeof(wchar_t));
  EXPECT_EQ(ansiToWideString(nullptr, kUtf8Text), 4 * sizeof(wchar_t));
  EXPECT_EQ(ansiToWideString(static_cast<wchar_t*>(nullptr), nullptr), 0u);
}

TEST(TextConversionTest, AnsiToWideWritesTextAndTerminatorOnly) {
  wchar_t out[6];
  std::wmemset(out, kWideSentinel, 6);
  EXPECT_EQ(ansiToWideString(out, kUtf8Text), 4 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(out), kWideText);
  EXPECT_EQ(out[4], kWideSentinel);
  EXPECT_EQ(out[1], L'\u00E9');
  EXPECT_EQ(out[2], static_cast<wchar_t>(0x1F600));

  EXPECT_EQ(ansiToWideString(kUtf8Text), kWideText);
  EXPECT_EQ(ansiToWideString(std::string("abc")), L"abc");
  EXPECT_EQ(ansiToWideString(""), L"");
}

TEST(TextConversionTest, AnsiThatCannotBeConvertedGivesNothing) {
  const char* invalid[] = {"\xFF", "ab\xC3", "\x80", "\xED\xA0\x80"};
  for (const char* text : invalid) {
    wchar_t out[4] = {kWideSentinel, kWideSentinel, kWideSentinel, kWideSentinel};
    EXPECT_EQ(ansiToWideString(out, text), 0u);
    EXPECT_EQ(out[0], kWideSentinel);
    EXPECT_EQ(ansiToWideString(text), L"");
  }
}

TEST(TextConversionTest, WideToAnsi) {
  EXPECT_EQ(wideStringToAnsi(nullptr, L""), 1u);
  EXPECT_EQ(wideStringToAnsi(nullptr, kWideText), sizeof(kUtf8Text));
  char out[sizeof(kUtf8Text) + 1];
  std::memset(out, kSentinel, sizeof(out));
  EXPECT_EQ(wideStringToAnsi(out, kWideText), sizeof(kUtf8Text));
  EXPECT_STREQ(out, kUtf8Text);
  EXPECT_EQ(out[sizeof(kUtf8Text)], kSentinel);

  EXPECT_EQ(wideStringToAnsi(kWideText), kUtf8Text);
  EXPECT_EQ(wideStringToAnsi(std::wstring(L"abc")), "abc");

  // A surrogate has no UTF-8 form.
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
  std::memset(out, kSentinel, sizeof(out));
  EXPECT_EQ(wideStringToAnsi(out, surrogate), 0u);
  EXPECT_EQ(out[0], kSentinel);
  EXPECT_EQ(wideStringToAnsi(surrogate), "");
  EXPECT_EQ(wideStringToAnsi(static_cast<char*>(nullptr), nullptr), 0u);
}

TEST(TextConversionTest, AnsiConversionLeavesTheProcessAndThreadLocaleAlone) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  ASSERT_EQ(std::mblen("\xC3\xA9", 2), -1);  // "C" cannot read UTF-8 here

  EXPECT_EQ(ansiToWideString(kUtf8Text), kWideText);
  EXPECT_EQ(wideStringToAnsi(kWideText), kUtf8Text);

  EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  EXPECT_EQ(std::mblen("\xC3\xA9", 2), -1);
}

TEST(TextConversionTest, AnsiConversionsRunOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 500; ++i) {
        if (ansiToWideString(kUtf8Text) != kWideText) ++failures[t];
        if (wideStringToAnsi(kWideText) != kUtf8Text) ++failures[t];
        // Character functions of the same thread still see the "C" locale.
        if (std::toupper(0xE9) != 0xE9) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(count, 0);
}

TEST(TextConversionTest, Utf8ToWide) {
  EXPECT_EQ(utf8ToWideString(nullptr, ""), sizeof(wchar_t));
  EXPECT_EQ(utf8ToWideString(nullptr, kUtf8Text), 4 * sizeof(wchar_t));
  wchar_t out[6];
  std::wmemset(out, kWideSentinel, 6);
  EXPECT_EQ(utf8ToWideString(out, kUtf8Text), 4 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(out), kWideText);
  EXPECT_EQ(out[4], kWideSentinel);
  EXPECT_EQ(utf8ToWideString(kUtf8Text), kWideText);
  EXPECT_EQ(utf8ToWideString(""), L"");

  // The string form converts every byte, NULs included.
  const std::string withNul("a\0b", 3);
  std::wmemset(out, kWideSentinel, 6);
  EXPECT_EQ(utf8ToWideString(out, withNul), 4 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(out, 4), std::wstring(L"a\0b\0", 4));
  EXPECT_EQ(out[4], kWideSentinel);

  // Boundaries of each sequence length.
  EXPECT_EQ(utf8ToWideString("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                             "\xF4\x8F\xBF\xBF"),
            (std::wstring{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF}));
}

TEST(TextConversionTest, InvalidUtf8GivesNothingAndDoesNotThrow) {
  const char* invalid[] = {
      "\xC3",              // cut short
      "a\xE2\x82",         // cut short at the end
      "\x80",              // stray continuation byte
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\xAF",      // overlong "/"
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF5\x80\x80\x80",  // lead byte that is never valid
      "\xFF",
      "a\xC3(",  // continuation byte missing
  };
  for (const char* text : invalid) {
    wchar_t out[4] = {kWideSentinel, kWideSentinel, kWideSentinel, kWideSentinel};
    EXPECT_EQ(utf8ToWideString(out, text), 0u) << text;
    EXPECT_EQ(utf8ToWideString(out, std::string(text)), 0u) << text;
    EXPECT_EQ(out[0], kWideSentinel);
    EXPECT_EQ(utf8ToWideString(text), L"");
    EXPECT_EQ(utf8ToAnsiString(text), "");
  }
  EXPECT_EQ(utf8ToWideString(static_cast<wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
            0u);
}

TEST(TextConversionTest, WideToUtf8) {
  EXPECT_EQ(wideStringToUtf8(nullptr, L""), 1u);
  EXPECT_EQ(wideStringToUtf8(nullptr, kWideText), sizeof(kUtf8Text));
  char out[sizeof(kUtf8Text) + 1];
  std::memset(out, kSentinel, sizeof(out));
  EXPECT_EQ(wideStringToUtf8(out, kWideText), sizeof(kUtf8Text));
  EXPECT_STREQ(out, kUtf8Text);
  EXPECT_EQ(out[sizeof(kUtf8Text)], kSentinel);

  std::memset(out, kSentinel, sizeof(out));
  EXPECT_EQ(wideStringToUtf8(out, std::wstring(L"a\0b", 3)), 4u);
  EXPECT_EQ(std::string(out, 4), std::string("a\0b\0", 4));

  const wchar_t notScalar[] = {static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000),
                               static_cast<wchar_t>(-1)};
  for (wchar_t c : notScalar) {
    const wchar_t text[] = {L'a', c, 0};
    std::memset(out, kSentinel, sizeof(out));
    EXPECT_EQ(wideStringToUtf8(out, text), 0u) << static_cast<long>(c);
    EXPECT_EQ(out[0], kSentinel);
  }
}

TEST(TextConversionTest, Utf8ToAnsiInAUtf8Environment) {
  EXPECT_EQ(utf8ToAnsiString(kUtf8Text), kUtf8Text);
  EXPECT_EQ(utf8ToAnsiString("plain"), "plain");
  EXPECT_EQ(utf8ToAnsiString(""), "");
}

}  // namespace
