// Loads libcorekit.so the way a host does: this program is not linked against
// it, opens it with dlopen and reaches it through exported names only.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "archives/crypto_interface.h"
#include "framework/factory_interface.h"
#include "framework/logger_interface.h"
#include "framework/markup_interface.h"
#include "packer/corekit_packer.h"
#include "packer/resource_packer_interface.h"
#include "support/host.h"

namespace {

using corekit_host::asBytes;
using corekit_host::ChildRun;
using corekit_host::hostPattern;
using corekit_host::HostTempDir;
using corekit_host::kAttachLine;
using corekit_host::kDetachLine;
using corekit_host::kLibrary;
using corekit_host::openLibrary;
using corekit_host::PackerApi;
using corekit_host::readHostFile;
using corekit_host::runChild;
using corekit_host::sameBytes;
using corekit_host::writeHostFile;
using GetFactoryFunction = ORNEL::IFactory* (*)();
using GetLoggerFunction = ORNEL::ILogger* (*)();

std::string toHex(const uint8_t* data, size_t size) {
  std::string hex;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", data[i]);
    hex += digits;
  }
  return hex;
}

// Renders each byte as two lowercase hex digits in input order, so 9 bytes give an 18-character
// string; digits holds the two digits plus the terminator that snprintf writes. For example, the
// bytes 0x0a and 0xff give "0aff".
TEST(PackerExportsHostTest, LoadAndUnloadLogOneLineEach) {
  // The lambda's return value comes back as run.status and its printed lines arrive in run.lines;
  // each nonzero return names the step that failed.
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    return dlclose(library) == 0 ? 0 : 3;
  });
  // Opening and closing the library and nothing else gives exactly two lines: the load hook's
  // attach line, then the unload hook's detach line.
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(run.lines[0], kAttachLine)) << run.lines[0];
  EXPECT_TRUE(std::regex_match(run.lines[1], kDetachLine)) << run.lines[1];
}

// Reaches the library through two exported entry points only, and prints one text line per check,
// which the parent then compares.
TEST(PackerExportsHostTest, FactoryAndLoggerServeAHost) {
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(library, "getFactory"));
    auto getLogger = reinterpret_cast<GetLoggerFunction>(dlsym(library, "getLogger"));
    // A null result from either dlsym lookup ends the child with status 3, before any call through
    // it.
    if (!getFactory || !getLogger) return 3;
    {
      ORNEL::PassRefPtr<ORNEL::IStreamWriter> writer =
          getFactory()->createStreamWriterFromMemory(16, true);
      if (!writer) return 4;
      // The expected line is "writer 3 3 1": three bytes written, the offset moved to 3, and the
      // host's handle is the only reference.
      uint32_t written = writer->writeBuffer("abc", 3);
      std::printf("writer %u %u %u\n", written, writer->getOffset(), writer->getRefCount());

      // The key is a three-byte array with no terminator, so exactly the three letters are passed
      // as key bytes.
      const uint8_t key[] = {'K', 'e', 'y'};
      ORNEL::PassRefPtr<ORNEL::IRC4Crypto> rc4 = getFactory()->createRC4Crypto(key, 3);
      if (!rc4) return 5;
      const char plain[] = "Plaintext";
      // "Plaintext" has 9 characters, so 9 bytes are encrypted and the terminator of plain is left
      // out. The decrypt below must give back exactly those 9 bytes for "round-trip" to be
      // printed.
      uint8_t cipher[9];
      rc4->encrypt(cipher, reinterpret_cast<const uint8_t*>(plain), 9);
      uint8_t back[9];
      rc4->decrypt(back, cipher, 9);
      std::printf("rc4 %s %s\n", toHex(cipher, 9).c_str(),
                  std::memcmp(back, plain, 9) == 0 ? "round-trip" : "garbled");

      // The parent matches this line with a pattern that allows a 16-hex-digit prefix and the
      // "[Log]" tag. The braces in the text must come through literally and not be replaced.
      getLogger()->outputString(ORNEL::Log, std::string("hello from the host {0}"));

      // The start-up step made the empty string before the library's static
      // initialisers ran, and they left it in place.
      auto** emptyString =
          static_cast<std::string**>(dlsym(library, "_ZN5ORNEL12sEmptyStringB5cxx11E"));
      // Prints "set" only when three things all hold: the symbol resolves, the pointer stored
      // there is non-null, and the string it points to is empty.
      std::printf("empty string %s\n",
                  emptyString && *emptyString && (*emptyString)->empty() ? "set" : "missing");
    }
    // A failing dlclose gives status 6, which sets it apart from the earlier return codes 2 to 5.
    return dlclose(library) == 0 ? 0 : 6;
  });
  ASSERT_EQ(run.status, 0);
  // The six lines are the attach line, the four lines printed above, and the detach line.
  ASSERT_EQ(run.lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(run.lines[0], kAttachLine)) << run.lines[0];
  EXPECT_EQ(run.lines[1], "writer 3 3 1");
  // The cipher text is fixed by the key "Key" and the 9 input bytes. A change in the cipher shows
  // up here even if the round trip still works.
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
    // This child never calls dlclose. The only way the detach line can appear is through the
    // unload hook that runs while the process exits.
    void* library = openLibrary();
    if (!library) return 2;
    auto getFactory = reinterpret_cast<GetFactoryFunction>(dlsym(library, "getFactory"));
    if (!getFactory) return 3;
    // A live markup object means the library has built objects of its own when exit starts tearing
    // the process down.
    ORNEL::PassRefPtr<ORNEL::IMarkupObject> json =
        getFactory()->createJSONObjectFromString(R"({"a":1})");
    if (!json) return 4;
    // Flushes the lines printed so far before exit begins running destructors and the library's
    // hooks.
    std::fflush(stdout);
    std::exit(0);
  });
  // Status 0 together with a detach line shows that the hook ran after exit without crashing.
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
      // A symbol counts only when dladdr places it in a file whose name contains "libcorekit". The
      // same name resolved from some other loaded object is reported as missing.
      bool inLibrary = symbol && dladdr(symbol, &info) != 0 && info.dli_fname &&
                       std::strstr(info.dli_fname, "libcorekit") != nullptr;
      std::printf("%s %s\n", name, inLibrary ? "exported" : "missing");
    }
    return dlclose(library) == 0 ? 0 : 3;
  });
  ASSERT_EQ(run.status, 0);
  // There are 13 lines: attach, one for each of the 11 names, and detach. The loop below starts at
  // 1 and stops one short of the end, so it skips the two hook lines.
  ASSERT_EQ(run.lines.size(), 13u);
  for (size_t i = 1; i + 1 < run.lines.size(); ++i) {
    EXPECT_NE(run.lines[i].find(" exported"), std::string::npos) << run.lines[i];
  }
}

// The functions that an initialisation or finalisation array of the library
// file calls, in array order, named from the file's own symbol table.
// Empty when the file has no such section or no symbol table.
std::vector<std::string> arrayFunctionNames(const std::string& path, const char* sectionName) {
  // The whole file is read into memory. All later reads go through at(), so a short or damaged
  // file gives an empty result and never reads past the buffer.
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(Elf64_Ehdr)) return {};
  // Returns a pointer only when offset and size lie inside the file. The test is written as size
  // <= file.size() - offset so the sum cannot overflow. For example, with a 100-byte file, offset
  // 96 and size 8 give 8 <= 4, which is false, so the result is null.
  auto at = [&](uint64_t offset, uint64_t size) -> const char* {
    return offset <= file.size() && size <= file.size() - offset ? file.data() + offset : nullptr;
  };
  Elf64_Ehdr header;
  // The header is copied into a struct and not cast in place, because the string's data has no
  // alignment guarantee for Elf64_Ehdr.
  std::memcpy(&header, file.data(), sizeof header);
  // The section count is widened to 64 bits before the multiply. An index e_shstrndx past the
  // table makes every name lookup meaningless, so that case returns empty.
  const char* table = at(header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
  if (!table || header.e_shstrndx >= header.e_shnum) return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), table, sections.size() * sizeof(Elf64_Shdr));
  const Elf64_Shdr& names = sections[header.e_shstrndx];

  const Elf64_Shdr* array = nullptr;
  const Elf64_Shdr* symbols = nullptr;
  // For both the named array and the symbol table, a later match replaces an earlier one, so the
  // last matching section wins.
  for (const Elf64_Shdr& section : sections) {
    const char* name = at(names.sh_offset + section.sh_name, 1);
    if (name && std::strcmp(name, sectionName) == 0) array = &section;
    if (section.sh_type == SHT_SYMTAB) symbols = &section;
  }
  // sh_link of a symbol table gives the index of its string table. An index past the table returns
  // empty.
  if (!array || !symbols || symbols->sh_link >= sections.size()) return {};
  const Elf64_Shdr& symbolNames = sections[symbols->sh_link];

  std::vector<uint64_t> addresses;
  // Each entry is one 8-byte address, and a trailing partial entry is ignored. For example,
  // sh_size 20 gives entries at offsets 0 and 8 only.
  for (uint64_t offset = 0; offset + 8 <= array->sh_size; offset += 8) {
    const char* entry = at(array->sh_offset + offset, 8);
    if (!entry) return {};
    uint64_t address;
    std::memcpy(&address, entry, 8);
    addresses.push_back(address);
  }
  // An address that no function symbol matches stays "?". Only STT_FUNC symbols are looked at.
  std::vector<std::string> result(addresses.size(), "?");
  for (uint64_t s = 0; s + sizeof(Elf64_Sym) <= symbols->sh_size; s += sizeof(Elf64_Sym)) {
    const char* raw = at(symbols->sh_offset + s, sizeof(Elf64_Sym));
    if (!raw) return {};
    Elf64_Sym symbol;
    std::memcpy(&symbol, raw, sizeof symbol);
    if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
    const char* name = at(symbolNames.sh_offset + symbol.st_name, 1);
    for (size_t i = 0; i < addresses.size(); ++i) {
      // The result[i] == "?" test keeps the first symbol in table order for each address, so a
      // later alias at the same address does not replace it.
      if (name && addresses[i] == symbol.st_value && result[i] == "?") result[i] = name;
    }
  }
  return result;
}

// Returns the first index whose name contains part. When no name matches it returns names.size(),
// which callers check with ASSERT_LT.
size_t indexOfName(const std::vector<std::string>& names, const std::string& part) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].find(part) != std::string::npos) return i;
  }
  return names.size();
}

// Reads the library file on disk and starts no process. An empty list means the section or the
// symbol table is missing.
TEST(PackerExportsHostTest, LoadHookRunsBeforeStaticInitialisers) {
  std::vector<std::string> init = arrayFunctionNames(kLibrary, ".init_array");
  if (init.empty()) GTEST_SKIP() << "the library carries no symbol table";
  size_t hook = indexOfName(init, "dll_main_initializer");
  // The load hook must be present, and it must stand before every _GLOBAL__sub_I_ entry, which are
  // the static initialisers the compiler emits.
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
  // The hook's index must be greater than that of __do_global_dtors_aux, which is the runtime's
  // destructor pass.
  size_t destructors = indexOfName(fini, "__do_global_dtors_aux");
  ASSERT_LT(hook, fini.size());
  ASSERT_LT(destructors, fini.size());
  EXPECT_GT(hook, destructors);
}

// The packer's plain interface, in the order of its names.
const char* const kPackerExports[] = {"buildFileFromPathInSingleFileMode",
                                      "buildFileFromPathInSingleFileModeUtf8",
                                      "buildPackFromPath",
                                      "buildPackFromPathUtf8",
                                      "createResourceContractPacker",
                                      "createResourcePacker",
                                      "createResourceWithContract",
                                      "createResourceWithContractFromStream",
                                      "enableFileLogger",
                                      "encryptStream",
                                      "freeResourceContract",
                                      "freeResourceContractPacker",
                                      "freeResourceStream",
                                      "freeStream",
                                      "getHash32FromString",
                                      "getResourceContractData",
                                      "getResourceContractSize",
                                      "getResourceDataWithContract",
                                      "getResourceSizeWithContract",
                                      "getStreamBufferData",
                                      "getStreamSize",
                                      "isEncryptedResource",
                                      "loadResourceContractPacker",
                                      "removeResourceContract",
                                      "updateContractPacker"};

// Prints one line per name in kPackerExports order. The parent drops the attach and detach lines
// and compares the rest as a single list, so any missing name shows in the diff.
TEST(PackerExportsHostTest, AllPackerExportsResolve) {
  ChildRun run = runChild([] {
    void* library = openLibrary();
    if (!library) return 2;
    for (const char* name : kPackerExports) {
      std::printf("%s %s\n", name, dlsym(library, name) ? "resolved" : "missing");
    }
    return dlclose(library) == 0 ? 0 : 3;
  });
  ASSERT_EQ(run.status, 0);
  std::vector<std::string> expected;
  for (const char* name : kPackerExports) expected.push_back(std::string(name) + " resolved");
  ASSERT_EQ(run.lines.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1, run.lines.end() - 1), expected);
}

TEST(PackerExportsHostTest, AHostPacksServesAndFreesThroughThePlainInterface) {
  // The source files are written before the child runs, and the child reaches them and its output
  // tree through dir.
  HostTempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  const std::string contract = "host-contract-16";
  const std::string served = "served-1";
  const std::string renewed = "renew";
  const std::string pngA = hostPattern(3000, 1);
  const std::string text = "plain text stays plain\n";
  const std::string pngC = hostPattern(777, 3);
  writeHostFile(dir + "/src/a.png", pngA);
  writeHostFile(dir + "/src/b.txt", text);
  writeHostFile(dir + "/src/sub/c.png", pngC);

  ChildRun run = runChild([&] {
    void* library = openLibrary();
    if (!library) return 2;
    PackerApi api;
    if (!api.resolve(library)) return 3;
    const std::string src = dir + "/src";
    const std::string dst = dir + "/tree";

    // Packs with the 16-byte contract, 4 blocks, 1 fake block, only "png" included, nothing
    // excluded, in block-file form. The expected lines show a.png and sub/c.png encrypted, while
    // b.txt is copied and a missing name answers 0.
    std::printf("packed %d\n", api.buildPackFromPath(src.c_str(), dst.c_str(), asBytes(contract),
                                                     16, 4, 1, "png", nullptr, false));
    CorekitContractPacker* packer = api.loadResourceContractPacker(dst.c_str());
    if (!packer) return 4;
    std::printf("encrypted %d %d %d %d\n", api.isEncryptedResource(packer, "a.png"),
                api.isEncryptedResource(packer, "b.txt"),
                api.isEncryptedResource(packer, "sub/c.png"),
                api.isEncryptedResource(packer, "missing.png"));
    std::printf("plain copy %s\n", readHostFile(dst + "/b.txt") == text ? "equal" : "differs");

    // Serve a.png with a contract of the host's, and read the contract back.
    ResourceContract* handle = api.createResourceWithContract(packer, "a.png", asBytes(served), 8);
    if (!handle) return 5;
    const uint8_t* data = api.getResourceDataWithContract(handle);
    const uint32_t size = api.getResourceSizeWithContract(handle);
    std::printf(
        "served %s, contract %s\n", data && size > pngA.size() ? "sized" : "short",
        sameBytes(api.getResourceContractData(handle), api.getResourceContractSize(handle), served)
            ? "read back"
            : "lost");

    // Strip it and give the bare resource a new contract from the stream.
    CorekitStreamReader* stripped = api.removeResourceContract(packer, data, size);
    if (!stripped) return 6;
    ResourceContract* again =
        api.createResourceWithContractFromStream(packer, stripped, asBytes(renewed), 5);
    if (!again) return 7;
    std::printf("renewed contract %s\n", sameBytes(api.getResourceContractData(again),
                                                   api.getResourceContractSize(again), renewed)
                                             ? "read back"
                                             : "lost");

    // A buffer packed in memory is a packed resource the contract functions take.
    const std::string buffer = hostPattern(1000, 9);
    // 1000 bytes are packed with the 16-byte contract. "sized" needs more than 1016 bytes, which
    // is the buffer plus its contract.
    CorekitPackedStream* stream =
        api.encryptStream(asBytes(buffer), 1000, asBytes(contract), 16, 4, 1);
    if (!stream) return 8;
    const uint32_t streamSize = api.getStreamSize(stream);
    const uint8_t* streamData = api.getStreamBufferData(stream);
    CorekitStreamReader* bare = api.removeResourceContract(packer, streamData, streamSize);
    ResourceContract* fromBuffer =
        bare ? api.createResourceWithContractFromStream(packer, bare, asBytes(served), 8) : nullptr;
    std::printf("stream %s, recontracted %s\n", streamData && streamSize > 1016 ? "sized" : "short",
                fromBuffer && sameBytes(api.getResourceContractData(fromBuffer),
                                        api.getResourceContractSize(fromBuffer), served)
                    ? "yes"
                    : "no");
    // freeStream answers 1 for a real stream and 0 for null.
    std::printf("freeStream %d %d\n", api.freeStream(stream), api.freeStream(nullptr));
    // Hashing null prints 00000000.
    std::printf("hash %08x %08x\n", api.getHash32FromString("abc"),
                api.getHash32FromString(nullptr));

    // A packer for hosts that drive it themselves, released through its interface.
    CorekitResourcePacker* resourcePacker = api.createResourcePacker();
    // A fresh packer holds one reference. The release below drops it, and no other handle is kept.
    std::printf("resource packer %u\n", resourcePacker ? resourcePacker->getRefCount() : 0u);
    if (resourcePacker) resourcePacker->release();
    CorekitContractPacker* bareTree = api.createResourceContractPacker();
    // A packer made without a tree has nothing to serve, so asking it for a.png must give null.
    std::printf("no tree %s\n",
                bareTree && !api.createResourceWithContract(bareTree, "a.png", asBytes(served), 8)
                    ? "serves nothing"
                    : "wrong");
    api.freeResourceContractPacker(bareTree);

    api.updateContractPacker(packer, 1000);
    // The recontracted handles and stripped streams are freed first, while the packer they came
    // from is still held.
    api.freeResourceContract(fromBuffer);
    api.freeResourceStream(bare);
    api.freeResourceContract(again);
    api.freeResourceStream(stripped);
    // The handle keeps its packer alive after the host lets go of it.
    api.freeResourceContractPacker(packer);
    std::printf("after packer %s\n", sameBytes(api.getResourceContractData(handle),
                                               api.getResourceContractSize(handle), served)
                                         ? "still served"
                                         : "gone");
    // Freeing a null handle of each kind must return without harm; a crash here would show as a
    // nonzero status.
    api.freeResourceContract(handle);
    api.freeResourceContract(nullptr);
    api.freeResourceStream(nullptr);
    api.freeResourceContractPacker(nullptr);

    // From here on the log goes to the file, the unload line included.
    const std::string log = dir + "/logs/host.log";
    // After this call the refusal reason and the detach line go to host.log and not to the child's
    // output. For that reason the parent checks them in the file.
    std::printf("file logger %d\n", api.enableFileLogger(log.c_str()));
    std::printf("empty source %d\n",
                api.buildPackFromPath("", dst.c_str(), nullptr, 0, 4, 1, nullptr, nullptr, false));
    return dlclose(library) == 0 ? 0 : 9;
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(std::regex_match(run.lines[0], kAttachLine)) << run.lines[0];
  const std::vector<std::string> expected = {
      "packed 1",
      "encrypted 1 0 1 0",
      "plain copy equal",
      "served sized, contract read back",
      "renewed contract read back",
      "stream sized, recontracted yes",
      "freeStream 1 0",
      "hash 13577c9b 00000000",
      "resource packer 1",
      "no tree serves nothing",
      "after packer still served",
      "file logger 1",
      "empty source 0",
  };
  EXPECT_EQ(corekit_host::hostLines(run), expected);

  // The log file must hold both the empty-source refusal written after the switch and the unload
  // hook's detach line.
  const std::string log = readHostFile(dir + "/logs/host.log");
  EXPECT_NE(log.find("[Error] Build pack failed, due to the source path is empty"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("DLL_PROCESS_DETACH: 'packer'"), std::string::npos) << log;
}

}  // namespace
