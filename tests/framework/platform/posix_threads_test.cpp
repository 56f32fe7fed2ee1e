/*
 * Tests the POSIX platform layer's thread handles, critical sections and handle registries through
 * the Platform calls. Thread and regular-expression handles are numbers handed out from a base per
 * kind, not pointers. The Gate helper keeps a worker thread waiting so a test can name, probe or
 * delete it while it runs. ThreadCreationFails makes every thread creation fail while it lives. A
 * thread's result can be taken only once: after a join or a delete, its handle answers like an
 * unknown one.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/posix/any_platform.h"
#include "framework/platform/regular_expressions.h"
#include "framework/platform/threads.h"
#include "framework/signal_event.h"
#include "framework/thread.h"
#include "framework/thread_lock.h"

namespace ORNEL {
namespace {

// Value that waitForThreadToFinish returns for handles that are joined, deleted, null or unknown.
constexpr uint32_t kError = 0xFFFFFFFF;

// Turns a handle into the number the registry handed out, so tests can compare values such as
// 0x10000000 and 0x10000001.
uintptr_t idOf(void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

// The thread's exit value is its argument, so a join shows what was passed: 0xDEADBEEF comes back
// as 0xDEADBEEFu, and nullptr gives 0.
uint32_t returnArgument(void* argument) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(argument));
}

// A thread function that holds its thread until the gate opens.
struct Gate {
  // Set by the worker once it runs, so the test knows the thread is alive before it acts on it.
  SignalEvent entered{false, false};
  SignalEvent open{false, false};
  // Filled by the worker itself once the gate opens, so it holds the name the system has at that
  // point.
  char osName[32] = {};
};

uint32_t waitAtGate(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->entered.set();
  gate->open.wait(SignalEvent::kInfinite);
  pthread_getname_np(pthread_self(), gate->osName, sizeof(gate->osName));
  // Test 113 expects this value from the join.
  return 7;
}

// Raises the default stack size of new threads beyond any address space, so
// that the next thread creations fail, and puts the old default back.
class ThreadCreationFails {
 public:
  ThreadCreationFails() {
    // Keeps the old defaults so the destructor can put them back; mSaved is destroyed only there.
    pthread_getattr_default_np(&mSaved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // Requests a default stack size of 2^52 bytes.
    pthread_attr_setstacksize(&huge, size_t(1) << 52);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  // A copy would restore and destroy mSaved twice.
  ThreadCreationFails(const ThreadCreationFails&) = delete;
  ThreadCreationFails& operator=(const ThreadCreationFails&) = delete;
  ~ThreadCreationFails() {
    pthread_setattr_default_np(&mSaved);
    pthread_attr_destroy(&mSaved);
  }

 private:
  pthread_attr_t mSaved;
};

// Run in a process of their own, where nothing has registered a handle yet.
TEST(PosixThreadsDeathTest, HandlesCountFromTheirBase) {
  // The threadsafe style runs the statement in a freshly started copy of the test binary, so the
  // first handle numbers of each kind can be checked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        void* first = Platform::createThread(returnArgument, nullptr);
        void* second = Platform::createThread(returnArgument, nullptr);
        void* regExp = Platform::createRegExp("a");
        bool ok =
            idOf(first) == 0x10000000 && idOf(second) == 0x10000001 && idOf(regExp) == 0x20000000;
        Platform::waitForThreadToFinish(first);
        Platform::waitForThreadToFinish(second);
        Platform::deleteThread(first);
        Platform::deleteThread(second);
        Platform::deleteRegExp(regExp);
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(PosixThreads, JoinGivesTheThreadResultOnce) {
  // 0xDEADBEEF fits in 32 bits, so it passes through the uint32_t result unchanged.
  void* thread = Platform::createThread(returnArgument, reinterpret_cast<void*>(0xDEADBEEF));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(Platform::waitForThreadToFinish(thread), 0xDEADBEEFu);
  // After the join the thread is neither joined again nor probed.
  EXPECT_EQ(Platform::waitForThreadToFinish(thread), kError);
  EXPECT_FALSE(Platform::isThreadAlive(thread));
  // A joined thread can no longer be named.
  EXPECT_FALSE(Platform::setThreadName(thread, "late"));
  Platform::deleteThread(thread);
  // Deleting after a join is allowed and leaves the handle unknown.
  EXPECT_FALSE(Platform::isThreadAlive(thread));
}

TEST(PosixThreads, NameIsKeptWholeAndCutForTheSystem) {
  Gate gate;
  void* thread = Platform::createThread(waitAtGate, &gate);
  ASSERT_NE(thread, nullptr);
  gate.entered.wait(SignalEvent::kInfinite);
  EXPECT_TRUE(Platform::isThreadAlive(thread));
  // Both names are accepted. The platform keeps all 20 characters, but the system name is limited
  // to 16 bytes including the NUL, so only "abcdefghijklmno" reaches the system.
  EXPECT_TRUE(Platform::setThreadName(thread, "ResPacker_worker_12"));
  EXPECT_TRUE(Platform::setThreadName(thread, "abcdefghijklmnopqrst"));
  EXPECT_EQ(anyPlatform::getThreadName(thread), "abcdefghijklmnopqrst");
  gate.open.set();
  EXPECT_EQ(Platform::waitForThreadToFinish(thread), 7u);
  EXPECT_STREQ(gate.osName, "abcdefghijklmno");
  Platform::deleteThread(thread);
}

TEST(PosixThreads, EndedThreadIsNotAlive) {
  void* thread = Platform::createThread(returnArgument, nullptr);
  ASSERT_NE(thread, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls for up to 10 s, since the thread may not have ended yet. isThreadAlive must turn false
  // without a join, and a later join still yields 0.
  while (Platform::isThreadAlive(thread) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(Platform::isThreadAlive(thread));
  EXPECT_EQ(Platform::waitForThreadToFinish(thread), 0u);
  Platform::deleteThread(thread);
}

TEST(PosixThreads, DeletingARunningThreadLetsItFinish) {
  // Outlives the detached thread, which nobody waits for.
  static Gate gate;
  void* thread = Platform::createThread(waitAtGate, &gate);
  ASSERT_NE(thread, nullptr);
  gate.entered.wait(SignalEvent::kInfinite);
  // Deleting while the worker waits at the gate makes the handle unknown at once, though the
  // thread itself goes on.
  Platform::deleteThread(thread);
  EXPECT_FALSE(Platform::isThreadAlive(thread));
  EXPECT_EQ(Platform::waitForThreadToFinish(thread), kError);
  // Lets the detached worker finish.
  gate.open.set();
}

TEST(PosixThreads, UnknownAndNullHandles) {
  uint64_t a = 1, b = 2, c = 3;
  // 0x1FFFFFFF is a number that no test creates, just below the expression handles' base of
  // 0x20000000.
  for (void* handle : {static_cast<void*>(nullptr), reinterpret_cast<void*>(0x1FFFFFFF)}) {
    EXPECT_FALSE(Platform::setThreadName(handle, "x"));
    EXPECT_FALSE(Platform::isThreadAlive(handle));
    EXPECT_EQ(Platform::waitForThreadToFinish(handle), kError);
    Platform::deleteThread(handle);
    EXPECT_EQ(Platform::getThreadCPUUsage(handle, 5, a, b, c), 0.0);
  }
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  // A null thread function yields a null handle.
  EXPECT_EQ(Platform::createThread(nullptr, nullptr), nullptr);
}

TEST(PosixThreads, CurrentThreadIdDiffersBetweenThreads) {
  uint64_t mine = Platform::getCurrentThreadId();
  uint64_t other = 0;
  // The join orders the worker's write to other before it is read.
  std::thread([&] { other = Platform::getCurrentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, Platform::getCurrentThreadId());
}

TEST(PosixThreads, FailedCreationIsReportedAndConsumesNoHandle) {
  void* before = Platform::createThread(returnArgument, nullptr);
  ASSERT_NE(before, nullptr);
  Platform::waitForThreadToFinish(before);
  Platform::deleteThread(before);

  std::atomic<int> ran{0};
  Thread thread("failing");
  {
    ThreadCreationFails failing;
    // The failure message is printed to stdout.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Platform::createThread(returnArgument, nullptr), nullptr);
    EXPECT_FALSE(thread.start([](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &ran));
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[Error] Create thread failed"), std::string::npos) << output;
    EXPECT_FALSE(thread.isAlive());
  }
  void* after = Platform::createThread(returnArgument, nullptr);
  ASSERT_NE(after, nullptr);
  // Neither failed creation, through createThread or Thread::start, consumed a handle number.
  EXPECT_EQ(idOf(after), idOf(before) + 1);
  Platform::waitForThreadToFinish(after);
  Platform::deleteThread(after);

  // The dropped job never runs; a later start works as usual.
  EXPECT_TRUE(
      thread.start([](void* count) { *static_cast<std::atomic<int>*>(count) += 10; }, &ran));
  thread.stop();
  EXPECT_EQ(ran.load(), 10);
}

TEST(PosixCriticalSections, ExcludeEachOther) {
  void* section = Platform::createCriticalSection();
  ASSERT_NE(section, nullptr);
  // counter is protected only by the section, so it reaches 8 × 5000 = 40000 only if entries
  // exclude each other.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        Platform::enterCriticalSection(section);
        ++counter;
        Platform::leaveCriticalSection(section);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 5000);
  Platform::deleteCriticalSection(section);

  // Null sections are accepted and ignored.
  Platform::enterCriticalSection(nullptr);
  Platform::leaveCriticalSection(nullptr);
  Platform::deleteCriticalSection(nullptr);
}

TEST(PosixCriticalSections, CopiedThreadLockIsIndependent) {
  ThreadLock original;
  original.enter();
  ThreadLock copy(original);
  // Entering the copy on the same thread would block forever if it shared
  // the original's section.
  copy.enter();
  copy.leave();
  original.leave();
}

// Creates and deletes threads and regular expressions from several threads at
// once; every handle handed out must be unique and every call must be clean.
TEST(PosixRegistries, ConcurrentCreationAndDeletion) {
  // 8 threads × 60 rounds, each round recording two handles, gives 960 handles.
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::vector<std::vector<uintptr_t>> handles(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        void* thread =
            Platform::createThread(returnArgument, reinterpret_cast<void*>(uintptr_t(i)));
        void* regExp = Platform::createRegExp("x[0-9]+y");
        // A failed creation records nothing, so the uniqueness count below falls short as well.
        if (!thread || !regExp) {
          ++failures;
          continue;
        }
        handles[t].push_back(idOf(thread));
        handles[t].push_back(idOf(regExp));
        // The results are ignored; these calls only add concurrent access to the registry.
        Platform::setThreadName(thread, "stress_" + std::to_string(t));
        Platform::isThreadAlive(thread);
        if (!Platform::testRegExp(regExp, "ax42yb") || Platform::testRegExp(regExp, "xy")) {
          ++failures;
        }
        // Only even rounds join, so odd rounds delete threads that were never joined and may still
        // run. The argument i comes back as the result.
        if (i % 2 == 0 && Platform::waitForThreadToFinish(thread) != uint32_t(i)) ++failures;
        Platform::deleteThread(thread);
        Platform::deleteRegExp(regExp);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<uintptr_t> unique;
  for (const auto& list : handles) unique.insert(list.begin(), list.end());
  // 2 × 8 × 60 = 960. Any handle number reused across threads or kinds would shrink the set.
  EXPECT_EQ(unique.size(), size_t(2 * kThreads * kRounds));
}

}  // namespace
}  // namespace ORNEL
