/*
 * Checks the narrow and wide forms of the C-string helpers: the blank test, length, case mapping,
 * in-place trimming against a set of characters, substring search from either end, comparison and
 * copying. Most checks are tables of ASCII cases, and each case is run again after widen, so the
 * char and wchar_t forms must agree. The edge cases pinned down are null pointers, empty texts and
 * sets, bytes of 0x80 and above, and wide characters above the single-byte range.
 */
#include "framework/platform/string_helpers.h"
#include "support/platform_skips.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace ORNEL::Platform;

// Widens an ASCII text so that each case runs against both forms.
std::wstring widen(const std::string& text) {
  // Each char becomes one wchar_t of the same value, so only ASCII cases mean the same thing in
  // both forms.
  return std::wstring(text.begin(), text.end());
}

TEST(StringHelpersTest, IsBlankAcceptsOnlySpaceTabLineFeedAndCarriageReturn) {
  struct Case {
    const char* text;
    bool blank;
  };
  // Only space, tab, CR and LF count as blank: form feed, vertical tab and the 0xA0 byte make a
  // text non-blank, and an empty text is blank.
  const Case cases[] = {
      {"", true},     {" \t\r\n", true}, {"   ", true},    {"\f", false},
      {" a ", false}, {"\v", false},     {" \xA0", false}, {"x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isBlank(c.text), c.blank) << '"' << c.text << '"';
    EXPECT_EQ(isBlank(widen(c.text).c_str()), c.blank) << '"' << c.text << '"';
  }
  // Written as a wide literal so the text holds the real code point U+00A0 rather than a widened
  // byte.
  EXPECT_FALSE(isBlank(L"\u00A0"));
}

TEST(StringHelpersTest, GetStringLength) {
  // The wide case below counts one character above U+FFFF as one, which only holds where wchar_t
  // is 32 bits.
  SKIP_ON_WINDOWS(
      "counts wide characters of a text above U+FFFF, a surrogate pair (two) in Windows' UTF-16");
  // A null text has length 0 in both forms.
  EXPECT_EQ(getStringLength<char>(nullptr), 0u);
  EXPECT_EQ(getStringLength<wchar_t>(nullptr), 0u);
  EXPECT_EQ(getStringLength(""), 0u);
  EXPECT_EQ(getStringLength("abc"), 3u);
  EXPECT_EQ(getStringLength(L"abc\U0001F600"), 4u);
  // The narrow form counts bytes, so the single byte 0xE9 gives a length of 3.
  EXPECT_EQ(getStringLength("a\xE9z"), 3u);
}

TEST(StringHelpersTest, CaseMappingKeepsLengthAndChangesOnlyLetters) {
  EXPECT_EQ(toUppercase("a-z1"), "A-Z1");
  EXPECT_EQ(toLowercase("A-Z1"), "a-z1");
  EXPECT_EQ(toUppercase(L"a-z1"), L"A-Z1");
  EXPECT_EQ(toLowercase(L"MiXeD"), L"mixed");
  EXPECT_EQ(toUppercase(""), "");
  // Bytes above 0x7F pass through the C locale's mapping unchanged, and wide
  // characters beyond the single-byte range are never mapped.
  EXPECT_EQ(toUppercase("\xE9x\xFF"), "\xE9X\xFF");
  // U+0101 is left as it is while the following 'a' still becomes 'A'.
  EXPECT_EQ(toUppercase(L"\u0101a"), L"\u0101A");
  EXPECT_EQ(toLowercase(L"\U0001F600B"), L"\U0001F600b");
}

// One trim case: left and right are the expected texts after trimming from each end.
struct TrimCase {
  const char* text;
  const char* set;
  bool ignoreCase;
  const char* left;
  const char* right;
};

TEST(StringHelpersTest, TrimRemovesCharactersOfTheSetInPlace) {
  // The set "\\/" is a backslash and a slash; for example "//a/b" loses its leading slashes on the
  // left to give "a/b", while the right trim stops at 'b'.
  const TrimCase cases[] = {
      {"//a/b", "\\/", false, "a/b", "//a/b"},
      {"a//", "\\/", false, "a//", "a"},
      {"///", "\\/", false, "", ""},
      {"\\/a\\/", "\\/", false, "a\\/", "\\/a"},
      {"xXa", "x", true, "a", "xXa"},
      {"xXa", "x", false, "Xa", "xXa"},
      {"aXx", "x", true, "aXx", "a"},
      {"abc", "", false, "abc", "abc"},
      {"", "x", false, "", ""},
      // The set is single characters, not a sequence.
      {"bab", "ab", false, "", ""},
      {"abcba", "ab", false, "cba", "abc"},
  };
  for (const TrimCase& c : cases) {
    std::string left = c.text;
    // The helper returns the buffer it was given, so a left trim moves the remaining text down
    // instead of advancing the pointer.
    EXPECT_EQ(trimStringLeft(&left[0], c.set, c.ignoreCase), &left[0]);
    EXPECT_STREQ(left.c_str(), c.left) << c.text << " / " << c.set;
    std::string right = c.text;
    EXPECT_EQ(trimStringRight(&right[0], c.set, c.ignoreCase), &right[0]);
    EXPECT_STREQ(right.c_str(), c.right) << c.text << " / " << c.set;

    std::wstring wideLeft = widen(c.text);
    const std::wstring wideSet = widen(c.set);
    trimStringLeft(&wideLeft[0], wideSet.c_str(), c.ignoreCase);
    // Trimming writes a terminator inside the wstring without changing its size, so the result is
    // read up to that terminator through c_str.
    EXPECT_EQ(std::wstring(wideLeft.c_str()), widen(c.left)) << c.text;
    std::wstring wideRight = widen(c.text);
    trimStringRight(&wideRight[0], wideSet.c_str(), c.ignoreCase);
    EXPECT_EQ(std::wstring(wideRight.c_str()), widen(c.right)) << c.text;
  }
}

TEST(StringHelpersTest, TrimHandlesNullTextAndNullSet) {
  // A null text comes back as null from either end.
  EXPECT_EQ(trimStringLeft<char>(nullptr, "/", false), nullptr);
  EXPECT_EQ(trimStringRight<wchar_t>(nullptr, L"/", false), nullptr);
  char text[] = "//a//";
  // A null set removes nothing, and the same buffer is returned.
  EXPECT_EQ(trimStringLeft(text, static_cast<const char*>(nullptr), false), text);
  EXPECT_EQ(trimStringRight(text, static_cast<const char*>(nullptr), false), text);
  EXPECT_STREQ(text, "//a//");
}

TEST(StringHelpersTest, TrimLeftMovesTheRestWithItsTerminator) {
  // The bytes behind the new terminator are left as they were; what matters is
  // that the moved text is terminated and nothing past the buffer is touched.
  char buffer[8] = {'/', '/', 'a', 'b', '\0', 'X', 'Y', 'Z'};
  trimStringLeft(buffer, "/", false);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(buffer[7], 'Z');
}

// fromLeft and fromRight are the index where the first or last match starts, or kNotFound.
struct SearchCase {
  const char* text;
  const char* pattern;
  bool ignoreCase;
  uint32_t fromLeft;
  uint32_t fromRight;
};

TEST(StringHelpersTest, SearchFromEitherEnd) {
  const SearchCase cases[] = {
      {"abcabc", "bc", false, 1, 4},
      {"abcabc", "zz", false, kNotFound, kNotFound},
      {"abcabc", "", false, 0, 6},
      {"", "", false, 0, 0},
      {"ab", "abc", false, kNotFound, kNotFound},
      {"xabc", "ABC", true, 1, 1},
      {"xabc", "ABC", false, kNotFound, kNotFound},
      {"aaa", "aa", false, 0, 1},
      {"abc", "abc", false, 0, 0},
      {"abc", "a", false, 0, 0},
      {"abc", "c", false, 2, 2},
      {"", "a", false, kNotFound, kNotFound},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(searchStringL2R(c.text, c.pattern, c.ignoreCase), c.fromLeft)
        << c.text << " / " << c.pattern;
    EXPECT_EQ(searchStringR2L(c.text, c.pattern, c.ignoreCase), c.fromRight)
        << c.text << " / " << c.pattern;
    const std::wstring text = widen(c.text);
    const std::wstring pattern = widen(c.pattern);
    EXPECT_EQ(searchStringL2R(text.c_str(), pattern.c_str(), c.ignoreCase), c.fromLeft);
    EXPECT_EQ(searchStringR2L(text.c_str(), pattern.c_str(), c.ignoreCase), c.fromRight);
  }
}

TEST(StringHelpersTest, SearchTreatsNullAsEmpty) {
  // A null text and a null pattern act as empty: both searches give 0, a null pattern searched
  // from the right in "abc" gives 3, and a null text never contains "a".
  EXPECT_EQ(searchStringL2R<char>(nullptr, nullptr, false), 0u);
  EXPECT_EQ(searchStringR2L<char>(nullptr, nullptr, false), 0u);
  EXPECT_EQ(searchStringR2L("abc", static_cast<const char*>(nullptr), false), 3u);
  EXPECT_EQ(searchStringL2R<char>(nullptr, "a", false), kNotFound);
  EXPECT_EQ(searchStringR2L<wchar_t>(nullptr, L"a", false), kNotFound);
}

// result is the exact value expected from compareString, not just its sign.
struct CompareCase {
  const char* left;
  const char* right;
  bool ignoreCase;
  long result;
};

TEST(StringHelpersTest, CompareString) {
  // The case-sensitive form gives only -1, 0 or 1, while the case-ignoring form gives the
  // difference of the first differing characters: 'a' - 'c' = -2, and for "ab" against "abc" the
  // terminator 0 minus 'c'.
  const CompareCase cases[] = {
      {"abc", "abd", false, -1},
      {"abd", "abc", false, 1},
      {"abc", "abc", false, 0},
      {"ab", "abc", false, -1},
      {"abc", "ab", false, 1},
      {"", "", false, 0},
      {"ABC", "abc", true, 0},
      {"a", "c", true, -2},
      {"c", "A", true, 2},
      {"ab", "abc", true, -'c'},
      {"ABC", "abc", false, -1},
      // Bytes of 0x80 and above are negative characters: they order below
      // every ASCII character and even below the end of a shorter text.
      {"\xE9", "", false, -1},
      {"\xE9", "a", false, -1},
      {"ab", "ab\xE9", false, 1},
      {"\xE9", "", true, -23},
  };
  for (const CompareCase& c : cases) {
    EXPECT_EQ(compareString(c.left, c.right, c.ignoreCase), c.result)
        << '"' << c.left << "\" vs \"" << c.right << '"';
  }
}

TEST(StringHelpersTest, CompareWideTextsBySignedValue) {
  EXPECT_EQ(compareString(L"abc", L"abd", false), -1);
  EXPECT_EQ(compareString(L"ABC", L"abc", true), 0);
  EXPECT_EQ(compareString(L"a", L"c", true), -2);
  // U+1F600 is above 'a', so the case-sensitive form gives 1.
  EXPECT_EQ(compareString(L"\U0001F600", L"a", false), 1);
  // É and é are not folded to each other, so the case-ignoring form gives their raw difference,
  // 0xC9 - 0xE9 = -32.
  EXPECT_EQ(compareString(L"\u00C9", L"\u00E9", true), 0xC9 - 0xE9);
}

TEST(StringHelpersTest, CopyString) {
  char buffer[8];
  // The buffer is filled first so that any byte the copy does not touch stays visible as 'X'.
  std::memset(buffer, 'X', sizeof(buffer));
  EXPECT_EQ(copyString(buffer, "abc"), buffer);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(buffer[4], 'X');  // only the text and its terminator

  wchar_t wide[4];
  EXPECT_EQ(copyString(wide, L"xy"), wide);
  EXPECT_EQ(std::wstring(wide), L"xy");

  EXPECT_EQ(copyString<char>(nullptr, "abc"), nullptr);
  // A null source gives null and leaves the earlier "abc" in the buffer.
  EXPECT_EQ(copyString<char>(buffer, nullptr), nullptr);
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
