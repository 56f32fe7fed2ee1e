// Helpers for the Windows test programs that play a host of one of the
// library's DLLs (tests/**/windows/*_host_test.cpp): such a program links
// neither library and reaches a DLL only through LoadLibrary and its exports.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

namespace corekit_test {

// The path of the file named name (a DLL, mostly) beside this test program.
std::string dllBesideProgram(const char* name);

// The function that library exports under name, as the type F; null when it
// exports none of that name.
template <class F>
F findExport(HMODULE library, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The process's private memory in bytes: PagefileUsage of
// GetProcessMemoryInfo, which Windows counts the same as PrivateUsage and
// Wine fills from the process's resident anonymous memory (its PrivateUsage
// reads 0).
size_t privateBytes();

// Runs commandLine as a child process and returns its exit code. A child
// that runs longer than seconds is ended and fails the test (0xFFFFFFFF is
// returned then, and when it cannot start).
DWORD runChildProcess(std::string commandLine, DWORD seconds);

// Ends the process (exit code 3, with a line naming what) when it lives
// longer than seconds, so that a dead lock (under the loader lock, say) fails
// the test instead of stalling the run.
class ScopedDeadline {
 public:
  ScopedDeadline(const char* what, DWORD seconds);
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;
  ~ScopedDeadline();

 private:
  HANDLE mDone;
  std::thread mThread;
};

}  // namespace corekit_test
