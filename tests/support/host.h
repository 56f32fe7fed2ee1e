// Helpers for test programs that play a host loading libcorekit.so at run
// time (tests/**/*_host_test.cpp): such a program is not linked against the
// library, so everything here is header-only and reaches the library through
// dlopen and exported names. COREKIT_LIBRARY_PATH names the library file.
#pragma once

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "packer/corekit_packer.h"

namespace corekit_host {

inline const char* const kLibrary = COREKIT_LIBRARY_PATH;

// The library's own lines as it loads and unloads.
inline const std::regex kAttachLine(R"(\[0x[0-9a-f]{16}\] \[Debug\] DLL_PROCESS_ATTACH: 'packer')");
inline const std::regex kDetachLine(R"(\[0x[0-9a-f]{16}\] \[Debug\] DLL_PROCESS_DETACH: 'packer')");

struct ChildRun {
  std::vector<std::string> lines;  // standard output, split at LF
  int status = -1;                 // exit code, or -1 when it did not exit
};

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines the host printed itself: the library's own log lines, which
// start with "[0x", are left out.
inline std::vector<std::string> hostLines(const ChildRun& run) {
  std::vector<std::string> lines;
  for (const std::string& line : run.lines) {
    if (line.compare(0, 3, "[0x") != 0) lines.push_back(line);
  }
  return lines;
}

// Ends a child the way a host process ends. While the library is still
// mapped (dlclose may keep it loaded for good), exit() lets the loader run its
// unload hook; once it is gone, nothing of it is left to run.
[[noreturn]] inline void finishChild(int code) {
  std::fflush(stdout);
  if (dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD) != nullptr) std::exit(code);
  _exit(code);
}

// Runs body in a child process whose standard output goes to a pipe, and
// returns what it printed and how it ended. The body prints what it finds
// and returns its exit code; the parent asserts.
inline ChildRun runChild(const std::function<int()>& body) {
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

inline void* openLibrary() {
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  return library;
}

// The exports as a host sees them: addresses looked up by name, typed from
// the C header (which the host only reads; nothing of it is linked in).
struct PackerApi {
#define COREKIT_PACKER_EXPORTS(X)         \
  X(buildPackFromPath)                    \
  X(loadResourceContractPacker)           \
  X(isEncryptedResource)                  \
  X(createResourceWithContract)           \
  X(createResourceWithContractFromStream) \
  X(getResourceDataWithContract)          \
  X(getResourceSizeWithContract)          \
  X(getResourceContractData)              \
  X(getResourceContractSize)              \
  X(removeResourceContract)               \
  X(encryptStream)                        \
  X(getStreamSize)                        \
  X(getStreamBufferData)                  \
  X(freeStream)                           \
  X(getHash32FromString)                  \
  X(enableFileLogger)                     \
  X(updateContractPacker)                 \
  X(createResourcePacker)                 \
  X(createResourceContractPacker)         \
  X(freeResourceContract)                 \
  X(freeResourceStream)                   \
  X(freeResourceContractPacker)

#define COREKIT_PACKER_EXPORT(name) decltype(&::name) name = nullptr;
  COREKIT_PACKER_EXPORTS(COREKIT_PACKER_EXPORT)
#undef COREKIT_PACKER_EXPORT

  // True when every export was found.
  bool resolve(void* library) {
    bool found = true;
#define COREKIT_PACKER_EXPORT(name)                               \
  name = reinterpret_cast<decltype(name)>(dlsym(library, #name)); \
  found = found && name != nullptr;
    COREKIT_PACKER_EXPORTS(COREKIT_PACKER_EXPORT)
#undef COREKIT_PACKER_EXPORT
    return found;
  }

  // The exports of a library the program is linked against; only such a
  // program may call it.
  void bindLinked() {
#define COREKIT_PACKER_EXPORT(name) name = &::name;
    COREKIT_PACKER_EXPORTS(COREKIT_PACKER_EXPORT)
#undef COREKIT_PACKER_EXPORT
  }
#undef COREKIT_PACKER_EXPORTS
};

// A directory of the parent's, removed with everything in it.
class HostTempDir {
 public:
  HostTempDir() {
    char pattern[] = "/tmp/corekit-host-XXXXXX";
    if (mkdtemp(pattern) != nullptr) mPath = pattern;
  }
  HostTempDir(const HostTempDir&) = delete;
  HostTempDir& operator=(const HostTempDir&) = delete;
  ~HostTempDir() {
    std::error_code ignored;
    if (!mPath.empty()) std::filesystem::remove_all(mPath, ignored);
  }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

inline void writeHostFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string hostPattern(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return bytes;
}

inline const uint8_t* asBytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

inline bool sameBytes(const uint8_t* data, uint32_t size, const std::string& expected) {
  return data != nullptr && size == expected.size() &&
         std::memcmp(data, expected.data(), size) == 0;
}

// Packs a small tree below dir (two encrypted files and a plain one), serves
// one resource with a contract and reads the contract back, all through the
// exports. Returns what went wrong, or "" when every step succeeded.
inline std::string packAndServe(const PackerApi& api, const std::string& dir) {
  const std::string src = dir + "/src";
  const std::string dst = dir + "/tree";
  const std::string contract = "packed-by-host";
  const std::string served = "served-to-host";
  const std::string resource = hostPattern(5000, 4);
  writeHostFile(src + "/a.bin", resource);
  writeHostFile(src + "/deep/b.bin", hostPattern(300, 5));
  writeHostFile(src + "/notes.txt", "plain\n");

  if (!api.buildPackFromPath(src.c_str(), dst.c_str(), asBytes(contract),
                             static_cast<uint32_t>(contract.size()), 6, 2, "bin", nullptr, false)) {
    return "buildPackFromPath failed";
  }
  CorekitContractPacker* packer = api.loadResourceContractPacker(dst.c_str());
  if (!packer) return "loadResourceContractPacker failed";
  std::string problem;
  if (!api.isEncryptedResource(packer, "deep/b.bin")) problem = "deep/b.bin not encrypted";
  ResourceContract* handle = api.createResourceWithContract(packer, "a.bin", asBytes(served),
                                                            static_cast<uint32_t>(served.size()));
  if (!handle) {
    problem = "createResourceWithContract failed";
  } else if (!sameBytes(api.getResourceContractData(handle), api.getResourceContractSize(handle),
                        served)) {
    problem = "contract not read back";
  } else if (api.getResourceSizeWithContract(handle) <= resource.size()) {
    problem = "served resource too short";
  }
  api.freeResourceContract(handle);
  api.freeResourceContractPacker(packer);
  return problem;
}

}  // namespace corekit_host
