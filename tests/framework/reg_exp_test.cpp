#include "framework/reg_exp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"
#include "support/capturing_logger.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(120));

TEST(RegExpTest, Matches) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool matches;
  };
  const Case cases[] = {
      {"a.c", "xabcx", true}, {"a.c", "ac", false},     {"a.c", "", false},
      {".*", "", false},      {"b", "abc", true},       {"B", "abc", false},
      {"^b", "abc", false},   {"[0-9]+$", "v12", true}, {"\xC3.", "\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    RefPtr<IRegExp> regExp = getFactory()->createRegExp(c.pattern);
    ASSERT_TRUE(regExp);
    EXPECT_EQ(regExp->getRefCount(), 1u);
    EXPECT_EQ(regExp->getPattern(), c.pattern);
    EXPECT_EQ(regExp->test(c.subject), c.matches);
  }
}

TEST(RegExpTest, PatternsThatFailAreRefused) {
  EXPECT_FALSE(getFactory()->createRegExp(""));
  EXPECT_FALSE(getFactory()->createRegExp("("));

  // Each step: the pattern set, its result, what getPattern then gives, and
  // whether "abc" matches.
  struct Step {
    const char* pattern;
    bool accepted;
    const char* kept;
    bool matchesAbc;
  };
  const Step steps[] = {
      {"b", true, "b", true},   {"(", false, "b", false},  {"b", true, "b", true},
      {"", false, "b", false},  {"x+", true, "x+", false}, {"a{2,1}", false, "x+", false},
      {"c$", true, "c$", true},
  };
  RegExp regExp;
  EXPECT_EQ(regExp.getPattern(), "");
  EXPECT_FALSE(regExp.test("abc"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pattern);
    EXPECT_EQ(regExp.setPattern(step.pattern), step.accepted);
    EXPECT_EQ(regExp.getPattern(), step.kept);
    EXPECT_EQ(regExp.test("abc"), step.matchesAbc);
  }
}

TEST(RegExpTest, OneObjectTestedFromSeveralThreads) {
  RefPtr<IRegExp> regExp = getFactory()->createRegExp("x[0-9]+y");
  ASSERT_TRUE(regExp);
  constexpr int kThreads = 8;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string match = "--x" + std::to_string(t) + "y--";
      const std::string miss = "--x" + std::to_string(t) + "z--";
      for (int i = 0; i < 2000; ++i) {
        if (!regExp->test(match) || regExp->test(miss)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

// While one thread is inside a long test, another thread's test of the same
// object answers without waiting for it. The long thread counts the tests it
// starts and ends. The short test runs when one long test has been open for a
// few milliseconds (long past taking any lock), and it counts when that same
// long test is still open a few milliseconds after it (a short test that
// waited for the long one returns just as that one ends). It is tried again
// whenever a long test ended meanwhile, for as many long tests as the first
// thread runs; each of them takes a tenth of a second or more.
TEST(RegExpTest, ATestIsNotHeldUpByALongOneOnAnotherThread) {
  corekit_test::ScopedCapture capture;  // the long tests may give up and say so
  RefPtr<IRegExp> regExp = getFactory()->createRegExp("(a+)+$");
  ASSERT_TRUE(regExp);
  std::string slow;
  while (slow.size() < (1 << 20)) slow += std::string(24, 'a') + "c";
  constexpr int kLongTests = 20;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<bool> answered{false};
  std::thread longTests([&] {
    for (int i = 0; i < kLongTests && !answered; ++i) {
      ++started;
      regExp->test(slow);
      ++ended;
    }
  });

  auto openLongTest = [&] { return ended == started - 1 ? started.load() : 0; };
  bool quickAnswer = false;
  bool within = false;
  while (!within && ended < kLongTests) {
    const int open = openLongTest();
    if (open == 0) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (openLongTest() != open) continue;
    quickAnswer = regExp->test("xa");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    within = openLongTest() == open;
  }
  answered = true;
  longTests.join();
  EXPECT_TRUE(within) << "every short test waited for a long one to end";
  EXPECT_TRUE(quickAnswer);
}

}  // namespace
}  // namespace ORNEL
