// The library's own bodies of the host callbacks, reached through the
// wrappers. A host that replaces them is tested in host_interposition_test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "hostutil/corekit_hostutil.h"

namespace {

std::string captured(const std::function<void()>& write) {
  testing::internal::CaptureStdout();
  write();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(HostCallbacksTest, DefaultsPrintLines) {
  EXPECT_EQ(captured([] { consoleNumber(42); }), "42\n");
  EXPECT_EQ(captured([] { consoleBuffer(-7); }), "-7\n");
  EXPECT_EQ(captured([] { consoleLog("x"); }), "x\n");
  EXPECT_EQ(captured([] { consoleLog(""); }), "\n");
}

TEST(HostCallbacksTest, DefaultsThatDoNothing) {
  EXPECT_EQ(captured([] {
              eval("print('hi')");
              runScript("print('hi')");
              __exit(1);
            }),
            "");
}

TEST(HostCallbacksTest, DefaultAllocationIsTheCHeap) {
  EXPECT_EQ(_malloc(-1), nullptr);
  void* block = _malloc(32);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 32);
  _free(block);
  _free(nullptr);
}

}  // namespace
