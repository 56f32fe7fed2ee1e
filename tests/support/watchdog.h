// A bound on the time of every test of a program: a test that hangs (a wait
// that never ends after a check failed) ends the program with its name in
// seconds, instead of holding the suite until CTest's time-out.
#pragma once

#include <chrono>

namespace corekit_test {

// Watches every test that starts from now on; a test still running after
// limit aborts the program. Call it once, from a static initialiser:
//   const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(60));
bool watchEveryTest(std::chrono::seconds limit);

}  // namespace corekit_test
