/*
 * Tests the host library's C string helpers on texts held in heap blocks of exactly their size,
 * checking results for empty, null, out-of-range and overlapping input. The helpers that share one
 * temporary buffer, ___appendStringBuffer and ___buildMD5, are checked together, including calls
 * whose arguments point into that buffer. md5Hex computes a reference digest with OpenSSL so that
 * ___buildMD5 can be checked on inputs too long to write out by hand. HostText takes ownership of
 * the texts that allocString and subString return.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"

namespace {

using corekit_test::HostText;

// A text in a heap block of exactly its size, so that a read past its
// terminator is caught under AddressSanitizer.
std::unique_ptr<char[]> exactText(const std::string& text) {
  return corekit_test::exactCopy(text + '\0');
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest comes out as lowercase hex, two digits per byte with the high nibble first, the
  // same form ___buildMD5 writes.
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

TEST(StringFunctionsTest, Searches) {
  struct Case {
    const char* text;
    const char* sub;
    int first;
    int last;
  };
  const Case cases[] = {
      {"abcabc", "bc", 1, 4}, {"abc", "", -1, 3}, {"abc", "x", -1, -1},
      {"aaa", "aa", 0, 1},    {"", "a", -1, -1},  {"ab", "abc", -1, -1},
  };
  for (const Case& c : cases) {
    const auto text = exactText(c.text);
    EXPECT_EQ(searchStringL2R(text.get(), c.sub), c.first) << c.text << " / " << c.sub;
    EXPECT_EQ(searchStringR2L(text.get(), c.sub), c.last) << c.text << " / " << c.sub;
  }
  EXPECT_EQ(startWiths("abc", "ab"), 1);
  // An empty prefix counts as no match.
  EXPECT_EQ(startWiths("abc", ""), 0);
  EXPECT_EQ(startWiths("abc", "bc"), 0);
}

TEST(StringFunctionsTest, CaseAndEquality) {
  EXPECT_EQ(toUpper('a'), 'A');
  EXPECT_EQ(toUpper('z'), 'Z');
  EXPECT_EQ(toUpper('{'), '{');
  EXPECT_EQ(toUpper('A'), 'A');
  EXPECT_EQ(toLower('A'), 'a');
  EXPECT_EQ(toLower('Z'), 'z');
  EXPECT_EQ(toLower('@'), '@');
  // Only ASCII letters change case; a byte above 127 such as 0xC9 comes back unchanged.
  EXPECT_EQ(toLower(0xC9), 0xC9);

  // A third argument of 1 ignores case. A null on either side gives 0, even when both are null.
  EXPECT_EQ(stringEquals("ABC", "abc", 1), 1);
  EXPECT_EQ(stringEquals("ABC", "abc", 0), 0);
  EXPECT_EQ(stringEquals("abc", "abc", 0), 1);
  EXPECT_EQ(stringEquals("ab", "abc", 1), 0);
  EXPECT_EQ(stringEquals("", "", 0), 1);
  EXPECT_EQ(stringEquals(nullptr, "a", 0), 0);
  EXPECT_EQ(stringEquals("a", nullptr, 1), 0);
  EXPECT_EQ(stringEquals(nullptr, nullptr, 1), 0);
  EXPECT_EQ(stringLength("hello"), 5);
  EXPECT_EQ(stringLength(""), 0);
}

TEST(StringFunctionsTest, CopyString) {
  char dst[16];
  std::memset(dst, '#', sizeof dst);
  // A length of 3 copies three characters and terminates them; -1 copies the whole text; a length
  // past the source stops at its terminator.
  EXPECT_EQ(copyString(dst, "hello", 3), dst);
  EXPECT_STREQ(dst, "hel");
  EXPECT_EQ(copyString(dst, "hello", -1), dst);
  EXPECT_STREQ(dst, "hello");
  EXPECT_EQ(copyString(dst, "hi", 10), dst);
  EXPECT_STREQ(dst, "hi");

  std::memset(dst, '#', sizeof dst);
  // A length of 0 returns null and writes nothing.
  EXPECT_EQ(copyString(dst, "hello", 0), nullptr);
  EXPECT_EQ(dst[0], '#') << "len 0 must leave dst untouched";

  // Overlapping source and destination.
  std::strcpy(dst, "abcdef");
  copyString(dst, dst + 2, -1);
  EXPECT_STREQ(dst, "cdef");
}

TEST(StringFunctionsTest, FileNames) {
  // The text after a backslash is taken when there is one, even though "b/c" still holds a slash;
  // otherwise the text after a slash, otherwise the text itself, the same pointer.
  EXPECT_STREQ(getFileName("a\\b/c"), "b/c");
  EXPECT_STREQ(getFileName("a/b"), "b");
  const char* bare = "ab";
  EXPECT_EQ(getFileName(bare), bare);
  EXPECT_STREQ(getFileName("dir/"), "");
}

TEST(StringFunctionsTest, NewTexts) {
  const HostText empty(allocString(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty.get(), "");
  // A null source still gives a new empty text.
  const HostText fromNull(allocString(nullptr));
  ASSERT_NE(fromNull, nullptr);
  EXPECT_STREQ(fromNull.get(), "");
  const HostText copy(allocString("xy"));
  EXPECT_STREQ(copy.get(), "xy");

  // The range is cut to the text; nothing past the terminator is read.
  const auto abc = exactText("abc");
  struct Case {
    int from;
    int to;
    const char* expected;
  };
  const Case cases[] = {
      {1, 1, ""},    {0, 2, "ab"}, {0, 3, "abc"}, {2, 1, ""},
      {1, 10, "bc"}, {5, 9, ""},   {-2, 2, "ab"}, {-5, -1, ""},
  };
  for (const Case& c : cases) {
    const HostText sub(subString(abc.get(), c.from, c.to));
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub.get(), c.expected) << c.from << ".." << c.to;
  }
}

TEST(StringFunctionsTest, AppendAndCombine) {
  char dst[64] = "x";
  // A last argument of 0 appends src and 1 replaces dst with it.
  EXPECT_EQ(appendString(dst, "yz", 0), dst);
  EXPECT_STREQ(dst, "xyz");
  EXPECT_STREQ(appendString(dst, "new", 1), "new");
  // A source inside the destination.
  EXPECT_STREQ(appendString(dst, dst, 0), "newnew");
  // After the line above dst holds "newnew", so dst + 3 is "new" and replacing leaves "new".
  EXPECT_STREQ(appendString(dst, dst + 3, 1), "new");

  const char* list[] = {"a", "b", "c"};
  char joined[64] = "";
  // Entries are joined with the separator between them, and only the first count entries are used.
  combineStrings(joined, 3, list, ",");
  EXPECT_STREQ(joined, "a,b,c");
  // It appends: what dst held stays in front.
  combineStrings(joined, 1, list, ",");
  EXPECT_STREQ(joined, "a,b,ca");
  char none[8] = "keep";
  combineStrings(none, 0, list, ",");
  EXPECT_STREQ(none, "keep");
}

TEST(StringFunctionsTest, Lists) {
  const char* list[] = {"pear", "fig", "banana", "apple", "kiwi"};
  const char* pointers[std::size(list)];
  std::copy(std::begin(list), std::end(list), pointers);
  EXPECT_EQ(hasString(5, list, "banana"), 1);
  // Only exact matches count; a prefix such as "ban" is not found.
  EXPECT_EQ(hasString(5, list, "ban"), 0);
  EXPECT_EQ(hasString(0, list, "pear"), 0);

  // Ascending order is apple, banana, fig, kiwi, pear, which were entries 3, 2, 1, 4 and 0 before
  // the sort.
  sortStrings(5, list);
  // The entries are exchanged as pointers; the texts stay where they were.
  EXPECT_EQ(list[0], pointers[3]);
  EXPECT_EQ(list[1], pointers[2]);
  EXPECT_EQ(list[2], pointers[1]);
  EXPECT_EQ(list[3], pointers[4]);
  EXPECT_EQ(list[4], pointers[0]);
  EXPECT_STREQ(pointers[2], "banana");

  char* owned[3] = {allocString("a"), nullptr, allocString("c")};
  // Each entry is freed and set to null, and a null entry is passed over.
  freeStrings(3, owned);
  EXPECT_EQ(owned[0], nullptr);
  EXPECT_EQ(owned[1], nullptr);
  EXPECT_EQ(owned[2], nullptr);
}

TEST(StringFunctionsTest, MixString) {
  char text[] = "secret";
  mixString(text);
  // All six characters become byte 3 and the length stays the same.
  EXPECT_EQ(std::string(text), std::string(6, '\3'));
}

TEST(StringFunctionsTest, IsPrimeAnswersAsDesigned) {
  // 1 for a composite number, 0 for a prime and below 4.
  const int numbers[] = {4, 9, 100, 7, 2, 1, 0, 3, -4, 97};
  const int answers[] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(numbers); ++i)
    EXPECT_EQ(isPrime(numbers[i]), answers[i]) << numbers[i];
}

TEST(StringFunctionsTest, Char2Hash) {
  // Each character is added to 31 times the running hash: 97, then 97 * 31 + 98 = 3105, then 3105
  // * 31 + 99 = 96354.
  EXPECT_EQ(char2Hash("abc"), 96354);
  EXPECT_EQ(char2Hash(""), 0);
  // A byte with the high bit counts as a negative char: -23, made positive.
  EXPECT_EQ(char2Hash("\xE9"), 23);
  // 14 letters wrap past 64 bits to -5964904589462262560.
  EXPECT_EQ(char2Hash("aaaaaaaaaaaaaa"), 5964904589462262560LL);
}

TEST(StringFunctionsTest, Myitoa) {
  struct Case {
    int64_t value;
    int base;
    const char* expected;
  };
  const Case cases[] = {
      {255, 16, "FF"},
      {-10, 10, "-10"},
      {0, 10, ""},
      {35, 36, "Z"},
      {5, 2, "101"},
      {INT64_MIN, 10, "-9223372036854775808"},
      {INT64_MIN, 2, "-1000000000000000000000000000000000000000000000000000000000000000"},
      {INT64_MAX, 16, "7FFFFFFFFFFFFFFF"},
      {10, 1, ""},
      {10, 37, ""},
  };
  for (const Case& c : cases) {
    char dst[80];
    std::memset(dst, '#', sizeof dst);
    myitoa(c.value, dst, c.base);
    EXPECT_STREQ(dst, c.expected) << c.value << " in base " << c.base;
  }
}

TEST(StringFunctionsTest, TemporaryBufferTakesNestedCalls) {
  EXPECT_STREQ(___appendStringBuffer("ab", "c"), "abc");
  EXPECT_STREQ(___appendStringBuffer(___appendStringBuffer("ab", "c"), "d"), "abcd");
  EXPECT_STREQ(___appendStringBuffer("x", ___appendStringBuffer("y", "z")), "xyz");
  char* buffer = ___appendStringBuffer("12", "34");
  // buffer + 1 is "234" and buffer is "1234", both inside the shared buffer, and both are still
  // read whole: "234" + "1234".
  EXPECT_STREQ(___appendStringBuffer(buffer + 1, buffer), "2341234");

  // Cut at 1023 bytes.
  const std::string a(1000, 'a');
  const std::string b(100, 'b');
  // 1000 a's leave room for only 23 of the 100 b's.
  EXPECT_EQ(std::string(___appendStringBuffer(a.c_str(), b.c_str())), a + std::string(23, 'b'));
  EXPECT_EQ(std::strlen(___appendStringBuffer(b.c_str(), std::string(2000, 'c').c_str())), 1023u);
}

TEST(StringFunctionsTest, MD5OfTheTemporaryBufferHashesAllOfIt) {
  EXPECT_STREQ(___buildMD5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_STREQ(___buildMD5(___appendStringBuffer("ab", "c")), "900150983cd24fb0d6963f7d28e17f72");
  const std::string x(600, 'x');
  const std::string y(400, 'y');
  // 1000 bytes in the shared buffer are hashed whole and match OpenSSL's digest of the same bytes.
  EXPECT_EQ(std::string(___buildMD5(___appendStringBuffer(x.c_str(), y.c_str()))), md5Hex(x + y));
}

TEST(StringFunctionsTest, TestApi) {
  char dst[16];
  std::memset(dst, '#', sizeof dst);
  getTestAPI(dst);
  EXPECT_STREQ(dst, "i am string");
  // "i am string" is 11 characters plus a terminator, so byte 12 must keep its filler.
  EXPECT_EQ(dst[12], '#');
}

}  // namespace
