// What code prints to standard output, for tests of code that prints through
// C stdio. Header-only, so that every kind of test program can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace corekit_test {

// Runs write and returns what it printed. stdout is flushed before the
// capture ends, so lines still in its buffer are part of the result.
inline std::string capturedStdout(const std::function<void()>& write) {
  testing::internal::CaptureStdout();
  write();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace corekit_test
