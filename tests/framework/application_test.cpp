#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "framework/application_interface.h"
#include "framework/console_application.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"
#include "framework/update_clock.h"
#include "framework/viewbased_application.h"
#include "support/counting_delegate.h"
#include "support/objects.h"
#include "support/platform_skips.h"

namespace ORNEL {
namespace {

using corekit_test::CountingDelegate;
using corekit_test::DelegateTrace;
using namespace std::chrono_literals;

// Runs the application on a thread of its own. True when run returned within
// the bound (its result in *result); otherwise the application is told to
// quit so that the thread ends, and the answer is false.
bool runReturnsWithin(IApplication* application, std::chrono::milliseconds bound,
                      bool* result = nullptr) {
  auto running = std::async(std::launch::async, [application] { return application->run(); });
  if (running.wait_for(bound) != std::future_status::ready) {
    application->quit();
    running.wait();
    return false;
  }
  if (result) *result = running.get();
  return true;
}

// Waits, within a bound, until the delegate has had at least count updates.
bool updatesReach(const CountingDelegate& delegate, int count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (delegate.updates < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ApplicationTest : public ::testing::Test {
 protected:
  RefPtr<CountingDelegate> mDelegate{adoptDelegate()};

  static RefPtr<CountingDelegate> adoptDelegate() {
    return corekit_test::adopt(new CountingDelegate);
  }
  RefPtr<IConsoleApplication> console() {
    return getFactory()->createConsoleApplication("console", mDelegate.get());
  }
  RefPtr<IViewbasedApplication> view() {
    return getFactory()->createViewbasedApplication("view", mDelegate.get());
  }
};

TEST_F(ApplicationTest, RunTwiceStartsOnce) {
  RefPtr<IConsoleApplication> application = console();
  EXPECT_EQ(mDelegate->getRefCount(), 2u);
  EXPECT_EQ(application->getName(), "console");
  EXPECT_TRUE(application->run());
  EXPECT_TRUE(application->run());
  EXPECT_TRUE(application->run("-x"));
  EXPECT_EQ(mDelegate->listStarts, 1);
  EXPECT_EQ(mDelegate->lineStarts, 0);
  EXPECT_EQ(mDelegate->lastArgc, 0u);
  EXPECT_EQ(mDelegate->lastArgv, nullptr);
  EXPECT_EQ(application->getExitCode(), 0);
}

TEST_F(ApplicationTest, StartHooksGetTheirArguments) {
  const char* const argv[] = {"prog", "-a"};
  RefPtr<IConsoleApplication> byList = console();
  EXPECT_TRUE(byList->run(2, argv));
  EXPECT_EQ(mDelegate->lastArgc, 2u);
  EXPECT_EQ(mDelegate->lastArgv, argv);

  RefPtr<IConsoleApplication> byLine = console();
  EXPECT_TRUE(byLine->run("prog -a"));
  EXPECT_EQ(mDelegate->lastLine, "prog -a");

  RefPtr<IConsoleApplication> byNull = console();
  EXPECT_TRUE(byNull->run(static_cast<const char*>(nullptr)));
  EXPECT_EQ(mDelegate->lastLine, "");
  EXPECT_EQ(mDelegate->lineStarts, 2);
}

TEST_F(ApplicationTest, RefusedStartIsAskedAgain) {
  RefPtr<IViewbasedApplication> application = view();
  mDelegate->accept = false;
  EXPECT_FALSE(application->run());
  EXPECT_FALSE(application->run());
  EXPECT_EQ(mDelegate->listStarts, 2);
  EXPECT_EQ(mDelegate->updates, 0);  // the loop never ran

  mDelegate->accept = true;
  mDelegate->quitAtUpdate = 1;
  bool result = false;
  ASSERT_TRUE(runReturnsWithin(application.get(), 10s, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(mDelegate->listStarts, 3);
  EXPECT_EQ(mDelegate->updates, 1);
}

TEST_F(ApplicationTest, ViewQuitsAtTheTenthUpdate) {
  mDelegate->quitAtUpdate = 10;
  RefPtr<IViewbasedApplication> application = view();
  EXPECT_EQ(mDelegate->getRefCount(), 2u);
  bool result = false;
  ASSERT_TRUE(runReturnsWithin(application.get(), 10s, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(mDelegate->updates, 10);
  ASSERT_EQ(mDelegate->deltas.size(), 10u);
  for (uint32_t delta : mDelegate->deltas) EXPECT_GT(delta, 0u);
  // The application let the delegate go; only ours is left.
  EXPECT_EQ(mDelegate->getRefCount(), 1u);
  EXPECT_EQ(application->waitForQuit(), 0u);
  EXPECT_EQ(application->getExitCode(), 0);
  EXPECT_TRUE(application->run());  // already started: nothing runs again
  EXPECT_EQ(mDelegate->listStarts, 1);
}

// The application holds the only reference: quitting from inside a hook must
// not destroy the delegate before the hook returns.
TEST_F(ApplicationTest, DelegateOutlivesItsOwnQuit) {
  for (bool inStart : {true, false}) {
    SCOPED_TRACE(inStart ? "quit in onStart" : "quit in onUpdate");
    DelegateTrace trace;
    auto* delegate = new CountingDelegate(&trace);
    delegate->quitInStart = inStart;
    delegate->quitAtUpdate = inStart ? 0 : 3;
    RefPtr<IViewbasedApplication> application =
        getFactory()->createViewbasedApplication("view", delegate);
    delegate->release();  // the application's reference is the only one

    ASSERT_TRUE(runReturnsWithin(application.get(), 10s));
    // Alive after quit inside its hook, on the reference held across the call.
    EXPECT_EQ(trace.refCountAfterQuit, 1u);
    EXPECT_EQ(trace.destroyed, 1);
  }
}

TEST_F(ApplicationTest, HookHoldsAReferenceAcrossTheCall) {
  mDelegate->quitAtUpdate = 2;
  RefPtr<IViewbasedApplication> application = view();
  ASSERT_TRUE(runReturnsWithin(application.get(), 10s));
  // Ours and the one held across the hook; the application's was let go.
  EXPECT_EQ(mDelegate->refCountAfterQuit(), 2u);
  EXPECT_EQ(mDelegate->getRefCount(), 1u);
}

// A quit before run, or from inside the start hook, ends the loop at once
// instead of leaving it to tick nobody.
TEST_F(ApplicationTest, QuitBeforeTheLoopEndsIt) {
  RefPtr<IViewbasedApplication> early = view();
  early->quit();
  EXPECT_EQ(mDelegate->getRefCount(), 1u);  // let go by quit
  bool result = false;
  ASSERT_TRUE(runReturnsWithin(early.get(), 10s, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(mDelegate->listStarts, 0);  // no delegate left to ask

  mDelegate->quitInStart = true;
  RefPtr<IViewbasedApplication> inStart = view();
  ASSERT_TRUE(runReturnsWithin(inStart.get(), 10s, &result));
  EXPECT_TRUE(result);
  EXPECT_EQ(mDelegate->listStarts, 1);
  EXPECT_EQ(mDelegate->updates, 0);
  EXPECT_EQ(mDelegate->getRefCount(), 1u);
  inStart->quit();  // repeated quits are harmless
  EXPECT_EQ(inStart->waitForQuit(), 0u);
}

TEST_F(ApplicationTest, QuitFromAnotherThreadEndsTheLoop) {
  RefPtr<IViewbasedApplication> application = view();
  auto running = std::async(std::launch::async, [&] { return application->run(); });
  ASSERT_TRUE(updatesReach(*mDelegate, 3));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    application->waitForQuit();
    waited = true;
  });
  application->quit();
  // Generous: the loop checks once per millisecond.
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.get());
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(mDelegate->getRefCount(), 1u);
  const int updates = mDelegate->updates;
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(mDelegate->updates, updates);  // nothing ticks after quit
}

TEST_F(ApplicationTest, WithoutDelegate) {
  RefPtr<IConsoleApplication> console = getFactory()->createConsoleApplication("c", nullptr);
  EXPECT_TRUE(console->run());
  console->quit();

  RefPtr<IViewbasedApplication> view = getFactory()->createViewbasedApplication("v", nullptr);
  auto running = std::async(std::launch::async, [&] { return view->run("x"); });
  EXPECT_EQ(running.wait_for(20ms), std::future_status::timeout);  // ticks nobody
  view->quit();
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(running.get());
}

TEST_F(ApplicationTest, LinuxHasNoWindow) {
  SKIP_ON_WINDOWS("Windows has the window: application_view_windows_test checks it");
  int instance = 0;
  RefPtr<IViewbasedApplication> application =
      getFactory()->createViewbasedApplication("view", &instance, mDelegate.get());
  EXPECT_EQ(application->getWindow(), nullptr);
  EXPECT_EQ(application->getInstance(), nullptr);
  application->show(true);
  application->resize(640, 480);
  application->setPos(10, 20);
  application->makeCenterOfScreen();
  EXPECT_EQ(application->getSize().x, 0u);
  EXPECT_EQ(application->getSize().y, 0u);
  EXPECT_EQ(mDelegate->resizes, 0);
}

TEST(UpdateClockTest, Deltas) {
  struct Step {
    uint64_t now;
    uint32_t elapsed;
  };
  const Step steps[] = {
      {1000, 0},  // the first pass has nothing to measure
      {1001, 1},
      {1001, 0},  // the same millisecond
      {1010, 9},
      {500, 0},                          // the clock stepped back: no wrapped delta
      {503, 3},                          // and counts on from there
      {503 + (1ull << 33), 0xFFFFFFFF},  // a gap beyond 32 bits
      {503 + (1ull << 33) + 0xFFFFFFFF, 0xFFFFFFFF},
  };
  UpdateClock clock;
  for (const Step& step : steps) {
    EXPECT_EQ(clock.elapsed(step.now), step.elapsed) << step.now;
  }
}

}  // namespace
}  // namespace ORNEL
