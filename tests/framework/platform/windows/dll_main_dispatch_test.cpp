#include "framework/platform/windows/dll_main_dispatch_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/entry_points.h"
#include "framework/platform/empty_string.h"
#include "framework/platform/lifecycle.h"
#include "support/capturing_logger.h"

namespace {

using corekit_test::ScopedCapture;

struct ReasonCase {
  DWORD reason;
  std::vector<std::string> lines;
};

// One notification of each kind, in the order a library lives through them,
// and one that the loader never sends.
TEST(DllMainDispatch, EveryReasonLogsItsLineAndReportsSuccess) {
  const ReasonCase cases[] = {
      {DLL_PROCESS_ATTACH, {"DLL_PROCESS_ATTACH: 'packer'"}},
      {DLL_THREAD_ATTACH, {"DLL_THREAD_ATTACH: 'packer'"}},
      {DLL_THREAD_DETACH, {"DLL_THREAD_DETACH: 'packer'"}},
      {DLL_PROCESS_DETACH, {"DLL_PROCESS_DETACH: 'packer'"}},
      {99, {}},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedCapture capture;
    EXPECT_EQ(dllMainDispatch("packer", nullptr, c.reason, nullptr), TRUE);
    EXPECT_EQ(capture.logger().linesOf("Debug"), c.lines);
    EXPECT_EQ(capture.logger().lines().size(), c.lines.size());
  }
  // The process detach above ran the shut-down; the test executable goes on
  // as a freshly loaded library would.
  dllMainDispatch("packer", nullptr, DLL_PROCESS_ATTACH, nullptr);
}

TEST(DllMainDispatch, ProcessAttachRunsTheStartUp) {
  dllMainDispatch("packer", nullptr, DLL_PROCESS_DETACH, nullptr);
  dllMainDispatch("packer", nullptr, DLL_PROCESS_ATTACH, nullptr);
  EXPECT_NE(ORNEL::sEmptyString, nullptr);
  EXPECT_TRUE(ORNEL::Platform::isMainThread());
}

// A process that ends has had its other threads killed wherever they were,
// holding whatever lock: the detach then touches nothing.
TEST(DllMainDispatch, ProcessDetachWhileTheProcessEndsDoesNothing) {
  ScopedCapture capture;
  ORNEL::ILogger* logger = getLogger();
  int terminating = 0;
  EXPECT_EQ(dllMainDispatch("packer", nullptr, DLL_PROCESS_DETACH, &terminating), TRUE);
  EXPECT_TRUE(capture.logger().lines().empty());
  // Nothing was shut down: the same logger still serves, the empty string
  // still exists.
  EXPECT_EQ(getLogger(), logger);
  EXPECT_NE(ORNEL::sEmptyString, nullptr);
}

}  // namespace
