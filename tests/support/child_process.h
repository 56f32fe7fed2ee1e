// Running a piece of a test in a forked child, for limits (open files, file
// sizes) that must not reach the rest of the test process.
#pragma once

#include <functional>

namespace corekit_test {

// Forks, runs body in the child and ends the child with its answer. True when
// the child answered true; false when it answered false, died, or did not end
// within timeoutSeconds (it is then killed). The child's checks stay in the
// child: body reports through its answer (and may print why it failed).
bool runInChild(const std::function<bool()>& body, int timeoutSeconds = 60);

}  // namespace corekit_test
