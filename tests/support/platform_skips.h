// Skips a test case on a system its behaviour does not apply to. The reason
// stands in the test beside the behaviour, and gtest reports the case as
// skipped with it, so a test file needs no #if to leave a case out. Put it
// first in the test body. Header-only, so that every kind of test program
// can use it.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << (reason)
#else
// The reason is still named, so that a constant that holds it counts as used.
#define SKIP_ON_WINDOWS(reason) static_cast<void>(reason)
#endif
