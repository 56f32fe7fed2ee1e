// The library's own bodies of the host callbacks, reached through the
// wrappers. A host that replaces them is tested in host_interposition_test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostutil/corekit_hostutil.h"
#include "support/captured_stdout.h"

namespace {

using corekit_test::capturedStdout;

TEST(HostCallbacksTest, DefaultsPrintLines) {
  EXPECT_EQ(capturedStdout([] { consoleNumber(42); }), "42\n");
  EXPECT_EQ(capturedStdout([] { consoleBuffer(-7); }), "-7\n");
  EXPECT_EQ(capturedStdout([] { consoleLog("x"); }), "x\n");
  EXPECT_EQ(capturedStdout([] { consoleLog(""); }), "\n");
}

TEST(HostCallbacksTest, DefaultsThatDoNothing) {
  EXPECT_EQ(capturedStdout([] {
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
