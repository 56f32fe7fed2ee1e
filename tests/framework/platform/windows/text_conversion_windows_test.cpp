#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "framework/platform/text_conversion.h"

namespace {

using namespace ORNEL::Platform;

std::string toUtf8(const std::wstring& wide) {
  const uint32_t size = wideStringToUtf8(nullptr, wide);
  if (size == 0) return "<none>";
  std::string utf8(size, '\0');
  wideStringToUtf8(&utf8[0], wide);
  utf8.pop_back();
  return utf8;
}

// Wide text is UTF-16 on Windows: a code point above U+FFFF is a surrogate
// pair, whole in both directions.
TEST(TextConversionWindows, CodePointsAboveTheBmpAreSurrogatePairs) {
  const char utf8[] = "h\xC3\xA9\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";
  const std::wstring wide = utf8ToWideString(utf8);
  ASSERT_EQ(wide.size(), 6u);
  EXPECT_EQ(wide, (std::wstring{L'h', 0xE9, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf8ToWideString(nullptr, utf8), 7 * sizeof(wchar_t));
  EXPECT_EQ(toUtf8(wide), utf8);
  EXPECT_EQ(wideStringToUtf8(nullptr, wide.c_str()), sizeof(utf8));
}

TEST(TextConversionWindows, LoneOrReversedSurrogatesAreRefused) {
  const std::wstring invalid[] = {
      std::wstring{0xD800},
      std::wstring{L'a', 0xDC00, L'b'},
      std::wstring{0xDE00, 0xD83D},
      std::wstring{0xD83D, L'x'},
  };
  for (const std::wstring& text : invalid) EXPECT_EQ(toUtf8(text), "<none>");
}

// A process whose code page is UTF-8 (text_conversion_utf8_windows_test, by
// its manifest) spells every character in ANSI and refuses a lone surrogate.
TEST(TextConversionWindows, AUtf8CodePageSpellsEveryCharacter) {
  if (GetACP() != CP_UTF8) GTEST_SKIP() << "for a process whose code page is UTF-8";
  EXPECT_EQ(wideStringToAnsi(L"a\u4E2D\u20AC"), "a\xE4\xB8\xAD\xE2\x82\xAC");
  EXPECT_EQ(ansiToWideString("a\xE4\xB8\xAD"), L"a\u4E2D");
  EXPECT_EQ(utf8ToAnsiString("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(wideStringToAnsi(std::wstring{L'a', 0xD800}.c_str()), "");
}

// ANSI is the system's code page, read the same whatever C locale the host
// has set, and a character it cannot spell fails instead of turning into "?".
TEST(TextConversionWindows, AnsiIsTheSystemCodePageWhateverTheLocale) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  for (const char* locale : {"C", ""}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_CTYPE, locale);
    EXPECT_EQ(ansiToWideString("\x80\xE9"), L"\u20AC\u00E9");
    EXPECT_EQ(wideStringToAnsi(L"\u20AC\u00E9"), "\x80\xE9");
    EXPECT_EQ(wideStringToAnsi(L"a\u4E2D"), "");
    EXPECT_EQ(wideStringToAnsi(nullptr, L"a\u4E2D"), 0u);
    EXPECT_EQ(utf8ToAnsiString("\xE2\x82\xAC"), "\x80");
  }
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(ansiToWideString(""), L"");
  EXPECT_EQ(ansiToWideString(nullptr, ""), sizeof(wchar_t));
}

}  // namespace
