// Limits on what a test may use: a file size limit for one scope, and a
// forked child for limits (open files) that must not reach the rest of the
// test process. POSIX only: on Windows a file size limit is never active
// (tests that need one skip), and there is no forked child.
#pragma once

#if !defined(_WIN32)

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <functional>

namespace corekit_test {

// While it lives, every write that would take a file of the process past
// bytes fails short (SIGXFSZ is ignored, so the write reports it); the limit
// and the signal's handler are put back after, even when a check fails.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(uint64_t bytes);
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  ~ScopedFileSizeLimit();

  bool active() const { return mActive; }

 private:
  struct rlimit mSaved {};
  void (*mSavedHandler)(int) = SIG_ERR;
  bool mActive = false;
};

// Forks, runs body in the child and ends the child with its answer. True when
// the child answered true; false when it answered false, died, or did not end
// within timeoutSeconds (it is then killed). The child's checks stay in the
// child: body reports through its answer (and may print why it failed).
bool runInChild(const std::function<bool()>& body, int timeoutSeconds = 60);

}  // namespace corekit_test

#else  // _WIN32

#include <cstdint>

namespace corekit_test {

// Windows has no file size limit for a process: never active.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(uint64_t) {}
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool active() const { return false; }
};

}  // namespace corekit_test

#endif  // !_WIN32
