#include "framework/reg_exp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"

namespace ORNEL {
namespace {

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

}  // namespace
}  // namespace ORNEL
