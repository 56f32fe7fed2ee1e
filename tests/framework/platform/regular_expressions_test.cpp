#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/regular_expressions.h"

namespace ORNEL {
namespace {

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

}  // namespace
}  // namespace ORNEL
