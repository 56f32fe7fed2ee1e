// How many files the test process has open, for tests that show code closes
// what it opens.
#pragma once

namespace corekit_test {

// The descriptors (Linux) or handles (Windows) this process has open; -1 when
// the system does not tell.
long openFileCount();

}  // namespace corekit_test
