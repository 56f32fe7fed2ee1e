// consoleMain and viewMain end with shutdownAll, which empties the process-wide
// slots while the library stays loaded. This file is an executable of its own,
// and every test leaves the process the way a host's later calls find it.
#include "framework/application_main.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "framework/cmd_line_parser_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"
#include "framework/reg_exp_interface.h"
#include "support/capturing_logger.h"
#include "support/counting_delegate.h"
#include "support/objects.h"
#include "support/platform_skips.h"

namespace ORNEL {
namespace {

using corekit_test::CapturingLogger;
using corekit_test::CountingDelegate;
using corekit_test::DelegateTrace;

// A logger installed as the process-wide one. Once the entry function's
// shutdownAll has run, the test's reference is the only one left.
RefPtr<CapturingLogger> installLogger() {
  RefPtr<CapturingLogger> logger = corekit_test::adopt(new CapturingLogger);
  setLogger(logger.get());
  return logger;
}

// A delegate whose creation reference goes to the entry function, plus one of
// the test's own to look at it afterwards.
struct WatchedDelegate {
  DelegateTrace trace;
  CountingDelegate* delegate = new CountingDelegate(&trace);
  RefPtr<CountingDelegate> ours{delegate};
};

// Runs a viewMain call on a thread of its own. When it has not returned within
// a generous bound, the application is told to quit so that the thread ends,
// and the test fails.
int viewMainWithin(CountingDelegate* delegate, const char* commandLine) {
  auto running = std::async(std::launch::async,
                            [=] { return viewMain("view", delegate, nullptr, commandLine); });
  if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "viewMain did not return";
    if (IApplication* application = delegate->application()) application->quit();
  }
  return running.get();
}

TEST(ApplicationMainTest, RefusedConsoleStartGivesMinusOne) {
  RefPtr<CapturingLogger> logger = installLogger();
  WatchedDelegate watched;
  watched.delegate->accept = false;
  char program[] = "prog";
  char* argv[] = {program, nullptr};

  EXPECT_EQ(consoleMain("refuser", watched.delegate, 1, argv), -1);
  EXPECT_EQ(watched.delegate->listStarts, 1);
  EXPECT_EQ(watched.delegate->getRefCount(), 1u);  // released exactly once
  EXPECT_EQ(watched.trace.destroyed, 0);
  EXPECT_EQ(logger->getRefCount(), 1u);  // shutdownAll ran
}

TEST(ApplicationMainTest, ConsoleRunsToTheEnd) {
  WatchedDelegate watched;
  // The host's program parses its arguments inside the start hook and keeps
  // the parser past the shut-down.
  RefPtr<ICmdLineParser> parser;
  watched.delegate->whileStarting = [&] {
    parser =
        getFactory()->createCmdLineParser(watched.delegate->lastArgc, watched.delegate->lastArgv);
  };
  char program[] = "prog";
  char flag[] = "-file";
  char value[] = "my doc.txt";
  char* argv[] = {program, flag, value, nullptr};

  EXPECT_EQ(consoleMain("console", watched.delegate, 3, argv), 0);
  EXPECT_EQ(watched.delegate->getRefCount(), 1u);
  EXPECT_EQ(watched.delegate->lastArgs, (std::vector<std::string>{"prog", "-file", "my doc.txt"}));

  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->getArgAsString("file"), "my doc.txt");
  const std::string& missing = parser->getArgAsString("missing");
  EXPECT_TRUE(missing.empty());
  // Later calls of the host still find a working framework.
  EXPECT_TRUE(getFactory()->createRegExp("a"));
}

TEST(ApplicationMainTest, ViewRunsUntilItsDelegateQuits) {
  RefPtr<CapturingLogger> logger = installLogger();
  WatchedDelegate watched;
  watched.delegate->quitAtUpdate = 10;

  EXPECT_EQ(viewMainWithin(watched.delegate, "-a 1"), 0);
  EXPECT_EQ(watched.delegate->lastLine, "-a 1");
  EXPECT_EQ(watched.delegate->updates, 10);
  for (uint32_t delta : watched.delegate->deltas) EXPECT_GT(delta, 0u);
  EXPECT_EQ(watched.delegate->getRefCount(), 1u);
  EXPECT_EQ(logger->getRefCount(), 1u);
}

TEST(ApplicationMainTest, QuitInsideTheStartHookEndsTheView) {
  WatchedDelegate watched;
  watched.delegate->quitInStart = true;
  EXPECT_EQ(viewMainWithin(watched.delegate, nullptr), 0);
  EXPECT_EQ(watched.delegate->lastLine, "");
  EXPECT_EQ(watched.delegate->updates, 0);
  EXPECT_EQ(watched.delegate->getRefCount(), 1u);
}

TEST(ApplicationMainTest, NullArguments) {
  char* noArgs[] = {nullptr};
  EXPECT_EQ(consoleMain(nullptr, nullptr, 0, noArgs), 0);

  WatchedDelegate watched;
  EXPECT_EQ(consoleMain(nullptr, watched.delegate, -1, nullptr), 0);
  EXPECT_EQ(watched.delegate->lastArgc, 0u);
  EXPECT_EQ(watched.delegate->getRefCount(), 1u);

  // Nothing could ever quit a view without a delegate.
  RefPtr<CapturingLogger> logger = installLogger();
  EXPECT_EQ(viewMain(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(logger->contains("[Error] viewMain without a delegate")) << logger->errorText();
  EXPECT_EQ(logger->getRefCount(), 1u);
}

TEST(ApplicationMainTest, ExportedUnmangled) {
  SKIP_ON_WINDOWS("the Windows library exports neither");
#if !defined(_WIN32)  // dlsym and dladdr
  for (const char* name : {"consoleMain", "viewMain"}) {
    void* symbol = dlsym(RTLD_DEFAULT, name);
    Dl_info info{};
    ASSERT_TRUE(symbol && dladdr(symbol, &info) != 0 && info.dli_fname) << name;
    EXPECT_NE(std::strstr(info.dli_fname, "libcorekit"), nullptr) << name;
  }
#endif
}

}  // namespace
}  // namespace ORNEL
