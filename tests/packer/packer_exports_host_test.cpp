// Loads libcorekit.so the way a host does: this program is not linked against
// it, opens it with dlopen and reaches it through exported names only.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "archives/crypto.h"
#include "framework/factory_interface.h"
#include "framework/logger.h"
#include "framework/markup.h"

namespace {

const char* const kLibrary = COREKIT_LIBRARY_PATH;

using GetFactoryFunction = ORNEL::IFactory* (*)();
using GetLoggerFunction = ORNEL::ILogger* (*)();

struct ChildRun {
  std::vector<std::string> lines;  // standard output, split at LF
  int status = -1;                 // exit code, or -1 when it did not exit
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ends a child the way a host process ends. While the library is still
// mapped (dlclose may keep it loaded for good), exit() lets the loader run its
// unload hook; once it is gone, nothing of it is left to run.
[[noreturn]] void finishChild(int code) {
  std::fflush(stdout);
  if (dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD) != nullptr) std::exit(code);
  _exit(code);
}

// Runs body in a child process whose standard output goes to a pipe, and
// returns what it printed and how it ended. The body prints what it finds
// and returns its exit code; the parent asserts.
ChildRun runChild(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    finishChild(body());
  }
  close(fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) output.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ChildRun run;
  run.lines = splitLines(output);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return run;
}

void* openLibrary() {
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  return library;
}

std::string toHex(const uint8_t* data, size_t size) {
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    hex += digits;
  }
  return hex;
}

const std::regex kAttachLine(R"(\[0x[0-9a-f]{16}\] \[Debug\] DLL_PROCESS_ATTACH: 'packer')");
const std::regex kDetachLine(R"(\[0x[0-9a-f]{16}\] \[Debug\] DLL_PROCESS_DETACH: 'packer')");

TEST(PackerExportsHostTest, LoadAndUnloadLogOneLineEach) {
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    return dlclose(library) == 0 ? 0 : 3;
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(run.lines[0], kAttachLine)) << run.lines[0];
  EXPECT_TRUE(std::regex_match(run.lines[1], kDetachLine)) << run.lines[1];
}

TEST(PackerExportsHostTest, FactoryAndLoggerServeAHost) {
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(library, "getFactory"));
    auto getLogger = reinterpret_cast<GetLoggerFunction>(dlsym(library, "getLogger"));
    if (!getFactory || !getLogger) return 3;
    {
      ORNEL::PassRefPtr<ORNEL::IStreamWriter> writer =
          getFactory()->createStreamWriterFromMemory(16, true);
      if (!writer) return 4;
      uint32_t written = writer->writeBuffer("abc", 3);
      std::printf("writer %u %u %u\n", written, writer->getOffset(), writer->getRefCount());

      const uint8_t key[] = {'K', 'e', 'y'};
      ORNEL::PassRefPtr<ORNEL::IRC4Crypto> rc4 = getFactory()->createRC4Crypto(key, 3);
      if (!rc4) return 5;
      const char plain[] = "Plaintext";
      uint8_t cipher[9];
      rc4->encrypt(cipher, reinterpret_cast<const uint8_t*>(plain), 9);
      uint8_t back[9];
      rc4->decrypt(back, cipher, 9);
      std::printf("rc4 %s %s\n", toHex(cipher, 9).c_str(),
                  std::memcmp(back, plain, 9) == 0 ? "round-trip" : "garbled");

      getLogger()->outputString(ORNEL::Log, std::string("hello from the host {0}"));

      // The start-up step made the empty string before the library's static
      // initialisers ran, and they left it in place.
      auto** emptyString =
          static_cast<std::string**>(dlsym(library, "_ZN5ORNEL12sEmptyStringB5cxx11E"));
      std::printf("empty string %s\n",
                  emptyString && *emptyString && (*emptyString)->empty() ? "set" : "missing");
    }
    return dlclose(library) == 0 ? 0 : 6;
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(run.lines[0], kAttachLine)) << run.lines[0];
  EXPECT_EQ(run.lines[1], "writer 3 3 1");
  EXPECT_EQ(run.lines[2], "rc4 bbf316e8d940af0ad3 round-trip");
  EXPECT_TRUE(std::regex_match(
      run.lines[3], std::regex(R"(\[0x[0-9a-f]{16}\] \[Log\] hello from the host \{0\})")))
      << run.lines[3];
  EXPECT_EQ(run.lines[4], "empty string set");
  EXPECT_TRUE(std::regex_match(run.lines[5], kDetachLine)) << run.lines[5];
}

TEST(PackerExportsHostTest, ExitWithoutDlcloseStillRunsTheUnloadHook) {
  // exit() destroys the library's static objects before the loader runs the
  // unload hook, so shutdownAll must not need them.
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(library, "getFactory"));
    if (!getFactory) return 3;
    ORNEL::PassRefPtr<ORNEL::IMarkupObject> json =
        getFactory()->createJSONObjectFromString(R"({"a":1})");
    if (!json) return 4;
    std::fflush(stdout);
    std::exit(0);
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(run.lines[0], kAttachLine)) << run.lines[0];
  EXPECT_TRUE(std::regex_match(run.lines[1], kDetachLine)) << run.lines[1];
}

TEST(PackerExportsHostTest, EntryPointsAreExportedUnmangled) {
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    const char* const names[] = {"getFactory",       "getLogger",    "setLogger", "getApplication",
                                 "setApplication",   "shutdownAll",  "__alloc",   "__dealloc",
                                 "detectMemoryLeak", "dllMainBegin", "dllMainEnd"};
    for (const char* name : names) {
      void* symbol = dlsym(library, name);
      Dl_info info{};
      bool inLibrary = symbol && dladdr(symbol, &info) != 0 && info.dli_fname &&
                       std::strstr(info.dli_fname, "libcorekit") != nullptr;
      std::printf("%s %s\n", name, inLibrary ? "exported" : "missing");
    }
    return dlclose(library) == 0 ? 0 : 3;
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 13u);
  for (size_t i = 1; i + 1 < run.lines.size(); ++i) {
    EXPECT_NE(run.lines[i].find(" exported"), std::string::npos) << run.lines[i];
  }
}

// The functions that an initialisation or finalisation array of the library
// file calls, in array order, named from the file's own symbol table.
// Empty when the file has no such section or no symbol table.
std::vector<std::string> arrayFunctionNames(const std::string& path, const char* sectionName) {
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return {};
  auto at = [&](uint64_t offset, uint64_t size) -> const char* {
    return offset <= file.size() && size <= file.size() - offset ? file.data() + offset : nullptr;
  };
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  const char* table = at(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
  if (!table || header.e_shstrndx >= header.e_shnum) return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), table, sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections[header.e_shstrndx];

  const Elf64_Shdr* array = nullptr;
  const Elf64_Shdr* symbols = nullptr;
  for (const Elf64_Shdr& section : sections) {
    const char* name = at(names.sh_offset + section.sh_name, 1);
    if (name && std::strcmp(name, sectionName) == 0) array = &section;
    if (section.sh_type == SHT_SYMTAB) symbols = &section;
  }
  if (!array || !symbols || symbols->sh_link >= sections.size()) return {};
  const Elf64_Shdr& symbolNames = sections[symbols->sh_link];

  std::vector<uint64_t> addresses;
  for (uint64_t offset = 0; offset + 8 <= array->sh_size; offset += 8) {
    const char* entry = at(array->sh_offset + offset, 8);
    if (!entry) return {};
    uint64_t address;
    std::memcpy(&address, entry, 8);
    addresses.push_back(address);
  }
  std::vector<std::string> result(addresses.size(), "?");
  for (uint64_t s = 0; s + sizeof(Elf64_Sym) <= symbols->sh_size; s += sizeof(Elf64_Sym)) {
    const char* raw = at(symbols->sh_offset + s, sizeof(Elf64_Sym));
    if (!raw) return {};
    Elf64_Sym symbol;
    std::memcpy(&symbol, raw, sizeof symbol);
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
    const char* name = at(symbolNames.sh_offset + symbol.st_name, 1);
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (name && addresses[i] == symbol.st_value && result[i] == "?") result[i] = name;
    }
  }
  return result;
}

size_t indexOfName(const std::vector<std::string>& names, const std::string& part) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].find(part) != std::string::npos) return i;
  }
  return names.size();
}

TEST(PackerExportsHostTest, LoadHookRunsBeforeStaticInitialisers) {
  std::vector<std::string> init = arrayFunctionNames(kLibrary, ".init_array");
  if (init.empty()) GTEST_SKIP() << "the library carries no symbol table";
  size_t hook = indexOfName(init, "dll_main_initializer");
  ASSERT_LT(hook, init.size());
  for (size_t i = 0; i < init.size(); ++i) {
    if (init[i].find("_GLOBAL__sub_I_") != std::string::npos) {
      EXPECT_LT(hook, i) << "static initialiser " << init[i] << " runs before the load hook";
    }
  }
}

TEST(PackerExportsHostTest, UnloadHookRunsBeforeStaticDestructors) {
  // The loader runs the finalisation array from its end, so the hook must
  // stand after the runtime's destructor pass.
  std::vector<std::string> fini = arrayFunctionNames(kLibrary, ".fini_array");
  if (fini.empty()) GTEST_SKIP() << "the library carries no symbol table";
  size_t hook = indexOfName(fini, "dll_main_finalizer");
  size_t destructors = indexOfName(fini, "__do_global_dtors_aux");
  ASSERT_LT(hook, fini.size());
  ASSERT_LT(destructors, fini.size());
  EXPECT_GT(hook, destructors);
}

}  // namespace
