/*
 * Tests the process-wide slots for the logger, the factory and the application. The first get
 * fills a slot, shutdownAll empties every slot, and setLogger keeps a bounded number of replaced
 * loggers alive so that pointers lent earlier by getLogger stay usable. The slots are global state
 * shared by every test, so the fixture calls shutdownAll before and after each one.
 * ShutdownAtScopeEnd orders that emptying before the destruction flags go. Other tests cover file
 * loggers closing their files, racing first calls, the empty string's lifetime, main-thread
 * detection, module start and end lines, and the allocation pair.
 */
#include "framework/entry_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/application_interface.h"
#include "framework/base_logger.h"
#include "framework/factory_interface.h"
#include "framework/markup_interface.h"
#include "framework/object_template.h"
#include "framework/platform/empty_string.h"
#include "framework/platform/lifecycle.h"
#include "framework/ref_ptr.h"
#include "support/open_files.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

// A logger that records its lines and tells when it is destroyed.
class TrackedLogger : public BaseLogger {
 public:
  // The flag belongs to the test and is not owned here, so it must outlive the logger; this is why
  // ShutdownAtScopeEnd is declared after the flags.
  explicit TrackedLogger(std::atomic<bool>* destroyed) : mDestroyed(destroyed) {}
  // The flag turns true only when the last reference goes, so a test can tell whether the slot or
  // the list of kept loggers still holds this logger.
  ~TrackedLogger() override { *mDestroyed = true; }

  // Public so tests can read the formatted lines, such as one containing "[Log] application gone".
  std::vector<std::string> lines;

 protected:
  void onOutputString(const std::string& line) override { lines.push_back(line); }
  // Wide lines are dropped, so lines holds only narrow ones.
  void onOutputString(const std::wstring&) override {}

 private:
  std::atomic<bool>* mDestroyed;
};

// Every method returns a constant, so only the slot's reference counting is under test.
class TestApplication : public TObject<IApplication> {
 public:
  std::string getName() override { return "test"; }
  int32_t getExitCode() override { return 0; }
  bool run() override { return true; }
  bool run(uint32_t, const char* const*) override { return true; }
  bool run(const char*) override { return true; }
  void quit() override {}
  uint32_t waitForQuit() override { return 0; }
};

// An application whose teardown logs, as an application's may.
class LoggingApplication : public TestApplication {
 public:
  // The destructor logs through getLogger, so the order in which shutdownAll releases the
  // application and the logger decides where this line goes.
  ~LoggingApplication() override {
    getLogger()->outputString(Log, std::string("application gone"));
  }
};

// How many replaced loggers setLogger keeps alive for the pointers getLogger
// lent.
constexpr size_t kKeptLoggers = 8;

// Empties the slots when it goes, before the flags of the loggers that the
// slots may still hold: declare it after them.
struct ShutdownAtScopeEnd {
  // Declared after the flags, this destructor runs before theirs, so no logger can set a flag that
  // is already destroyed.
  ~ShutdownAtScopeEnd() { shutdownAll(); }
};

class EntryPointsTest : public ::testing::Test {
 protected:
  // Every test starts and ends with empty slots.
  void SetUp() override { shutdownAll(); }
  // Shutting down here too stops a test's loggers from leaking into the next test.
  void TearDown() override { shutdownAll(); }
};

TEST_F(EntryPointsTest, GetLoggerLendsOneObjectUntilShutdown) {
  RefPtr<ILogger> first = getLogger();
  EXPECT_EQ(getLogger(), first.get());
  EXPECT_EQ(first->getRefCount(), 2u);  // the slot's and ours

  // After shutdown, the next getLogger must build a new default logger, and that logger is held
  // only by its slot.
  shutdownAll();
  EXPECT_EQ(first->getRefCount(), 1u);  // the slot let go; ours keeps it alive
  ILogger* second = getLogger();
  EXPECT_NE(second, first.get());
  EXPECT_EQ(second->getRefCount(), 1u);
  EXPECT_TRUE(second->isEnabled());
}

// The factory slot keeps the same lending rule as the logger slot.
TEST_F(EntryPointsTest, GetFactoryLendsOneObjectUntilShutdown) {
  RefPtr<IFactory> first = getFactory();
  EXPECT_EQ(getFactory(), first.get());
  EXPECT_EQ(first->getRefCount(), 2u);
  shutdownAll();
  EXPECT_EQ(first->getRefCount(), 1u);
  EXPECT_NE(getFactory(), first.get());
  EXPECT_EQ(getFactory()->getRefCount(), 1u);
}

// Re-setting the logger the slot already holds, while that holds its only reference, would destroy
// it if the old reference were dropped before the new one was taken.
TEST_F(EntryPointsTest, SettingTheLoggerHeldKeepsIt) {
  std::atomic<bool> destroyed{false};
  auto* logger = new TrackedLogger(&destroyed);
  setLogger(logger);
  logger->release();  // the slot's reference is the only one left
  ASSERT_EQ(logger->getRefCount(), 1u);

  // getLogger lends the slot's own pointer, so this hands the slot back the object it holds.
  setLogger(getLogger());
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(getLogger(), logger);
  EXPECT_EQ(logger->getRefCount(), 1u);
  getLogger()->outputString(Log, std::string("still here"));
  ASSERT_EQ(logger->lines.size(), 1u);

  shutdownAll();
  EXPECT_TRUE(destroyed);
}

// Setting null retires the held logger like any replacement, and the next get makes a fresh one.
TEST_F(EntryPointsTest, SettingNullEmptiesTheSlot) {
  RefPtr<ILogger> old = getLogger();
  setLogger(nullptr);
  ILogger* fresh = getLogger();
  EXPECT_NE(fresh, old.get());
  EXPECT_EQ(fresh->getRefCount(), 1u);
  // The logger taken out is kept among the last ones replaced.
  EXPECT_EQ(old->getRefCount(), 2u);
  shutdownAll();
  // Only after shutdown does the kept list drop its reference, leaving just the test's.
  EXPECT_EQ(old->getRefCount(), 1u);
}

// The original is kept through eight replacements, and the ninth replacement drops it.
TEST_F(EntryPointsTest, LentLoggerStaysValidThroughEightReplacements) {
  std::atomic<bool> destroyed{false};
  auto* logger = new TrackedLogger(&destroyed);
  setLogger(logger);
  logger->release();  // the slot's reference is the only one

  // A host thread got the logger before it was replaced and keeps using the
  // lent pointer; its lines go to the logger in the slot.
  ILogger* lent = getLogger();
  // Nine flags, one for each replacement, the last one being the replacement that pushes the
  // original out.
  std::vector<std::atomic<bool>> gone(kKeptLoggers + 1);
  // Declared after gone so that its destructor empties the slots while the flags still exist.
  ShutdownAtScopeEnd shutdown;
  std::vector<TrackedLogger*> replacements;
  for (size_t i = 0; i < gone.size(); ++i) {
    replacements.push_back(new TrackedLogger(&gone[i]));
  }
  std::atomic<bool> replaced{false};
  // The thread waits for the swap, so all 100 lines come after it and all of them land in
  // replacements[0].
  std::thread holder([&] {
    while (!replaced) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) lent->outputString(Warn, std::string("late"));
  });
  setLogger(replacements[0]);
  replacements[0]->release();
  replaced = true;
  holder.join();
  // The original got none of the lent pointer's lines, so the lent pointer forwards to the slot's
  // current logger rather than to the object it was taken from.
  EXPECT_TRUE(logger->lines.empty());
  EXPECT_EQ(replacements[0]->lines.size(), 100u);

  // Together with the first, this makes eight replacements, so the original is now the oldest of
  // the eight kept.
  for (size_t i = 1; i < kKeptLoggers; ++i) {
    setLogger(replacements[i]);
    replacements[i]->release();
  }
  ASSERT_FALSE(destroyed);
  lent->outputString(Warn, std::string("still valid"));
  // Still forwarding: the line reaches replacements[7], which is the slot's logger now.
  EXPECT_EQ(replacements[kKeptLoggers - 1]->lines.size(), 1u);

  // One replacement more, and nothing holds it any longer.
  setLogger(replacements[kKeptLoggers]);
  replacements[kKeptLoggers]->release();
  EXPECT_TRUE(destroyed);
  // replacements[0] is still among the eight kept loggers, so it is alive.
  EXPECT_FALSE(gone[0]);
  shutdownAll();
  for (const std::atomic<bool>& g : gone) EXPECT_TRUE(g);
}

// logger() hands out a counted reference, not a lent pointer, so it keeps the first logger alive
// through 24 replacements, three times the number kept.
TEST_F(EntryPointsTest, TheLibrarysOwnLineHoldsItsLoggerWhateverReplacesIt) {
  std::atomic<bool> destroyed{false};
  std::vector<std::atomic<bool>> gone(3 * kKeptLoggers);
  ShutdownAtScopeEnd shutdown;
  auto* first = new TrackedLogger(&destroyed);
  setLogger(first);
  first->release();
  {
    // What a line of the library holds while it is written.
    PassRefPtr<ILogger> inProgress = logger();
    for (std::atomic<bool>& flag : gone) {
      auto* next = new TrackedLogger(&flag);
      setLogger(next);
      next->release();
    }
    EXPECT_FALSE(destroyed);
    inProgress->outputString(Log, std::string("written at last"));
    EXPECT_TRUE(first->lines.empty());  // retired: the line went to the slot's logger
  }
  // Once inProgress leaves scope, its reference was the last one, so the first logger is
  // destroyed.
  EXPECT_TRUE(destroyed);
}

// Why the tests that count the files the process has open skip on Windows.
constexpr const char kOpenFilesUntold[] =
    "counts the files the process has open, which Wine does not tell: its /proc lists Wine's own "
    "descriptors, and its handle count reads 0";

// Reports a failed creation but still returns the result, which may be null.
PassRefPtr<ILogger> makeFileLogger(const std::string& path) {
  PassRefPtr<ILogger> logger = getFactory()->createFileLogger(path);
  EXPECT_TRUE(logger) << path;
  return logger;
}

// Each of the 300 rounds does two replacements, a file logger and then a tracked logger, for 600
// in all.
TEST_F(EntryPointsTest, ReplacingTheLoggerHoldsABoundedNumberOfLoggersAndFiles) {
  SKIP_ON_WINDOWS(kOpenFilesUntold);
  corekit_test::TempDir dir;
  constexpr int kRounds = 300;
  const long filesBefore = corekit_test::openFileCount();
  std::vector<std::atomic<bool>> destroyed(kRounds);
  ShutdownAtScopeEnd shutdown;
  for (int i = 0; i < kRounds; ++i) {
    // The temporary's reference ends with this statement, so the slot must hold its own reference
    // for the next line's logging to reach this logger.
    setLogger(makeFileLogger(dir.file("log" + std::to_string(i) + ".txt")).get());
    logger()->outputString(Log, std::string("line"));
    auto* tracked = new TrackedLogger(&destroyed[i]);
    setLogger(tracked);
    tracked->release();
  }
  // Every file logger replaced closed its file.
  EXPECT_EQ(corekit_test::openFileCount(), filesBefore);
  // The slot's logger and the last few replaced are alive, no more.
  const auto alive = std::count(destroyed.begin(), destroyed.end(), false);
  // Only tracked loggers have flags. With replacements alternating, about half of the eight kept
  // are tracked, plus the slot's own, so 8 / 2 + 1 = 5.
  EXPECT_LE(alive, static_cast<long>(kKeptLoggers / 2 + 1));
  // The file of the first replaced logger still received its line.
  EXPECT_NE(corekit_test::readFile(dir.file("log0.txt")).find("[Log] line"), std::string::npos);
}

TEST_F(EntryPointsTest, ReplacedFileLoggerClosesItsFileAndForwardsItsLines) {
  SKIP_ON_WINDOWS(kOpenFilesUntold);
  corekit_test::TempDir dir;
  const long filesBefore = corekit_test::openFileCount();
  RefPtr<ILogger> first = makeFileLogger(dir.file("first.log"));
  setLogger(first.get());
  logger()->outputString(Log, std::string("one"));
  EXPECT_EQ(corekit_test::openFileCount(), filesBefore + 1);

  RefPtr<ILogger> second = makeFileLogger(dir.file("second.log"));
  setLogger(second.get());
  // first.log is closed even though the test still holds first, so closing follows from being
  // replaced and not from being destroyed.
  EXPECT_EQ(corekit_test::openFileCount(), filesBefore + 1);  // first.log was closed
  // A retired logger forwards both narrow and wide lines to the slot's logger, so they land in
  // second.log.
  first->outputString(Log, std::string("two"));
  first->outputString(Log, std::wstring(L"wide"));

  // Put back, the first logger appends to its file again.
  setLogger(first.get());
  logger()->outputString(Log, std::string("three"));
  EXPECT_EQ(corekit_test::openFileCount(), filesBefore + 1);
  setLogger(nullptr);
  // Back to the baseline, although the test holds both loggers: second.log closed when first was
  // put back, and first.log closed here.
  EXPECT_EQ(corekit_test::openFileCount(), filesBefore);

  // Collects, in order, which of the three texts appear as whole lines ending in CRLF.
  auto texts = [](const std::string& content) {
    std::vector<std::string> found;
    for (const char* text : {"one", "two", "three"}) {
      if (content.find(std::string("[Log] ") + text + "\r\n") != std::string::npos) {
        found.push_back(text);
      }
    }
    return found;
  };
  const std::string firstLog = corekit_test::readFile(dir.file("first.log"));
  const std::string secondLog = corekit_test::readFile(dir.file("second.log"));
  EXPECT_EQ(texts(firstLog), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(texts(secondLog), (std::vector<std::string>{"two"}));
  // The wide line is written as raw wchar_t bytes, so the search uses the platform's wchar_t
  // width.
  const std::wstring wide = L"wide\r\n";
  EXPECT_NE(secondLog.find(std::string(reinterpret_cast<const char*>(wide.data()),
                                       wide.size() * sizeof(wchar_t))),
            std::string::npos);
}

// Four threads log without pause while file loggers and tracked loggers alternate in the slot.
TEST_F(EntryPointsTest, LoggingWhileTheLoggerIsReplacedInALoop) {
  SKIP_ON_WINDOWS(kOpenFilesUntold);
  corekit_test::TempDir dir;
  constexpr int kRounds = 200;
  constexpr int kLoggingThreads = 4;
  const long filesBefore = corekit_test::openFileCount();
  std::vector<std::atomic<bool>> destroyed(kRounds);
  ShutdownAtScopeEnd shutdown;
  std::atomic<bool> done{false};
  std::atomic<int> lines{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggingThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!done) {
        // The library's own lines, made directly and from inside its code.
        logger()->outputString(Log, std::string("from thread ") + std::to_string(t));
        // The result is discarded; only the line logged by the failed parse of "{" matters.
        getFactory()->createJSONObjectFromString("{");
        lines += 2;
      }
    });
  }
  // Each replacement waits for lines written after the one before, so the
  // logging threads are busy while the loggers change under them.
  auto waitForMoreLines = [&](int seen) {
    // The deadline makes a stalled thread fail the overlapped check instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines <= seen && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return lines > seen;
  };
  bool overlapped = true;
  for (int i = 0; i < kRounds; ++i) {
    const int seen = lines;
    if (i % 2 == 0) {
      // i % 6 on even i gives only 0, 2 and 4, so three files are reused, and a file can be
      // reopened while an earlier logger for it is retired.
      setLogger(makeFileLogger(dir.file("log" + std::to_string(i % 6) + ".txt")).get());
    } else {
      auto* tracked = new TrackedLogger(&destroyed[i]);
      setLogger(tracked);
      tracked->release();
    }
    // waitForMoreLines comes first in the condition, so it still runs in every round after an
    // earlier failure.
    overlapped = waitForMoreLines(seen) && overlapped;
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(overlapped);

  setLogger(nullptr);
  EXPECT_EQ(corekit_test::openFileCount(), filesBefore);
  // Only odd rounds create tracked loggers, so the 100 flags of even rounds stay false forever;
  // subtracting kRounds / 2 leaves only the tracked loggers still alive.
  const auto alive = std::count(destroyed.begin(), destroyed.end(), false) - kRounds / 2;
  EXPECT_LE(alive, static_cast<long>(kKeptLoggers));
}

// Each round starts from empty slots and releases eight threads together, half asking for the
// factory first and half for the logger first.
TEST_F(EntryPointsTest, RacingFirstCallsMakeOneObject) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    shutdownAll();
    std::atomic<int> ready{0};
    std::vector<IFactory*> factories(kThreads);
    std::vector<ILogger*> loggers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ++ready;
        while (ready < kThreads) std::this_thread::yield();
        if (t % 2 == 0) {
          factories[t] = getFactory();
          loggers[t] = getLogger();
        } else {
          loggers[t] = getLogger();
          factories[t] = getFactory();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(factories[t], getFactory());
      EXPECT_EQ(loggers[t], getLogger());
    }
    // A count of 1 means the slot holds only its own reference to the object that every thread
    // got.
    EXPECT_EQ(getFactory()->getRefCount(), 1u);
    EXPECT_EQ(getLogger()->getRefCount(), 1u);
  }
}

// new starts the count at 1, and the slot adds its own reference, making 2.
TEST_F(EntryPointsTest, ApplicationSlotHoldsItsOwnReference) {
  EXPECT_EQ(getApplication(), nullptr);
  auto* application = new TestApplication;
  setApplication(application);
  EXPECT_EQ(getApplication(), application);
  EXPECT_EQ(application->getRefCount(), 2u);

  setApplication(application);  // the object already held stays alive
  EXPECT_EQ(application->getRefCount(), 2u);

  setApplication(nullptr);
  EXPECT_EQ(getApplication(), nullptr);
  EXPECT_EQ(application->getRefCount(), 1u);

  setApplication(application);
  shutdownAll();
  EXPECT_EQ(getApplication(), nullptr);
  EXPECT_EQ(application->getRefCount(), 1u);
  // Drops the test's reference, the last one, since the slot is already empty.
  application->release();
}

TEST_F(EntryPointsTest, ApplicationIsReleasedWhileTheLoggerStillServes) {
  std::atomic<bool> destroyed{false};
  RefPtr<TrackedLogger> logger(new TrackedLogger(&destroyed));
  logger->release();  // the holder's reference is the only one
  setLogger(logger.get());
  auto* application = new LoggingApplication;
  setApplication(application);
  application->release();

  shutdownAll();
  ASSERT_EQ(logger->lines.size(), 1u);
  EXPECT_NE(logger->lines[0].find("[Log] application gone"), std::string::npos);
  // Only the test's holder remains, so the slot released the logger only after the application's
  // last line.
  EXPECT_EQ(logger->getRefCount(), 1u);
}

TEST_F(EntryPointsTest, ShutdownTwiceIsHarmless) {
  getFactory();
  getLogger();
  shutdownAll();
  shutdownAll();
  EXPECT_EQ(getApplication(), nullptr);
  ASSERT_NE(getFactory(), nullptr);
  // The factory is recreated and still works after two shutdowns in a row.
  EXPECT_TRUE(getFactory()->createJSONObject());
  getLogger()->outputString(Debug, std::string("after two shut-downs"));
}

TEST_F(EntryPointsTest, EmptyStringOutlivesShutdown) {
  Platform::beforeInit();
  std::string* empty = sEmptyString;
  ASSERT_NE(empty, nullptr);
  Platform::beforeInit();  // a second start-up keeps the string
  EXPECT_EQ(sEmptyString, empty);

  shutdownAll();
  shutdownAll();
  // Operations that hand it out stay safe while the library is loaded.
  ASSERT_EQ(sEmptyString, empty);
  EXPECT_TRUE(sEmptyString->empty());
}

// beforeInit marks its calling thread as main, and the latest caller wins.
TEST_F(EntryPointsTest, MainThreadIsTheLastToStartUp) {
  Platform::beforeInit();
  EXPECT_TRUE(Platform::isMainThread());
  bool onOther = true;
  std::thread other([&] { onOther = Platform::isMainThread(); });
  other.join();
  EXPECT_FALSE(onOther);

  std::thread starter([&] {
    Platform::beforeInit();
    onOther = Platform::isMainThread();
  });
  starter.join();
  EXPECT_TRUE(onOther);
  EXPECT_FALSE(Platform::isMainThread());
  // Makes the test thread main again for the tests that follow.
  Platform::beforeInit();
}

TEST_F(EntryPointsTest, ModuleStartAndEndLogAndShutDown) {
  SKIP_ON_WINDOWS(
      "the default logger writes to the debugger output on Windows, not to standard output; "
      "dll_main_dispatch_test reads the same lines through a capturing logger");
  // The bracketed 16 hex digits are matched by pattern and not by value, so the expected line is
  // the same in every run.
  const std::regex attach(R"(\[0x[0-9a-f]{16}\] \[Debug\] DLL_PROCESS_ATTACH: 'unit'\n)");
  const std::regex detach(R"(\[0x[0-9a-f]{16}\] \[Debug\] DLL_PROCESS_DETACH: 'unit'\n)");
  char program[] = "program";
  char* argv[] = {program, nullptr};

  testing::internal::CaptureStdout();
  dllMainBegin("unit", 1, argv, nullptr);
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(output, attach)) << output;
  EXPECT_TRUE(Platform::isMainThread());
  ASSERT_NE(sEmptyString, nullptr);

  RefPtr<ILogger> logger = getLogger();
  RefPtr<IFactory> factory = getFactory();
  testing::internal::CaptureStdout();
  dllMainEnd("unit");
  output = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(output, detach)) << output;
  // The slots were emptied after the line was written.
  EXPECT_EQ(logger->getRefCount(), 1u);
  EXPECT_EQ(factory->getRefCount(), 1u);
}

// Writes each whole block to show that the requested size is usable, accepts null on free, and
// then runs the leak check.
TEST_F(EntryPointsTest, AllocationPairForModuleSafeText) {
  for (uint32_t size : {1u, 16u, 4096u}) {
    auto* block = static_cast<char*>(__alloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'x', size);
    __dealloc(block);
  }
  __dealloc(nullptr);
  detectMemoryLeak();
}

}  // namespace
}  // namespace ORNEL
