// Plays a host that unloads the library while its HTTP request thread runs.
// The library (downloading_library.dll: coffer's objects and entry point,
// plus an export that starts a download) keeps itself loaded from its first
// request on, so FreeLibrary neither takes its code from under the thread
// nor runs a process detach that would have to wait for the thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/http_test_server.h"
#include "support/temp_dir.h"
#include "support/windows/dll_host.h"

namespace {

using StartDownload = int (*)(const char* url);

TEST(LibraryUnloadHost, TheFirstRequestKeepsTheLibraryLoaded) {
  corekit_test::ScopedDeadline deadline("a step of library_unload_host_test", 30);
  corekit_test::TempDir root;
  corekit_test::HttpTestServer server(root.path());
  ASSERT_TRUE(server.running());

  // Loaded and unloaded without a request, it goes as usual.
  HMODULE library = LoadLibraryA(corekit_test::dllBesideProgram("downloading_library.dll").c_str());
  ASSERT_NE(library, nullptr) << corekit_test::dllBesideProgram("downloading_library.dll")
                              << " error " << GetLastError();
  EXPECT_TRUE(FreeLibrary(library));
  EXPECT_EQ(GetModuleHandleA("downloading_library.dll"), nullptr);

  library = LoadLibraryA(corekit_test::dllBesideProgram("downloading_library.dll").c_str());
  ASSERT_NE(library, nullptr);
  auto startDownload = corekit_test::findExport<StartDownload>(library, "startDownload");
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
