/*
 * Installs a gtest listener that starts a watchdog thread when each test starts and stops it when
 * the test ends. A test that outlives the limit aborts the program with its name.
 */
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace corekit_test {
namespace {

// One thread per test, waiting for the test's end with a bound.
class Watchdog : public testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds limit) : mLimit(limit) {}

  void OnTestStart(const testing::TestInfo& test) override {
    const std::string name = std::string(test.test_suite_name()) + "." + test.name();
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mRunning = true;
    }
    // OnTestEnd joined the previous test's thread, so this assignment never replaces a joinable
    // thread, which would terminate.
    mThread = std::thread([this, name] {
      std::unique_lock<std::mutex> lock(mMutex);
      // The predicate covers an end that comes before this thread starts waiting.
      if (!mEnded.wait_for(lock, mLimit, [this] { return !mRunning; })) {
        std::fprintf(stderr, "%s still runs after %lld s: ending the program\n", name.c_str(),
                     static_cast<long long>(mLimit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }

  void OnTestEnd(const testing::TestInfo&) override {
    {
      std::lock_guard<std::mutex> guard(mMutex);
      mRunning = false;
    }
    mEnded.notify_all();
    mThread.join();
  }

 private:
  const std::chrono::seconds mLimit;
  std::mutex mMutex;
  std::condition_variable mEnded;
  bool mRunning = false;
  std::thread mThread;
};

}  // namespace

bool watchEveryTest(std::chrono::seconds limit) {
  // gtest takes ownership of an appended listener, and the true result lets a static initialiser
  // make this call.
  testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(limit));
  return true;
}

}  // namespace corekit_test
