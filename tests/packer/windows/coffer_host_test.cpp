// Plays a host of coffer.dll: loads it with LoadLibrary and reaches it only
// through the names it exports, typed from the C header.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "packer/corekit_packer.h"
#include "support/temp_dir.h"
#include "support/windows/dll_host.h"

namespace {

using corekit_test::dllBesideProgram;
using corekit_test::findExport;
using corekit_test::readFile;
using corekit_test::ScopedDeadline;
using corekit_test::TempDir;
using corekit_test::writeFile;

#define COFFER_FUNCTION(library, name) findExport<decltype(&::name)>(library, #name)

TEST(CofferHost, PacksAndServesThroughTheExportsAlone) {
  ScopedDeadline deadline("a step of coffer_host_test", 60);
  TempDir dir;
  writeFile(dir.file("src/a.bin"), corekit_test::patternBytes(5000, 1));
  writeFile(dir.file("src/sub/b.txt"), "plain text");

  HMODULE library = LoadLibraryA(dllBesideProgram("coffer.dll").c_str());
  ASSERT_NE(library, nullptr) << dllBesideProgram("coffer.dll") << " error " << GetLastError();

  auto enableFileLogger = COFFER_FUNCTION(library, enableFileLogger);
  auto buildPackFromPath = COFFER_FUNCTION(library, buildPackFromPath);
  auto loadResourceContractPacker = COFFER_FUNCTION(library, loadResourceContractPacker);
  auto isEncryptedResource = COFFER_FUNCTION(library, isEncryptedResource);
  auto createResourceWithContract = COFFER_FUNCTION(library, createResourceWithContract);
  auto getResourceContractData = COFFER_FUNCTION(library, getResourceContractData);
  auto getResourceContractSize = COFFER_FUNCTION(library, getResourceContractSize);
  auto getResourceDataWithContract = COFFER_FUNCTION(library, getResourceDataWithContract);
  auto getResourceSizeWithContract = COFFER_FUNCTION(library, getResourceSizeWithContract);
  auto freeResourceContract = COFFER_FUNCTION(library, freeResourceContract);
  auto freeResourceContractPacker = COFFER_FUNCTION(library, freeResourceContractPacker);
  auto encryptStream = COFFER_FUNCTION(library, encryptStream);
  auto getStreamSize = COFFER_FUNCTION(library, getStreamSize);
  auto freeStream = COFFER_FUNCTION(library, freeStream);
  auto getHash32FromString = COFFER_FUNCTION(library, getHash32FromString);
  for (void* function :
       {(void*)enableFileLogger, (void*)buildPackFromPath, (void*)loadResourceContractPacker,
        (void*)isEncryptedResource, (void*)createResourceWithContract,
        (void*)getResourceContractData, (void*)getResourceContractSize,
        (void*)getResourceDataWithContract, (void*)getResourceSizeWithContract,
        (void*)freeResourceContract, (void*)freeResourceContractPacker, (void*)encryptStream,
        (void*)getStreamSize, (void*)freeStream, (void*)getHash32FromString}) {
    ASSERT_NE(function, nullptr);
  }

  // Beside the program: the library stays loaded after the pack below, and
  // its log file open, until this process ends.
  const std::string log = dllBesideProgram("coffer_host_test.log");
  ASSERT_TRUE(enableFileLogger(log.c_str()));
  // A thread that the host starts and ends passes through the entry point.
  std::thread([] {}).join();

  const std::string src = dir.file("src");
  const std::string tree = dir.file("tree");
  const uint8_t contract[] = {'c', '-', '1'};
  ASSERT_TRUE(buildPackFromPath(src.c_str(), tree.c_str(), contract, sizeof(contract), 8, 2, "*",
                                "txt", false));
  EXPECT_EQ(readFile(dir.file("tree/sub/b.txt")), "plain text");

  CorekitContractPacker* packer = loadResourceContractPacker(tree.c_str());
  ASSERT_NE(packer, nullptr);
  EXPECT_TRUE(isEncryptedResource(packer, "a.bin"));
  EXPECT_FALSE(isEncryptedResource(packer, "sub/b.txt"));
  const uint8_t served[] = {'h', 'o', 's', 't'};
  ResourceContract* resource = createResourceWithContract(packer, "a.bin", served, 4);
  ASSERT_NE(resource, nullptr);
  EXPECT_GT(getResourceSizeWithContract(resource), 5000u);
  EXPECT_NE(getResourceDataWithContract(resource), nullptr);
  ASSERT_EQ(getResourceContractSize(resource), 4u);
  EXPECT_EQ(std::memcmp(getResourceContractData(resource), served, 4), 0);
  freeResourceContract(resource);
  freeResourceContractPacker(packer);

  const char data[] = "some bytes";
  CorekitPackedStream* stream =
      encryptStream(reinterpret_cast<const uint8_t*>(data), 10, nullptr, 0, 4, 1);
  ASSERT_NE(stream, nullptr);
  EXPECT_GT(getStreamSize(stream), 10u);
  EXPECT_EQ(freeStream(stream), 1);
  EXPECT_EQ(getHash32FromString(nullptr), 0u);

  // The cJSON functions are exported beside the packer's.
  using Parse = void* (*)(const char*);
  using Print = char* (*)(const void*);
  using Delete = void (*)(void*);
  using Free = void (*)(void*);
  auto parse = findExport<Parse>(library, "cJSON_Parse");
  auto print = findExport<Print>(library, "cJSON_PrintUnformatted");
  auto remove = findExport<Delete>(library, "cJSON_Delete");
  auto release = findExport<Free>(library, "cJSON_free");
  ASSERT_TRUE(parse && print && remove && release);
  void* json = parse("{ \"a\" : [1, 2] }");
  ASSERT_NE(json, nullptr);
  char* text = print(json);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "{\"a\":[1,2]}");
  release(text);
  remove(json);

  // The pack started threads of the library's own, which keep it loaded
  // until the process ends: FreeLibrary succeeds and changes nothing, and
  // loading it again gives the same module.
  EXPECT_NE(FreeLibrary(library), 0);
  EXPECT_EQ(GetModuleHandleA("coffer.dll"), library);
  HMODULE again = LoadLibraryA(dllBesideProgram("coffer.dll").c_str());
  EXPECT_EQ(again, library);
  EXPECT_NE(FreeLibrary(again), 0);

  const std::string lines = readFile(log);
  EXPECT_NE(lines.find("[Debug] DLL_THREAD_ATTACH: 'packer'\r\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[Debug] DLL_THREAD_DETACH: 'packer'\r\n"), std::string::npos) << lines;
}

// Every line names the thread that wrote it by the system's thread id, the
// number a debugger or a crash dump shows for it, also for threads the host
// started.
TEST(CofferHost, LogLinesNameTheSystemsThreadId) {
  ScopedDeadline deadline("a step of coffer_host_test", 60);
  HMODULE library = LoadLibraryA(dllBesideProgram("coffer.dll").c_str());
  ASSERT_NE(library, nullptr) << GetLastError();
  auto enableFileLogger = COFFER_FUNCTION(library, enableFileLogger);
  ASSERT_NE(enableFileLogger, nullptr);
  // Beside the program, like the log above.
  const std::string log = dllBesideProgram("coffer_host_threads_test.log");
  ASSERT_TRUE(enableFileLogger(log.c_str()));

  static decltype(&::buildPackFromPath) buildPackFromPath;
  buildPackFromPath = COFFER_FUNCTION(library, buildPackFromPath);
  ASSERT_NE(buildPackFromPath, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        return buildPackFromPath("", "out", nullptr, 0, 4, 1, nullptr, nullptr, false) ? 1 : 0;
      },
      nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // The host's own thread logs too.
  EXPECT_FALSE(buildPackFromPath("", "out", nullptr, 0, 4, 1, nullptr, nullptr, false));
  EXPECT_NE(FreeLibrary(library), 0);

  const auto prefixOf = [](DWORD thread) {
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "[0x%016llx] ", static_cast<unsigned long long>(thread));
    return std::string(prefix);
  };
  const std::string prefix = prefixOf(id);
  const std::string hostPrefix = prefixOf(GetCurrentThreadId());
  const std::string lines = readFile(log);
  for (const std::string& line :
       {prefix + "[Debug] DLL_THREAD_ATTACH: 'packer'\r\n",
        prefix + "[Error] Build pack failed, due to the source path is empty\r\n",
        prefix + "[Debug] DLL_THREAD_DETACH: 'packer'\r\n",
        hostPrefix + "[Error] Build pack failed, due to the source path is empty\r\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << "in\n" << lines;
  }
}

// A process that ends while coffer.dll is loaded: the entry point leaves
// everything to the system, writes no detach line, and the exit completes.
TEST(CofferHost, ProcessExitSkipsTheShutDown) {
  ScopedDeadline deadline("a step of coffer_host_test", 60);
  TempDir dir;
  const std::string log = dir.file("exit.log");
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  const std::string command = std::string("\"") + self + "\" --exit-with-coffer \"" + log + "\"";
  EXPECT_EQ(corekit_test::runChildProcess(command, 30), 7u);
  const std::string lines = readFile(log);
  EXPECT_NE(lines.find("exiting"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("DLL_PROCESS_DETACH"), std::string::npos) << lines;
}

// The child of ProcessExitSkipsTheShutDown: loads coffer.dll, logs to the
// file it is given and ends the process with coffer.dll still loaded.
struct ExitWithCoffer {
  ExitWithCoffer() {
    const char* arguments = GetCommandLineA();
    const char* flag = std::strstr(arguments, "--exit-with-coffer \"");
    if (!flag) return;
    std::string log = flag + std::strlen("--exit-with-coffer \"");
    log = log.substr(0, log.find('"'));
    HMODULE library = LoadLibraryA(dllBesideProgram("coffer.dll").c_str());
    if (!library) ExitProcess(2);
    auto enableFileLogger = COFFER_FUNCTION(library, enableFileLogger);
    if (!enableFileLogger || !enableFileLogger(log.c_str())) ExitProcess(4);
    auto getHash32FromString = COFFER_FUNCTION(library, getHash32FromString);
    getHash32FromString("exiting");
    FILE* file = std::fopen(log.c_str(), "ab");
    if (file) {
      std::fputs("exiting\r\n", file);
      std::fclose(file);
    }
    ExitProcess(7);
  }
} const kExitWithCoffer;

}  // namespace
