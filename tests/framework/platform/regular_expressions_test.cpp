#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/regular_expressions.h"
#include "support/capturing_logger.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

// A test whose work is not bounded runs for minutes: end it with its name.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(120));

// text repeated up to exactly size bytes.
std::string repeated(const std::string& text, size_t size) {
  std::string out;
  out.reserve(size + text.size());
  while (out.size() < size) out += text;
  out.resize(size);
  return out;
}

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
}

// Each of these backtracks or runs over the subject for minutes, or takes
// gigabytes, when a test's work is bounded only per start position.
TEST(RegularExpressions, UndecidedTestsStopAndSayWhy) {
  struct Case {
    const char* pattern;
    std::string subject;
  };
  const Case cases[] = {
      {".+\\s..", std::string(65536, 'a') + "x"},
      {"(a+)+$", repeated("aaaaaaaaaaaaaaaaaaaac", 100000)},
      {"^(a|c)*$", std::string(12 << 20, 'a')},
      // Matches at the end, but the first start position alone exceeds the
      // limit.
      {"(a+)+b", std::string(30, 'a') + "cab"},
      // One repeat runs over the rest of the subject from every start.
      {"a+[bc]", std::string(256 * 1024, 'a')},
      // A back reference compares up to the whole capture in place.
      {"(.+)\\1x", std::string(65536, 'a') + "bx"},
      // A counted repeat compares up to its count in place before it fails.
      {"a{30000}[bc]", repeated(std::string(29999, 'a') + "c", 1 << 20)},
      // Anchored, so only one start position, but the repeat runs over the
      // rest of the subject once for every byte the lazy one takes.
      {"^.*?a+x", "x" + std::string(1 << 20, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    corekit_test::ScopedCapture capture;
    RegExp regExp(c.pattern);
    ASSERT_NE(regExp.get(), nullptr);
    EXPECT_FALSE(Platform::testRegExp(regExp.get(), c.subject));
    const std::vector<std::string> errors = capture.logger().linesOf("Error");
    ASSERT_EQ(errors.size(), 1u) << capture.logger().errorText();
    EXPECT_NE(errors[0].find(std::string("'") + c.pattern + "'"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find(c.subject.substr(0, 24)), std::string::npos) << errors[0];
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

// A pattern too large to be counted item by item is refused with a reason,
// while one just below that size is taken and matched.
TEST(RegularExpressions, PatternsTooLargeToCountAreRefused) {
  corekit_test::ScopedCapture capture;
  RegExp taken(std::string(4000, 'a'));
  ASSERT_NE(taken.get(), nullptr);
  EXPECT_TRUE(Platform::testRegExp(taken.get(), "x" + std::string(4000, 'a')));
  EXPECT_FALSE(Platform::testRegExp(taken.get(), std::string(3999, 'a')));
  EXPECT_TRUE(capture.logger().errors().empty()) << capture.logger().errorText();

  EXPECT_EQ(Platform::createRegExp(std::string(16000, 'a')), nullptr);
  const std::vector<std::string> errors = capture.logger().linesOf("Error");
  ASSERT_EQ(errors.size(), 1u) << capture.logger().errorText();
  EXPECT_NE(errors[0].find("cannot be tested within bounds: regular expression is too large"),
            std::string::npos)
      << errors[0];
}

}  // namespace
}  // namespace ORNEL
