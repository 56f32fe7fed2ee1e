// Plays a host that unloads the library while its HTTP request thread runs.
// The library (downloading_library.dll: coffer's objects and entry point,
// plus an export that starts a download) keeps itself loaded from its first
// request on, so FreeLibrary neither takes its code from under the thread
// nor runs a process detach that would have to wait for the thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace {

// The library sits beside the test executables.
std::string libraryPath() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, length);
  return self.substr(0, self.find_last_of("\\/") + 1) + "downloading_library.dll";
}

// Ends the process when a step hangs, so that a dead lock under the loader
// lock fails the test instead of stalling the run.
class Watchdog {
 public:
  Watchdog() : mDone(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    mThread = std::thread([this] {
      if (WaitForSingleObject(mDone, 30000) == WAIT_TIMEOUT) {
        std::fprintf(stderr, "library_unload_host_test: a step did not end within 30 s\n");
        ExitProcess(3);
      }
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    SetEvent(mDone);
    mThread.join();
    CloseHandle(mDone);
  }

 private:
  HANDLE mDone;
  std::thread mThread;
};

using StartDownload = int (*)(const char* url);

TEST(LibraryUnloadHost, TheFirstRequestKeepsTheLibraryLoaded) {
  Watchdog watchdog;
  corekit_test::TempDir root;
  corekit_test::HttpTestServer server(root.path());
  ASSERT_TRUE(server.running());

  // Loaded and unloaded without a request, it goes as usual.
  HMODULE library = LoadLibraryA(libraryPath().c_str());
  ASSERT_NE(library, nullptr) << libraryPath() << " error " << GetLastError();
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA("downloading_library.dll"), nullptr);

  library = LoadLibraryA(libraryPath().c_str());
  ASSERT_NE(library, nullptr);
  auto startDownload = reinterpret_cast<StartDownload>(
      reinterpret_cast<void*>(GetProcAddress(library, "startDownload")));
  ASSERT_NE(startDownload, nullptr);
  // A transfer that stalls after its first bytes keeps the thread busy.
  ASSERT_EQ(startDownload(server.url("/stall").c_str()), 1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Still there, with its thread: the host may even use it again.
  ASSERT_EQ(GetModuleHandleA("downloading_library.dll"), library);
  EXPECT_EQ(startDownload(server.url("/stall").c_str()), 1);
}

}  // namespace
