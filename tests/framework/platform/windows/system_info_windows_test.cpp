#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "framework/platform/posix/any_platform.h"
#include "framework/platform/system_info.h"
#include "framework/platform/threads.h"
#include "framework/platform/windows/tick_source_windows.h"

namespace {

using namespace ORNEL::Platform;

// Puts the system's timer back when a test ends, however it ends.
class ScopedTickSource {
 public:
  explicit ScopedTickSource(TickSource source) { setTickSource(source); }
  ScopedTickSource(const ScopedTickSource&) = delete;
  ScopedTickSource& operator=(const ScopedTickSource&) = delete;
  ~ScopedTickSource() { setTickSource(nullptr); }
};

uint32_t sTicks[2];
int sTickRead = 0;

uint32_t injectedTicks() {
  return sTicks[sTickRead++ % 2];
}

TEST(SystemInfoWindows, TickDifferenceAcrossTheTimersWrapIsRight) {
  ScopedTickSource source(&injectedTicks);
  sTicks[0] = 0xFFFFFFF0;
  sTicks[1] = 0x10;
  sTickRead = 0;
  const uint64_t before = getCurrentTickCount();
  const uint64_t after = getCurrentTickCount();
  // Widened, not sign-extended; subtracted as 32-bit numbers, as the library
  // does, the two readings are 0x20 ms apart.
  EXPECT_EQ(before, 0xFFFFFFF0u);
  EXPECT_EQ(after, 0x10u);
  EXPECT_EQ(static_cast<uint32_t>(after) - static_cast<uint32_t>(before), 0x20u);
}

TEST(SystemInfoWindows, TickCountFollowsTheSystemTimer) {
  const uint32_t before = static_cast<uint32_t>(getCurrentTickCount());
  sleep(50);
  const uint32_t elapsed = static_cast<uint32_t>(getCurrentTickCount()) - before;
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 10000u);
  EXPECT_LE(getCurrentTickCount(), 0xFFFFFFFFull);
}

// Elapsed time in the update loops comes from this clock: it moves with
// time and never back.
TEST(SystemInfoWindows, MonotonicTickCountFollowsTime) {
  const uint64_t before = getMonotonicTickCount();
  sleep(50);
  const uint64_t after = getMonotonicTickCount();
  EXPECT_GE(after - before, 40u);
  EXPECT_LT(after - before, 10000u);
  uint64_t last = after;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t now = getMonotonicTickCount();
    ASSERT_GE(now, last);
    last = now;
  }
}

void CALLBACK noteCall(ULONG_PTR flag) {
  reinterpret_cast<std::atomic<bool>*>(flag)->store(true);
}

// The wait is alertable: a procedure queued to the sleeping thread runs and
// ends it early.
TEST(SystemInfoWindows, SleepIsEndedByAQueuedProcedureCall) {
  std::atomic<bool> called{false};
  ASSERT_NE(QueueUserAPC(&noteCall, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&called)), 0u);
  const auto start = std::chrono::steady_clock::now();
  sleep(20000);
  EXPECT_TRUE(called.load());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SystemInfoWindows, ProcessorsAndGlobalMemory) {
  EXPECT_GE(GetCPUNumber(), 1u);
  void* block = globalAlloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_GE(GlobalSize(block), 100u);
  // A fixed block: its handle is its address, usable without locking.
  EXPECT_EQ(GlobalHandle(block), block);
  globalFree(block);
  globalFree(nullptr);
}

// What reaches the debugger output, read in the process itself: the system
// raises each text as an exception that a vectored handler sees first.
std::mutex sOutputLock;
std::vector<std::string> sOutput;

LONG CALLBACK captureDebugOutput(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  std::lock_guard<std::mutex> guard(sOutputLock);
  sOutput.emplace_back(text, static_cast<size_t>(record->ExceptionInformation[0]));
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(SystemInfoWindows, DebugOutputIsTheTextThenALineBreak) {
  void* handler = AddVectoredExceptionHandler(1, &captureDebugOutput);
  ASSERT_NE(handler, nullptr);
  outputDebugString("abc");
  RemoveVectoredExceptionHandler(handler);
  std::lock_guard<std::mutex> guard(sOutputLock);
  std::string all;
  for (const std::string& text : sOutput) all += text.c_str();  // without the terminators
  EXPECT_EQ(all, "abc\n");
}

uint32_t waitForGate(void* gate) {
  WaitForSingleObject(static_cast<HANDLE>(gate), 10000);
  return 7;
}

// The framework keeps a thread's name for itself; the system's thread is not
// named.
TEST(SystemInfoWindows, ThreadNamesStayWithTheFramework) {
  HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  void* thread = createThread(&waitForGate, gate);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(setThreadName(thread, "a-name-of-twenty-chr"));
  EXPECT_EQ(ORNEL::anyPlatform::getThreadName(thread), "a-name-of-twenty-chr");
  EXPECT_FALSE(setThreadName(nullptr, "x"));
  EXPECT_FALSE(setThreadName(reinterpret_cast<void*>(0x1234), "x"));
  SetEvent(gate);
  EXPECT_EQ(waitForThreadToFinish(thread), 7u);
  deleteThread(thread);
  CloseHandle(gate);
}

}  // namespace
