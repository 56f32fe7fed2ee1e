/*
 * Checks the POSIX platform layer: the millisecond clock and sleep, the CPU count and debugger
 * helpers, debug output to stdout, the global memory calls, loading libraries from a file or from
 * memory along with the logged failure, and the machine-identity helpers. The identity cases point
 * readMachineWords at files in a temporary directory, so the order in which it tries files and how
 * much each one must hold can be checked without the machine's own files. The same words also back
 * getCPUSerialId and cpuid, whose results are compared with a direct read of the system machine-id
 * files.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "framework/entry_points.h"
#include "framework/platform/libraries.h"
#include "framework/platform/posix/machine_identity.h"
#include "framework/platform/system_info.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::TempDir;
using corekit_test::writeFile;

TEST(SystemInfo, TickCountIsEpochMilliseconds) {
  // The same clock as the tick count: time() reads a coarser one that may
  // still show the previous second.
  auto epochMs = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  uint64_t before = epochMs();
  uint64_t tick = Platform::getCurrentTickCount();
  uint64_t after = epochMs();
  // Reading the clock before and after the tick count brackets it, so the check holds however long
  // the call takes.
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, after);
}

TEST(SystemInfo, SleepWaitsAtLeastTheTime) {
  auto start = std::chrono::steady_clock::now();
  Platform::sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  // A zero sleep only has to return.
  Platform::sleep(0);
}

TEST(SystemInfo, ProcessorsAndDebugger) {
  EXPECT_GE(Platform::GetCPUNumber(), 1u);
  EXPECT_FALSE(Platform::isDebuggerPresent());
  // Called only to show that it returns when no debugger attaches within the time.
  Platform::waitForAttach(10);
}

TEST(SystemInfoDeathTest, DebuggerBreakRaisesTrap) {
  EXPECT_EXIT(
      {
        rlimit noCore = {};
        setrlimit(RLIMIT_CORE, &noCore);
        Platform::debuggerBreak();
      },
      testing::KilledBySignal(SIGTRAP), "");
}

// Takes a plain function pointer, so only captureless lambdas can be passed; data they print has
// to live in a static.
std::string captured(void (*write)()) {
  testing::internal::CaptureStdout();
  write();
  return testing::internal::GetCapturedStdout();
}

TEST(SystemInfo, DebugOutputIsOneLine) {
  EXPECT_EQ(captured([] { Platform::outputDebugString("hello"); }), "hello\n");
  EXPECT_EQ(captured([] { Platform::outputDebugString(L"wide hello"); }), "wide hello\n");
  // A null text still prints the line ending on its own.
  EXPECT_EQ(captured([] { Platform::outputDebugString(static_cast<const char*>(nullptr)); }), "\n");
  EXPECT_EQ(captured([] { Platform::outputDebugString(static_cast<const wchar_t*>(nullptr)); }),
            "\n");
}

TEST(SystemInfo, LongWideDebugOutputIsWhole) {
  // Static so the captureless lambda can reach it; 3000 characters show a long wide text is not
  // cut off.
  static const std::wstring text(3000, L'w');
  EXPECT_EQ(captured([] { Platform::outputDebugString(text.c_str()); }),
            std::string(3000, 'w') + "\n");
}

TEST(SystemInfo, WideDebugOutputBeyondTheLocaleStillShows) {
  std::string output = captured([] { Platform::outputDebugString(L"caf\u00e9 \u20ac"); });
  EXPECT_EQ(output.rfind("caf", 0), 0u) << output;
  // Only the ASCII prefix is fixed; the non-ASCII part must add something before the newline,
  // whatever form it takes.
  EXPECT_GT(output.size(), std::string("caf \n").size());
  EXPECT_EQ(output.back(), '\n');
}

TEST(SystemInfo, GlobalMemory) {
  auto* block = static_cast<char*>(Platform::globalAlloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789abcdef", 16);
  block = static_cast<char*>(Platform::globalRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  // The reallocated block must keep the first 16 bytes that were written before the move.
  EXPECT_EQ(std::string(block, 16), "0123456789abcdef");
  Platform::globalFree(block);
  // Freeing null must be accepted.
  Platform::globalFree(nullptr);
}

TEST(SystemInfo, LibrariesByFile) {
  void* library = Platform::loadLibraryFromFile(COREKIT_LIBRARY_PATH);
  ASSERT_NE(library, nullptr);
  // The library is already loaded for this test, so the symbol is the same.
  EXPECT_EQ(Platform::getProcAddress(library, "getLogger"), reinterpret_cast<void*>(&getLogger));
  EXPECT_EQ(Platform::getProcAddress(library, "noSuchSymbolAnywhere"), nullptr);
  EXPECT_EQ(Platform::getProcAddress(nullptr, "getLogger"), nullptr);
  Platform::freeLibrary(library);
  Platform::freeLibrary(nullptr);

  const char data[] =
      "\x7f"
      "ELF";
  EXPECT_EQ(Platform::loadLibraryFromMemory(data, sizeof(data)), nullptr);
  EXPECT_EQ(Platform::loadLibraryFromMemory(nullptr, 0), nullptr);
}

TEST(SystemInfo, MissingLibraryLogsTheReason) {
  TempDir dir;
  std::string path = dir.file("libmissing.so");
  testing::internal::CaptureStdout();
  void* library = Platform::loadLibraryFromFile(path.c_str());
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(library, nullptr);
  // The logged reason repeats the path as part of the loader's message, so both copies of the path
  // are expected.
  std::string expected = "[Error] Load library from '" + path + "' failed, error: '" + path +
                         ": cannot open shared object file: No such file or directory'\n";
  EXPECT_NE(output.find(expected), std::string::npos) << output;
}

TEST(MachineIdentity, WordsFromTheFirstFileThatHoldsEnough) {
  TempDir dir;
  // 15 characters are not enough, so the reader moves on to the next file.
  writeFile(dir.file("short"), "0123456789abcde");
  writeFile(dir.file("id"), "0123456789abcdef0123456789abcdef\n");
  uint32_t words[4] = {9, 9, 9, 9};
  ASSERT_TRUE(
      Platform::readMachineWords({dir.file("missing"), dir.file("short"), dir.file("id")}, words));
  // The first word is the bytes '0' to '3' (0x30 to 0x33), with the first byte in the lowest
  // position.
  EXPECT_EQ(words[0], 0x33323130u);
  EXPECT_EQ(words[1], 0x37363534u);
  EXPECT_EQ(Platform::formatCPUSerialId(words), "33323130:00000034:62613938:66656463");

  // When no file holds enough, the call fails and the words are cleared, which formats as all
  // zeros.
  EXPECT_FALSE(Platform::readMachineWords({dir.file("missing"), dir.file("short")}, words));
  EXPECT_EQ(Platform::formatCPUSerialId(words), "00000000:00000000:00000000:00000000");
}

TEST(MachineIdentity, SerialIdComesFromTheMachineId) {
  uint32_t expected[4];
  Platform::readMachineWords({"/var/lib/dbus/machine-id", "/etc/machine-id"}, expected);
  EXPECT_EQ(Platform::getCPUSerialId(), Platform::formatCPUSerialId(expected));

  uint32_t w0 = 1, w3 = 1;
  // Leaf 0 gives machine words 0 and 3 in the first and last outputs, and null outputs are
  // skipped.
  Platform::cpuid(0, &w0, nullptr, nullptr, &w3);
  EXPECT_EQ(w0, expected[0]);
  EXPECT_EQ(w3, expected[3]);
  Platform::cpuid(7, nullptr, nullptr, nullptr, nullptr);
}

TEST(MachineIdentity, NetworkAdapters) {
  const uint8_t address[6] = {0x0a, 0x1b, 0x2c, 0xd3, 0xe4, 0xff};
  EXPECT_EQ(Platform::formatMacAddress(address), "0A:1B:2C:D3:E4:FF");

  std::vector<NetworkAdapterData> adapters = {{"eth0", "", "0A:1B:2C:D3:E4:FF"}};
  EXPECT_TRUE(Platform::hasAdapterData(adapters, "0A:1B:2C:D3:E4:FF"));
  // The MAC text is compared exactly, so lowercase hex does not match.
  EXPECT_FALSE(Platform::hasAdapterData(adapters, "0a:1b:2c:d3:e4:ff"));
  EXPECT_FALSE(Platform::hasAdapterData({}, "0A:1B:2C:D3:E4:FF"));

  // The machine's own list: whatever it holds, no loopback and no repeats.
  const std::regex mac("([0-9A-F]{2}:){5}[0-9A-F]{2}");
  std::set<std::string> macs;
  for (const NetworkAdapterData& adapter : Platform::getNetworkAdapters()) {
    EXPECT_NE(adapter.name, "lo");
    EXPECT_FALSE(adapter.name.empty());
    // Adapters on this platform carry a name and a MAC but no description.
    EXPECT_TRUE(adapter.description.empty());
    EXPECT_TRUE(std::regex_match(adapter.mac, mac)) << adapter.mac;
    EXPECT_TRUE(macs.insert(adapter.mac).second) << adapter.mac;
  }
}

}  // namespace
}  // namespace ORNEL
