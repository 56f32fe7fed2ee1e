/*
 * Exercises SignalEvent in its two modes: initial state, reset, satisfied and timed waits, and
 * release of threads blocked in wait. Each test builds its own event. In the threaded tests, the
 * Waiters helper's constructor returns only after every thread it started has counted itself in,
 * and its destructor joins them all. A set that releases too few threads therefore hangs the test
 * instead of failing a check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/signal_event.h"

namespace ORNEL {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SignalEvent, SatisfiedWaitByResetMode) {
  struct Case {
    bool autoReset;
    bool setFirst;
    bool stateAfterWait;
  };
  // Manual reset leaves the event signaled after a satisfied wait. Auto reset clears it, so the
  // wait itself consumes the signal.
  const Case cases[] = {{false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    SignalEvent event(c.autoReset, false);
    EXPECT_FALSE(event.isSignaled());
    event.set();
    EXPECT_TRUE(event.isSignaled());
    EXPECT_TRUE(event.isSignaled()) << "asking does not consume the signal";
    EXPECT_EQ(event.wait(SignalEvent::kInfinite), 0u);
    EXPECT_EQ(event.isSignaled(), c.stateAfterWait) << "autoReset " << c.autoReset;
  }
}

TEST(SignalEvent, InitialStateAndReset) {
  SignalEvent defaulted;
  EXPECT_FALSE(defaulted.isSignaled());

  SignalEvent manual(false, true);
  EXPECT_TRUE(manual.isSignaled());
  EXPECT_EQ(manual.wait(0), 0u);
  EXPECT_TRUE(manual.isSignaled());
  manual.reset();
  EXPECT_FALSE(manual.isSignaled());

  SignalEvent automatic(true, true);
  automatic.wait(0);
  EXPECT_FALSE(automatic.isSignaled());
}

TEST(SignalEvent, TimedWaitEndsUnsignalled) {
  SignalEvent event(true, false);
  auto start = Clock::now();
  // A wait that times out still returns 0, so only the elapsed time of at least 150 ms shows that
  // it really waited.
  EXPECT_EQ(event.wait(150), 0u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_FALSE(event.isSignaled());

  // wait(0) on an unsignaled auto-reset event returns at once and leaves it unsignaled.
  event.wait(0);
  EXPECT_FALSE(event.isSignaled());
}

TEST(SignalEvent, TimedWaitEndsEarlyOnSet) {
  SignalEvent event(false, false);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.set();
  });
  // The one-hour timeout only bounds the wait; the set after about 20 ms is what should end it.
  event.wait(60 * 60 * 1000);
  setter.join();
  EXPECT_TRUE(event.isSignaled());
}

// Starts waiters on the event and counts those that got through.
class Waiters {
 public:
  Waiters(SignalEvent& event, int count) {
    for (int i = 0; i < count; ++i) {
      mThreads.emplace_back([this, &event] {
        ++mWaiting;
        event.wait(SignalEvent::kInfinite);
        ++mReleased;
      });
    }
    while (mWaiting.load() < count) std::this_thread::yield();
  }
  // Each join returns only once that thread's wait has ended, so releasing fewer waiters than were
  // started hangs here.
  ~Waiters() {
    for (auto& t : mThreads) t.join();
  }
  int released() const { return mReleased.load(); }
  void waitForReleased(int count) {
    while (mReleased.load() < count) std::this_thread::yield();
  }

 private:
  std::atomic<int> mWaiting{0};
  std::atomic<int> mReleased{0};
  std::vector<std::thread> mThreads;
};

TEST(SignalEvent, ManualSetReleasesEveryWaiter) {
  SignalEvent event(false, false);
  {
    Waiters waiters(event, 4);
    // All four waiters have counted themselves in before this set. The scope's end then joins
    // them, and the manual-reset event stays signaled after every wait.
    event.set();
  }
  EXPECT_TRUE(event.isSignaled());
}

TEST(SignalEvent, AutoSetReleasesOneWaiterAtATime) {
  SignalEvent event(true, false);
  Waiters waiters(event, 2);
  event.set();
  waiters.waitForReleased(1);
  // The pause gives a wrongly released second waiter time to show before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waiters.released(), 1);
  EXPECT_FALSE(event.isSignaled());
  // The second set lets the remaining waiter through, so the destructor's join can finish.
  event.set();
  waiters.waitForReleased(2);
}

}  // namespace
}  // namespace ORNEL
