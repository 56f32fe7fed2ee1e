// The name of a thread as the framework gave it, for tests that check on
// which thread something ran.
#pragma once

#include <string>

namespace corekit_test {

// The name of the calling thread: the system's on Linux (where the framework
// names threads, cut to 15 characters), the framework's own record of it on
// Windows (where threads carry no name of the system's); empty for a thread
// the framework did not name.
std::string currentThreadName();

}  // namespace corekit_test
