#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/posix/any_platform.h"
#include "framework/platform/posix/any_regexp_match_setup.h"
#include "framework/platform/posix/any_regexp_windowed_search.h"
#include "framework/platform/posix/any_regexp_work_budget.h"
#include "framework/platform/regular_expressions.h"
#include "support/capturing_logger.h"
#include "support/search_texts.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

// A test whose work is not bounded runs for minutes: end it with its name.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(120));

using corekit_test::accessLogOf;
using corekit_test::Alternation;
using corekit_test::alternationOf;
using corekit_test::kAccessLogLine;
using corekit_test::kAccessLogPattern;
using corekit_test::longAgentLogLine;
using corekit_test::proseOf;
using corekit_test::repeated;
using corekit_test::timesOf;

// Owns one expression handle for the length of a test.
class RegExp {
 public:
  explicit RegExp(const std::string& pattern) : mHandle(Platform::createRegExp(pattern)) {}
  RegExp(const RegExp&) = delete;
  RegExp& operator=(const RegExp&) = delete;
  ~RegExp() { Platform::deleteRegExp(mHandle); }
  void* get() const { return mHandle; }

 private:
  void* mHandle;
};

TEST(RegularExpressions, MatchTable) {
  struct Case {
    std::string pattern;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      {"b", "abc", true},
      {".*", "", false},
      {"", "", false},
      {"", "x", true},
      {"^a", "ba", false},
      {"c$", "abc", true},
      {"A", "abc", false},
      {"x[0-9]+y", "--x123y--", true},
      {"x[0-9]+y", "xy", false},
      {std::string("a\0b", 3), std::string("za\0bz", 5), true},
      {"b", std::string("a\0b", 3), true},
      {"\\d{3}", "12", false},
      // Captures that do not fit into the offsets a test keeps still match,
      // on short subjects and on long ones.
      {"^(a|b)", "b", true},
      {"(a)(b)(c)", std::string(300, 'x') + "abc", true},
      {"(?<w>o)\\k<w>", std::string(300, 'x') + "foo", true},
      {"(\\w+) \\1\\b", std::string(300, 'x') + " the the end", true},
      {"(\\w+) \\1\\b", std::string(300, 'x') + " the then", false},
      {"(?<=a)b", std::string(300, 'b') + "ab", true},
      {"(?<=a)b", std::string(300, 'b'), false},
      {"\\Gb", "ab", false},
      // \G asserts at the start of the subject only, not where a later part
      // of a long subject is searched from.
      {"\\Ga+c|zz", "b" + std::string(5000, 'a') + "c", false},
      {"x*$", std::string(300, 'a'), true},
      {"a(*COMMIT)b|ac", "ac", false},
      {"a(?C1)b", "ab", true},
      // Too much backtracking for a short subject's first try: decided by the
      // counted match.
      {"(a+)+b", std::string(16, 'a') + "cab", true},
      {"(a+)+b", std::string(16, 'a') + "cac", false},
  };
  for (const Case& c : cases) {
    RegExp regExp(c.pattern);
    ASSERT_NE(regExp.get(), nullptr) << c.pattern;
    EXPECT_EQ(Platform::testRegExp(regExp.get(), c.subject), c.matches)
        << "'" << c.pattern << "' on '" << c.subject << "'";
  }
}

TEST(RegularExpressions, BadPatternsYieldNull) {
  for (const char* pattern : {"(", "[a-", "a{2,1}", "*"}) {
    EXPECT_EQ(Platform::createRegExp(pattern), nullptr) << pattern;
  }
}

TEST(RegularExpressions, DeletedAndUnknownHandles) {
  void* handle = Platform::createRegExp("a");
  ASSERT_NE(handle, nullptr);
  void* next = Platform::createRegExp("a");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(next), reinterpret_cast<uintptr_t>(handle) + 1);
  EXPECT_GE(reinterpret_cast<uintptr_t>(handle), 0x20000000u);
  EXPECT_TRUE(Platform::testRegExp(handle, "a"));
  Platform::deleteRegExp(handle);
  EXPECT_FALSE(Platform::testRegExp(handle, "a"));
  Platform::deleteRegExp(handle);
  EXPECT_TRUE(Platform::testRegExp(next, "a"));
  Platform::deleteRegExp(next);

  EXPECT_FALSE(Platform::testRegExp(nullptr, "a"));
  Platform::deleteRegExp(nullptr);
  EXPECT_FALSE(Platform::testRegExp(reinterpret_cast<void*>(0x10000000), "a"));
}

// Runs body on eight threads at once and waits for them.
template <class Body>
void onEightThreads(Body body) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(body, t);
  for (auto& thread : threads) thread.join();
}

TEST(RegularExpressions, SharedHandleAcrossThreads) {
  void* handle = Platform::createRegExp("needle[0-9]");
  ASSERT_NE(handle, nullptr);
  std::atomic<int> wrong{0};
  onEightThreads([&](int t) {
    for (int i = 0; i < 2000; ++i) {
      std::string subject = "hay" + std::to_string(i) + "needle" + std::to_string(t);
      if (!Platform::testRegExp(handle, subject)) ++wrong;
      if (Platform::testRegExp(handle, "needle-" + std::to_string(i))) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);

  // A deletion while other threads still match: each match either runs on the
  // whole expression or finds the handle gone.
  onEightThreads([&](int t) {
    for (int i = 0; i < 2000; ++i) {
      if (Platform::testRegExp(handle, "needle-x")) ++wrong;
      Platform::testRegExp(handle, "needle5");
      if (t == 0 && i == 1000) Platform::deleteRegExp(handle);
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(Platform::testRegExp(handle, "needle1"));

  // Searches in windows of one expression at once, each growing its window
  // over a run longer than the first windows.
  RegExp windowed("(?:x|y)?a+[bc]");
  ASSERT_NE(windowed.get(), nullptr);
  onEightThreads([&](int t) {
    const std::string run(1400 + 10 * t, 'a');
    for (int i = 0; i < 20; ++i) {
      if (!Platform::testRegExp(windowed.get(), run + "c")) ++wrong;
      if (Platform::testRegExp(windowed.get(), run + "d")) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

// Each of these backtracks or runs over the subject for minutes or hours, or
// takes gigabytes, when a test's work is bounded only per start position or
// counted without what a step costs.
TEST(RegularExpressions, UndecidedTestsStopAndSayWhy) {
  const std::string blocks1MiB = repeated("aaaaaaaaaaaaaaaaaaaac", 1 << 20);
  const std::string blocks16MiB = repeated("aaaaaaaaaaaaaaaaaaaac", 16 << 20);
  struct Case {
    std::string pattern;
    std::string subject;
  };
  const Case cases[] = {
      // Every start runs back over the rest of the subject, a count for each
      // byte, in blocks of start positions too, since each block's first start
      // runs back from the end again.
      {".+\\s..", std::string(1 << 20, 'a') + "x"},
      {"(a+)+$", repeated("aaaaaaaaaaaaaaaaaaaac", 100000)},
      {"^(a|c)*$", std::string(12 << 20, 'a')},
      // Matches at the end, but the first start position alone exceeds the
      // limit.
      {"(a+)+b", std::string(30, 'a') + "cab"},
      // A back reference compares up to the whole capture in place.
      {"(.+)\\1x", std::string(65536, 'a') + "bx"},
      // ... up to the text its group captured, at every step of the lazy
      // repeat: the group's 1,000 bytes are charged at each.
      {"(a{999}b).*?\\1", std::string(999, 'a') + "b" + std::string(512 << 10, 'a')},
      // A counted repeat compares up to its count in place before it fails.
      {"a{30000}[bc]", repeated(std::string(29999, 'a') + "c", 1 << 20)},
      // Anchored, so only one start position, but the repeat runs over the
      // rest of the subject once for every byte the lazy one takes.
      {"^.*?a+x", "x" + std::string(1 << 20, 'a')},
      // Every step copies the offsets of all the groups.
      {timesOf("(a?)", 600) + "[bc]", std::string(60, 'a')},
      {timesOf("()", 200) + "(a+)+$", blocks1MiB},
      {timesOf("()", 500) + "(a+)+$", blocks16MiB},
      {"(a+)+$", blocks16MiB},
      // The interpreter walks back its frames at every step of a deep
      // recursion.
      {"(?1)(a)(?R)", std::string(16897, 'a')},
      {"aa(?1)(a|aa)(?R)", std::string(64 << 10, 'a')},
      // Between two of the JIT's counts, each of these runs over the rest of
      // the subject at every start position.
      {"a(?=.*b)", std::string(1 << 20, 'a')},
      {"a(?:.*)++x", std::string(1 << 20, 'a') + "\nx"},
      {"a(?1)x(.*)?", std::string(1 << 20, 'a') + "\nx"},
      {"a(*THEN).*x", std::string(1 << 20, 'a') + "\nx"},
      // A repeat of a single item runs over the rest of the subject for one
      // count, at every start position, unless the JIT remembers where it ran
      // to (the first three such repeats on a path without alternatives or
      // optional groups before them).
      {"(?:b|c)?a+[xy]", std::string(1 << 20, 'a')},
      {kAccessLogPattern, repeated("a a a [", 1 << 20) + "] \"x y z\" 1 2 \"q\" \"r\""},
      {"(\\S+) (\\S+) (\\S+) ([^\\]]+)\\]x", repeated("a ", 256 << 10) + "]y x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    corekit_test::ScopedCapture capture;
    RegExp regExp(c.pattern);
    ASSERT_NE(regExp.get(), nullptr);
    EXPECT_FALSE(Platform::testRegExp(regExp.get(), c.subject));
    const std::vector<std::string> errors = capture.logger().linesOf("Error");
    ASSERT_EQ(errors.size(), 1u) << capture.logger().errorText();
    EXPECT_NE(errors[0].find("Test of regular expression '" + c.pattern + "' stopped: "),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(errors[0].find(c.subject.substr(0, 24)), std::string::npos) << errors[0];
  }
}

// Searches as a host makes them, each finding its one match at the end of a
// long text, without an Error line.
TEST(RegularExpressions, OrdinarySearchesFindTheirMatch) {
  const Alternation words100 = alternationOf(100);
  const Alternation words1000 = alternationOf(1000);
  struct Case {
    std::string pattern;
    std::string subject;
  };
  const Case cases[] = {
      {kAccessLogPattern, accessLogOf(1 << 20, kAccessLogLine)},
      {words100.pattern, proseOf(1 << 20, words100.lastWord)},
      {words1000.pattern, proseOf(64 << 10, words1000.lastWord)},
      {"\\b\\d{4}-\\d{2}-\\d{2}\\b", proseOf(16 << 20, "2024-01-05")},
      {"[A-Za-z]+ing\\b", proseOf(1 << 20, "ending")},
      {"^[a-z0-9_/.-]+\\.(png|jpg)$", repeated("assets/textures/level_01/", 1 << 20) + "b.jpg"},
      // The back reference compares one byte at each step, not the whole
      // line that the first group holds.
      {"^(.*)(\\w)\\2", "hello" + repeated("ab", 64 << 10)},
      // Too deep for the JIT's stack: decided by the interpreter.
      {"^(a|c)*$", repeated("ac", 2000)},
      // The first start runs back over the whole line, a count for every
      // byte, more than a limit shared out over all the start positions
      // allows: decided in blocks of start positions.
      {"[^/]+\\.png$", "assets/" + repeated("level.", 6000) + "/stone.png"},
      {"[^/]+\\.png$", "assets/" + repeated("level.", 128 << 10) + "/stone.png"},
      {"(?s)b+.\\z", std::string(64 << 10, 'b') + "abb"},
      // The first line's user agent is 256 KiB long: the windows grow until
      // one holds the line.
      {kAccessLogPattern, longAgentLogLine() + accessLogOf(1 << 20, kAccessLogLine)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 80));
    corekit_test::ScopedCapture capture;
    RegExp regExp(c.pattern);
    ASSERT_NE(regExp.get(), nullptr);
    EXPECT_TRUE(Platform::testRegExp(regExp.get(), c.subject));
    EXPECT_TRUE(capture.logger().errors().empty()) << capture.logger().errorText();
  }
}

// Ordinary searches through megabytes of text are decided, whichever way.
TEST(RegularExpressions, OrdinarySearchesOfLongTextsAreDecided) {
  const std::string path = repeated("assets/textures/level_01/", 4 << 20);
  const std::string prose =
      repeated("At 07:15 on day 42 the quick brown fox jumps over the lazy dog, twice.\n", 4 << 20);
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      {"^[a-z0-9_/.-]+\\.(png|jpg)$", path + "stone.png", true},
      {"^[a-z0-9_/.-]+\\.(png|jpg)$", path + "stone.txt", false},
      {"\\d{4}-\\d{2}-\\d{2}", prose + "2024-01-05", true},
      {"\\d{4}-\\d{2}-\\d{2}", prose + "2024-01-5", false},
      {"needle", prose + "needle", true},
      {"needle", prose + "needl", false},
      {"[A-Za-z]+ing\\b", prose + "ending", true},
      {"[A-Za-z]+ing\\b", prose + "ingot", false},
      {"\\b(\\w+) \\1\\b", prose + "the the", true},
      {"\\b(\\w+) \\1\\b", prose + "the then", false},
      {"(\\w+)@(\\w+)\\.com", prose + "fox@lazy.com", true},
      {"(\\w+)@(\\w+)\\.com", prose + "fox@lazy.co", false},
      // The JIT remembers where the group's repeat ran to: no start in the
      // long word runs over it again.
      {"(\\w+)@(\\w+)\\.com", std::string(256 << 10, 'a') + " fox@lazy.com", true},
      // The repeat fails at every start position, but the JIT does not run
      // over the bytes where it failed before.
      {"a+[bc]", std::string(256 * 1024, 'a'), false},
      // Each start runs back over the rest of the subject, but only the first
      // of each block of start positions does so in full.
      {".+\\s..", std::string(64 << 10, 'a') + "x", false},
      {".+\\s..", std::string(64 << 10, 'a') + " xy", true},
      // Anchored: one start position, decided by the counted match.
      {"^.+\\s..", std::string(1 << 20, 'a') + "x", false},
      // The first start runs back over 64 KiB; PCRE2 passes over every start
      // in the long tail after it at once.
      {"x.+\\d..", "x" + std::string(64 << 10, 'a') + "\n " + std::string(1 << 20, 'b'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    corekit_test::ScopedCapture capture;
    RegExp regExp(c.pattern);
    ASSERT_NE(regExp.get(), nullptr);
    EXPECT_EQ(Platform::testRegExp(regExp.get(), c.subject), c.matches);
    EXPECT_TRUE(capture.logger().errors().empty()) << capture.logger().errorText();
  }
}

// One expression tested on one thread after another, with subjects that take
// each way of matching (plain short, plain anchored and long, counted, given
// up), answers every test as a new expression would, and says why only for
// the test it gives up.
TEST(RegularExpressions, AnswersDoNotDependOnEarlierTests) {
  struct Step {
    std::string subject;
    bool matches;
    bool givenUp;
  };
  struct Case {
    const char* pattern;
    std::vector<Step> steps;
  };
  const std::string path = repeated("assets/textures/level_01/", 4 << 20);
  const std::string longRun = repeated("aaaaaaaaaaaaaaaaaaaac", 100000);
  const Case cases[] = {
      {"(a+)+$",
       {{longRun, false, true},
        {"aac", false, false},
        {"xaa", true, false},
        {std::string(16, 'a') + "c", false, false},
        {longRun + "a", false, true},
        {"ba", true, false}}},
      // A callout the pattern names counts like any other item, and a plain
      // match skips it.
      {"a(?C1)b",
       {{std::string(300, 'x') + "ab", true, false},
        {"ab", true, false},
        {std::string(300, 'x') + "a", false, false},
        {"xb", false, false}}},
      {"^[a-z0-9_/.-]+\\.(png|jpg)$",
       {{path + "stone.png", true, false},
        {"a.png", true, false},
        {path + "stone.txt", false, false},
        {"b.txt", false, false},
        {path + "b.jpg", true, false}}},
      {"^(a|c)*$",
       {{std::string(12 << 20, 'a'), false, true},
        {"acca", true, false},
        {std::string(100, 'a') + "b", false, false},
        {std::string(100, 'a'), true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegExp regExp(c.pattern);
    ASSERT_NE(regExp.get(), nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      corekit_test::ScopedCapture capture;
      EXPECT_EQ(Platform::testRegExp(regExp.get(), c.steps[i].subject), c.steps[i].matches);
      EXPECT_EQ(capture.logger().linesOf("Error").size(), c.steps[i].givenUp ? 1u : 0u)
          << capture.logger().errorText();
    }
  }
}

// PCRE2's compiled text of a pattern, or null.
pcre2_code* compiled(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                       &offset, nullptr);
}

// The longest pattern made of unit repeated that PCRE2 compiles.
std::string longestCompiling(const std::string& unit) {
  int fits = 1;
  int fails = 1;
  while (pcre2_code* code = compiled(timesOf(unit, fails))) {
    pcre2_code_free(code);
    fits = fails;
    fails *= 2;
  }
  while (fails - fits > 1) {
    const int middle = fits + (fails - fits) / 2;
    pcre2_code* code = compiled(timesOf(unit, middle));
    (code ? fits : fails) = middle;
    pcre2_code_free(code);
  }
  return timesOf(unit, fits);
}

// Every pattern that PCRE2 compiles is taken, the largest ones too (too
// large to carry a callout before every item), and tested.
TEST(RegularExpressions, EveryPatternThatCompilesIsAccepted) {
  corekit_test::ScopedCapture capture;
  const std::string literal = longestCompiling("a");
  ASSERT_GT(literal.size(), 16000u);
  RegExp longest(literal);
  ASSERT_NE(longest.get(), nullptr);
  EXPECT_TRUE(Platform::testRegExp(longest.get(), "x" + literal));
  EXPECT_FALSE(Platform::testRegExp(longest.get(), literal.substr(1)));

  const Alternation words = alternationOf(1000);
  RegExp alternation(words.pattern);
  ASSERT_NE(alternation.get(), nullptr);
  EXPECT_TRUE(Platform::testRegExp(alternation.get(), proseOf(4096, words.lastWord)));
  EXPECT_FALSE(Platform::testRegExp(alternation.get(), proseOf(4096, "")));

  // Back references: decided on a short subject, where a plain match is
  // tried.
  const std::string references = longestCompiling("(a)\\1");
  RegExp referring(references);
  ASSERT_NE(referring.get(), nullptr);
  EXPECT_FALSE(Platform::testRegExp(referring.get(), "aa"));
  EXPECT_TRUE(capture.logger().errors().empty()) << capture.logger().errorText();
}

// One test holds no more through PCRE2's allocator than its bound, also with
// eight tests of one expression at once, each with its own match setup. The
// pattern recurses with a frame of 3,000 groups' offsets at every level, on
// a subject of one byte, until the interpreter's heap limit stops it.
TEST(RegularExpressions, MemoryOfATestStaysWithinItsBound) {
  corekit_test::ScopedCapture capture;
  RegExp regExp(timesOf("()", 3000) + "((?1)?)");
  ASSERT_NE(regExp.get(), nullptr);
  anyPlatform::resetRegExpMemoryPeaks();
  EXPECT_FALSE(Platform::testRegExp(regExp.get(), "a"));
  const anyPlatform::RegExpMemoryPeaks alone = anyPlatform::regExpMemoryPeaks();
  EXPECT_LE(alone.oneTest, anyPlatform::kMostTestBytes);
  // The test came close to the bound, so a larger limit would show.
  EXPECT_GT(alone.oneTest, anyPlatform::kMostTestBytes / 2);

  anyPlatform::resetRegExpMemoryPeaks();
  onEightThreads([&](int) { EXPECT_FALSE(Platform::testRegExp(regExp.get(), "a")); });
  const anyPlatform::RegExpMemoryPeaks together = anyPlatform::regExpMemoryPeaks();
  EXPECT_LE(together.oneTest, anyPlatform::kMostTestBytes);
  EXPECT_LE(together.together, 8 * anyPlatform::kMostTestBytes);
  EXPECT_EQ(capture.logger().linesOf("Error").size(), 9u) << capture.logger().errorText();
}

// What random patterns are made of.
struct PatternParts {
  std::vector<const char*> atoms;
  std::vector<const char*> assertions;
  std::vector<const char*> repeats;
  std::vector<const char*> groups;
};

// Groups, alternatives, repeats, assertions and back references over the
// letters of the subjects.
const PatternParts kAnyParts = {{"a", "b", "c", ".", "[ab]", "[^a]", "\\d", "\\w", "\\s", "\\1"},
                                {"\\b", "^", "$", "(?<=a)"},
                                {"", "", "", "*", "+", "?", "{2}", "{1,3}", "*?", "+?", "*+", "++"},
                                {"(", "(?:", "(?=", "(?!", "(?>"}};

// What a search in windows takes: no look-around, back reference or atomic
// group, and assertions that look past the end of a window among others.
const PatternParts kPlainParts = {
    {"a", "b", "c", ".", "[ab]", "[^a]", "\\d", "\\w", "\\s", "\\S", "\\n", "\\R"},
    {"\\b", "\\B", "^", "$", "\\z", "\\Z", "\\A", "(?m)^", "(?m)$", "\\K"},
    {"", "", "*", "+", "?", "{2}", "{1,3}", "{2,}", "*?", "+?", "*+", "++"},
    {"(", "(?:", "(?i)(?:"}};

// A pattern of depth levels of groups over the parts.
std::string randomPattern(std::mt19937& random, int depth, const PatternParts& parts) {
  std::string pattern;
  const int items = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < items; ++i) {
    if (depth > 0 && random() % 3 == 0) {
      pattern +=
          parts.groups[random() % parts.groups.size()] + randomPattern(random, depth - 1, parts);
      if (random() % 3 == 0) pattern += "|" + randomPattern(random, depth - 1, parts);
      pattern += ")";
    } else if (random() % 5 == 0) {
      pattern += parts.assertions[random() % parts.assertions.size()];
      continue;
    } else {
      pattern += parts.atoms[random() % parts.atoms.size()];
    }
    pattern += parts.repeats[random() % parts.repeats.size()];
  }
  return pattern;
}

// Of len characters drawn from a few letters, digits and blanks.
std::string randomSubject(std::mt19937& random, size_t length) {
  static const char kLetters[] = "aaabbc1 \n";
  std::string subject;
  for (size_t i = 0; i < length; ++i) subject += kLetters[random() % (sizeof kLetters - 1)];
  return subject;
}

// pcre2_match of the interpreter with PCRE2's own limits, or those of
// context: 1 or 0 where it decides, -1 where it does not.
int pcre2Answer(pcre2_code* code, pcre2_match_data* matchData, const std::string& subject,
                pcre2_match_context* context = nullptr) {
  const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                 0, PCRE2_NO_JIT, matchData, context);
  if (result >= 0) return 1;
  return result == PCRE2_ERROR_NOMATCH ? 0 : -1;
}

// Random patterns on random subjects, short ones (matched plain or counted)
// and ones past the length where the plain match changes: where a test
// decides, it answers as PCRE2 alone does.
TEST(RegularExpressions, RandomPatternsAnswerAsPcre2Does) {
  std::mt19937 random(20240105);
  pcre2_match_data* matchData = pcre2_match_data_create(1, nullptr);
  ASSERT_NE(matchData, nullptr);
  int compared = 0;
  int differences = 0;
  int givenUp = 0;
  for (int p = 0; p < 1500; ++p) {
    const std::string pattern = randomPattern(random, 2, kAnyParts);
    pcre2_code* code = compiled(pattern);
    RegExp regExp(pattern);
    ASSERT_EQ(regExp.get() != nullptr, code != nullptr) << pattern;
    if (!code) continue;
    for (int s = 0; s < 10; ++s) {
      const std::string subject =
          randomSubject(random, s < 8 ? random() % 40 : 200 + random() % 200);
      const int expected = subject.empty() ? 0 : pcre2Answer(code, matchData, subject);
      corekit_test::ScopedCapture capture;
      const bool answer = Platform::testRegExp(regExp.get(), subject);
      if (!capture.logger().errors().empty()) {
        ++givenUp;
      } else if (expected >= 0) {
        ++compared;
        if (answer != (expected == 1)) {
          ++differences;
          ADD_FAILURE() << "'" << pattern << "' on '" << subject << "': " << answer;
        }
      }
    }
    pcre2_code_free(code);
  }
  pcre2_match_data_free(matchData);
  EXPECT_EQ(differences, 0);
  EXPECT_GT(compared, 11000);
  EXPECT_LT(givenUp, compared / 100) << givenUp << " tests gave up";
  std::printf("%d tests compared, %d gave up\n", compared, givenUp);
}

// The pattern compiled as a search in windows needs it for the window that
// reaches the end of the subject, or null.
pcre2_code* compiledForWindows(const std::string& pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_USE_OFFSET_LIMIT, &error, &offset, nullptr);
  if (code && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0) {
    pcre2_code_free(code);
    return nullptr;
  }
  return code;
}

// A search in windows that stops only where it decides, or at a start it
// cannot decide.
constexpr anyPlatform::WindowedLimits kUnlimited{std::numeric_limits<uint64_t>::max(),
                                                 std::numeric_limits<uint64_t>::max(), 0};

// Matches that the end of a window cuts, in windows of four bytes at first
// (two starts and two bytes beyond them): where the subject goes on, the
// search answers as on the whole subject.
TEST(RegularExpressions, SearchesInWindowsLookPastTheirEnd) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      // A multiline ^ after a newline at the window's end starts a line.
      {"\\Aa+\\n(?m)^b", "aaa\nb", true},
      // \b, \z, \Z and $ at the window's end see the byte after it.
      {"\\Aa+\\b", "aaaab", false},
      {"\\Aa+\\z", "aaaab", false},
      {"\\Aa+\\Z", "aaa\nb", false},
      {"\\Aa+$", "aaa\nb", false},
      {"\\Aa+(?m)$", "aaaab", false},
      // A run that no first window holds, at the start and later on.
      {"\\Aa+b", "aaaaaaaaaab", true},
      {"xa+b", "aaaaaxaaaaaaaaab", true},
      {"xa+b", "aaaaaxaaaaaaaaac", false},
  };
  pcre2_match_data* matchData = pcre2_match_data_create(1, nullptr);
  ASSERT_NE(matchData, nullptr);
  std::unique_ptr<anyPlatform::MatchSetup> setup = anyPlatform::MatchSetup::make();
  ASSERT_NE(setup, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    pcre2_code* code = compiledForWindows(c.pattern);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(pcre2Answer(code, matchData, c.subject), c.matches ? 1 : 0);
    const auto windows = anyPlatform::WindowedSearch::make(c.pattern, code, 2, 2);
    ASSERT_NE(windows, nullptr);
    anyPlatform::TestClock clock;
    const anyPlatform::WindowedEnd end = windows->search(*setup, c.subject, clock, kUnlimited);
    EXPECT_EQ(end.result >= 0, c.matches) << end.result;
    EXPECT_TRUE(end.result >= 0 || end.result == PCRE2_ERROR_NOMATCH) << end.result;
    pcre2_code_free(code);
  }
  pcre2_match_data_free(matchData);
}

// Searches in windows of two and six bytes at first, grown and shrunk as
// the search goes, over subjects of up to 40: matches, long runs and \b, $,
// \z, \Z, (?m)^ and (?m)$ fall on window edges everywhere. Wherever the
// search decides, it answers as PCRE2 does on the whole subject.
TEST(RegularExpressions, SearchesInWindowsAnswerAsPcre2Does) {
  std::mt19937 random(20240106);
  pcre2_match_data* matchData = pcre2_match_data_create(1, nullptr);
  ASSERT_NE(matchData, nullptr);
  // Nested repeats keep the interpreter at its own limit for a long time.
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  ASSERT_NE(context, nullptr);
  pcre2_set_match_limit(context, 100000);
  std::unique_ptr<anyPlatform::MatchSetup> setup = anyPlatform::MatchSetup::make();
  ASSERT_NE(setup, nullptr);
  int compared = 0;
  int differences = 0;
  int undecided = 0;
  for (int p = 0; p < 600; ++p) {
    const std::string pattern = randomPattern(random, 2, kPlainParts);
    pcre2_code* code = compiledForWindows(pattern);
    if (!code) continue;
    for (const uint64_t starts : {1, 3}) {
      const auto windows = anyPlatform::WindowedSearch::make(pattern, code, 1024, starts);
      ASSERT_NE(windows, nullptr) << pattern;
      for (int s = 0; s < 6; ++s) {
        const std::string subject = randomSubject(random, random() % 40);
        const int expected = pcre2Answer(code, matchData, subject, context);
        anyPlatform::TestClock clock;
        const anyPlatform::WindowedEnd end = windows->search(*setup, subject, clock, kUnlimited);
        if (end.result < 0 && end.result != PCRE2_ERROR_NOMATCH) {
          ++undecided;
        } else if (expected >= 0) {
          ++compared;
          if ((end.result >= 0) != (expected == 1)) {
            ++differences;
            ADD_FAILURE() << "'" << pattern << "' on '" << subject << "' in windows of " << starts
                          << ": " << end.result;
          }
        }
      }
    }
    pcre2_code_free(code);
  }
  pcre2_match_context_free(context);
  pcre2_match_data_free(matchData);
  EXPECT_EQ(differences, 0);
  EXPECT_GT(compared, 6000);
  EXPECT_LT(undecided, compared / 100) << undecided << " searches left a start undecided";
  std::printf("%d searches compared, %d undecided\n", compared, undecided);
}

}  // namespace
}  // namespace ORNEL
