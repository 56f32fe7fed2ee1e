// Plays a host that loads coffer.dll, calls it and unloads it again and again,
// from the thread that loads it or from a thread of its own that ends before
// the unload. Each run is a child process (coffer_cycles_host), since a
// library that keeps itself loaded does so until its process ends.
//
// The C runtime's record of threads (winpthreads) takes a TLS index on its
// first use and never gives it back when the DLL goes: a load whose work used
// it lost one index for good, and once the process had none left (near cycle
// 1,085 under Wine) the next call aborted the host (exit code 3). Calls on
// the host's threads use no such record now; the first call that starts
// threads of the library's own (buildPackFromPath) keeps the library loaded
// until the process ends, which holds its index for good, once.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/windows/dll_host.h"

namespace {

using corekit_test::TempDir;

// What one child run measured (see coffer_cycles_host.cpp), by name.
using Results = std::map<std::string, long long>;

// Runs coffer_cycles_host for cycles cycles of the works, in a tree of its
// own; the exit code goes to code.
Results runCycles(int cycles, const std::vector<std::string>& works, DWORD& code, DWORD seconds) {
  TempDir dir;
  corekit_test::writeFile(dir.file("src/a.bin"), corekit_test::patternBytes(5000, 1));
  corekit_test::writeFile(dir.file("src/sub/b.txt"), "plain text");
  const std::string served = std::string(COREKIT_FIXTURES_DIR) + "/interop/block-files";
  std::string command = "\"" + corekit_test::dllBesideProgram("coffer_cycles_host.exe") + "\" \"" +
                        dir.file("results.txt") + "\" " + std::to_string(cycles) + " \"" +
                        dir.file("src") + "\" \"" + dir.file("tree") + "\" \"" + served + "\"";
  for (const std::string& work : works) command += " " + work;
  code = corekit_test::runChildProcess(command, seconds);

  Results results;
  std::istringstream lines(corekit_test::readFile(dir.file("results.txt")));
  std::string name;
  long long value = 0;
  while (lines >> name >> value) results[name] = value;
  return results;
}

// The calls and whether a load that made them stays loaded.
struct CallCase {
  const char* call;
  bool staysLoaded;
};
const CallCase kCalls[] = {
    {"none", false},
    {"encryptStream", false},
    {"buildPackFromPath", true},
    {"createResourceWithContract", false},
    {"buildFileFromPathInSingleFileMode", false},
};

TEST(CofferUnloadHost, CallsOnEitherThreadLoseNoTlsIndex) {
  constexpr int kCycles = 21;
  for (const CallCase& c : kCalls) {
    for (const char* thread : {"loading", "ended"}) {
      const std::string work = std::string(c.call) + "@" + thread;
      SCOPED_TRACE(work);
      DWORD code = 0;
      Results r = runCycles(kCycles, {work}, code, 120);
      ASSERT_EQ(code, 0u);
      // The 20 cycles after the first took no index.
      EXPECT_EQ(r["freeTlsAfter"], r["freeTlsAfterFirstRound"]);
      EXPECT_EQ(r["loadedAfter"], c.staysLoaded ? 1 : 0);
      if (c.staysLoaded) {
        // From the first cycle on, LoadLibrary gives back the module loaded.
        EXPECT_EQ(r["cyclesFoundLoaded"], kCycles - 1);
      } else {
        EXPECT_EQ(r["cyclesFoundLoaded"], 0);
        // Unloaded, the library holds no index.
        EXPECT_EQ(r["freeTlsAfterFirstRound"], r["freeTlsBefore"]);
      }
      std::printf(
          "%s: %lld TLS indexes held after the first cycle, %lld after %d; private bytes "
          "+%lld after the first cycle, %lld a cycle after it\n",
          work.c_str(), r["freeTlsBefore"] - r["freeTlsAfterFirstRound"],
          r["freeTlsBefore"] - r["freeTlsAfter"], kCycles,
          r["bytesAfterFirstRound"] - r["bytesBefore"],
          (r["bytesAfter"] - r["bytesAfterFirstRound"]) / (kCycles - 1));
    }
  }
}

// More cycles than the process has TLS indexes, each a real load and unload:
// a cycle that lost one would end the host before the last. Memory as
// coffer_memory_host_test measures it: a cycle keeps less than 1 KiB.
// (buildPackFromPath keeps the library loaded from its first call, so its
// later cycles neither load nor unload anything.)
TEST(CofferUnloadHost, TwoThousandLoadsAndUnloadsEndWell) {
  constexpr int kCycles = 2000;
  std::vector<std::string> works;
  for (const CallCase& c : kCalls) {
    if (c.staysLoaded) continue;
    for (const char* thread : {"loading", "ended"}) {
      works.push_back(std::string(c.call) + "@" + thread);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  DWORD code = 0;
  Results r = runCycles(kCycles, works, code, 600);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(r["freeTlsAfter"], r["freeTlsBefore"]);
  EXPECT_EQ(r["loadedAfter"], 0);
  const int measured = kCycles - static_cast<int>(works.size());
  const long long perCycle = (r["bytesAfter"] - r["bytesAfterFirstRound"]) / measured;
  std::printf("%d loads and unloads: %lld private bytes kept a cycle, %.1f s\n", kCycles, perCycle,
              seconds);
  EXPECT_LT(perCycle, 1024);
}

}  // namespace
