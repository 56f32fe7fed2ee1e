/*
 * Implements the scoped file size limit and the forked child runner. The limit saves RLIMIT_FSIZE
 * and the SIGXFSZ handler before lowering the soft limit, and restores both in the destructor;
 * runInChild forks, lets the child report pass or fail through its exit code, and polls for that
 * against a deadline.
 */
#include "support/limits.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace corekit_test {

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t bytes) {
  // When the limit cannot be read nothing is changed and active() stays false.
  if (getrlimit(RLIMIT_FSIZE, &mSaved) != 0) return;
  mSavedHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = mSaved;
  // Only the soft limit is lowered; the hard limit is kept, so the destructor can raise it back.
  limited.rlim_cur = bytes;
  mActive = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  if (mActive) setrlimit(RLIMIT_FSIZE, &mSaved);
  if (mSavedHandler != SIG_ERR) signal(SIGXFSZ, mSavedHandler);
}

bool runInChild(const std::function<bool()>& body, int timeoutSeconds) {
  // Flushing every stream before fork keeps buffered output from being written twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool passed = body();
    std::fflush(nullptr);
    // No exit handlers or static destructors: they belong to the parent.
    _exit(passed ? 0 : 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  while (true) {
    // WNOHANG lets the loop check the deadline every 5 ms instead of blocking.
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace corekit_test
