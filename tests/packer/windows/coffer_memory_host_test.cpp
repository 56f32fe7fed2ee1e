// Plays a host that lives long with coffer.dll: many threads of its own pass
// through the library's entry point and call its exports, and the host loads
// and unloads the library again and again. Neither may cost the host memory
// each time.
//
// Memory is the process's private bytes (privateBytes). Each test prints what
// it measured. The bounds stand well above what the library keeps now and
// well below what it kept before (figures from earlier runs):
//   - 10,000 threads each calling an export that logs: +4 to +60 KiB in all
//     (up to 6 bytes a thread), where the thread id of the log lines from
//     pthread_self made winpthreads keep a record of about 530 bytes per
//     thread (+5.3 MB);
//   - a load and unload: +0.08 KiB a cycle, where the objects of the load
//     and the C++ runtime's exception buffer stayed (+7.3 KiB);
//   - the same with one encryptStream: +0.08 KiB a cycle, as without it,
//     where a thread_local of the random filler made the runtime keep its
//     per-thread storage and a TLS index (+2.1 KiB, and one index, see
//     coffer_unload_host_test), and before that the random generator too
//     (+10.4 KiB).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "packer/corekit_packer.h"
#include "support/windows/dll_host.h"

namespace {

using corekit_test::dllBesideProgram;
using corekit_test::findExport;
using corekit_test::privateBytes;
using corekit_test::ScopedDeadline;

#define COFFER_FUNCTION(library, name) findExport<decltype(&::name)>(library, #name)

decltype(&::buildPackFromPath) gBuildPackFromPath = nullptr;

// A host thread's work: a call that fails on its empty source path and logs
// an "Error" line with the thread's id.
DWORD WINAPI callAnExportThatLogs(void*) {
  return gBuildPackFromPath("", "out", nullptr, 0, 4, 1, nullptr, nullptr, false) ? 1 : 0;
}

// Starts and ends count threads of the host's own, a few at a time.
void runHostThreads(int count) {
  constexpr int kAtOnce = 32;
  for (int started = 0; started < count; started += kAtOnce) {
    HANDLE threads[kAtOnce];
    int running = 0;
    for (; running < kAtOnce && started + running < count; ++running) {
      threads[running] = CreateThread(nullptr, 0, callAnExportThatLogs, nullptr, 0, nullptr);
      ASSERT_NE(threads[running], nullptr) << GetLastError();
    }
    WaitForMultipleObjects(running, threads, TRUE, INFINITE);
    for (int i = 0; i < running; ++i) {
      DWORD code = 1;
      GetExitCodeThread(threads[i], &code);
      EXPECT_EQ(code, 0u);
      CloseHandle(threads[i]);
    }
  }
}

TEST(CofferMemoryHost, HostThreadsKeepNoMemory) {
  ScopedDeadline deadline("CofferMemoryHost.HostThreadsKeepNoMemory", 300);
  HMODULE library = LoadLibraryA(dllBesideProgram("coffer.dll").c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  gBuildPackFromPath = COFFER_FUNCTION(library, buildPackFromPath);
  ASSERT_NE(gBuildPackFromPath, nullptr);

  // The first threads grow the system's and the heap's own tables.
  runHostThreads(200);
  const int64_t before = privateBytes();
  ASSERT_GT(before, 0);
  runHostThreads(10000);
  ASSERT_FALSE(HasFatalFailure());
  const int64_t grown = int64_t(privateBytes()) - before;
  std::printf("10,000 host threads kept %lld bytes\n", static_cast<long long>(grown));
  EXPECT_LT(grown, int64_t{512} << 10) << "10,000 host threads kept " << grown << " bytes";
  EXPECT_NE(FreeLibrary(library), 0);
}

// Loads coffer.dll, runs work on it and unloads it, cycles times.
template <class Work>
void loadAndUnload(int cycles, Work work) {
  for (int i = 0; i < cycles; ++i) {
    HMODULE library = LoadLibraryA(dllBesideProgram("coffer.dll").c_str());
    ASSERT_NE(library, nullptr) << GetLastError();
    work(library);
    ASSERT_NE(FreeLibrary(library), 0);
    ASSERT_EQ(GetModuleHandleA("coffer.dll"), nullptr);
  }
}

void encryptOnce(HMODULE library) {
  auto encryptStream = COFFER_FUNCTION(library, encryptStream);
  auto freeStream = COFFER_FUNCTION(library, freeStream);
  ASSERT_TRUE(encryptStream && freeStream);
  const char data[] = "some bytes";
  CorekitPackedStream* stream =
      encryptStream(reinterpret_cast<const uint8_t*>(data), 10, nullptr, 0, 4, 1);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(freeStream(stream), 1);
}

struct CycleCase {
  const char* what;
  void (*work)(HMODULE);
  int64_t boundPerCycle;
};

TEST(CofferMemoryHost, LoadingAndUnloadingKeepsNoMemory) {
  ScopedDeadline deadline("CofferMemoryHost.LoadingAndUnloadingKeepsNoMemory", 300);
  const CycleCase cases[] = {
      {"load and unload", [](HMODULE) {}, 1024},
      {"load, encryptStream and unload", encryptOnce, 1024},
  };
  constexpr int kCycles = 100;
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The first cycles grow the loader's and the heap's own tables.
    loadAndUnload(10, c.work);
    const int64_t before = privateBytes();
    loadAndUnload(kCycles, c.work);
    ASSERT_FALSE(HasFatalFailure());
    const int64_t perCycle = (int64_t(privateBytes()) - before) / kCycles;
    std::printf("%s: %lld bytes kept a cycle\n", c.what, static_cast<long long>(perCycle));
    EXPECT_LT(perCycle, c.boundPerCycle) << "each cycle kept " << perCycle << " bytes";
  }
}

}  // namespace
