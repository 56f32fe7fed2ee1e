/*
 * Windows helpers that find files beside the program, read the process's memory counters, run a
 * child process with a time bound, and run a deadline thread that ends the process.
 */
#include "support/windows/dll_host.h"

// After windows.h, whose types it uses.
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace corekit_test {

std::string dllBesideProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string self(path, length);
  // When the path has no separator, npos + 1 wraps to 0 and only name is returned.
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

size_t privateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
  return counters.PagefileUsage;
}

DWORD runChildProcess(std::string commandLine, DWORD seconds) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // commandLine is a copy taken by value because CreateProcessA may write into the buffer it is
  // given.
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << commandLine << ": " << GetLastError();
    return 0xFFFFFFFF;
  }
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(process.hProcess, seconds * 1000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    ADD_FAILURE() << commandLine << " did not end within " << seconds << " s";
    // The child is ended on time-out, and code keeps 0xFFFFFFFF.
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

ScopedDeadline::ScopedDeadline(const char* what, DWORD seconds)
    : mDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  mThread = std::thread([this, what, seconds] {
    // The wait times out only if the destructor has not signalled mDone in time; an earlier signal
    // wakes the thread, and it returns without ending the process.
    if (WaitForSingleObject(mDone, seconds * 1000) == WAIT_TIMEOUT) {
      std::fprintf(stderr, "%s did not end within %lu s\n", what, seconds);
      std::fflush(stderr);
      ExitProcess(3);
    }
  });
}

ScopedDeadline::~ScopedDeadline() {
  SetEvent(mDone);
  mThread.join();
  CloseHandle(mDone);
}

}  // namespace corekit_test
