// Benchmarks of libcorekit.so through its plain interface (and, for
// downloads, the framework's downloader and notifier), each measured in the
// same run as the limits it is compared with:
//
//   packing a tree (buildPackFromPath)     a plain read-and-write copy of the
//                                          same tree, and writing the very
//                                          files the pack stores ("stored
//                                          shape"), on as many threads
//   packing it again over itself, in the   packing it fresh
//   same form or the other one
//   encrypting a buffer (encryptStream)    RC4 over the same bytes with
//                                          OpenSSL, and memcpy of them, on
//                                          one core
//   serving a resource with a new contract reading the resource's stored files
//   (createResourceWithContract)           into memory
//   downloading and decrypting a packed    plain libcurl fetching the same
//   resource from a loopback server        bytes from the same server
//   testing ordinary patterns with a       a bare pcre2_match over the same
//   regular expression (IRegExp::test)     subject with its own match data,
//                                          interpreted and JIT-compiled
//   giving up on a pattern whose search   (none: the time of one test that
//   cannot be decided in bounds           stops at its budget)
//
// After the table, one line per measured benchmark gives the ratio of its
// rate to each of its limits, and one line compares the cost per file of
// packing the small-file tree with that of a tree of a tenth of its files.
// --small_files=N sets the number of files of the small-file tree; the other
// options are the benchmark library's (--benchmark_filter=REGEX, ...).
// Trees are written to a scratch directory below the system's temporary
// directory and removed at exit.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/rc4.h>
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archives/encrypted_downloader_notifier_interface.h"
#include "archives/http_downloader_interface.h"
#include "bench/bench_files.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/reg_exp_interface.h"
#include "generated/resource_key.h"
#include "packer/corekit_packer.h"
#include "support/http_test_server.h"
#include "support/search_texts.h"

namespace {

namespace fs = std::filesystem;
using corekit_bench::ScratchSpace;
using corekit_bench::Tree;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
// Every encrypted resource: 8 blocks, 2 of them fake, and a contract.
constexpr uint32_t kMaxBlocks = 8;
constexpr uint32_t kMaxFakeBlocks = 2;
const std::string kContract = "licence=BENCH-0001;seat=0000001";
// RC4 runs as fast under any key; this one is only for the limit.
const uint8_t kLimitKey[8] = {'b', 'e', 'n', 'c', 'h', 'k', 'e', 'y'};
const char kRepackName[] = "res/resource.bin";
// The resource the download benchmarks fetch, before packing.
constexpr uint64_t kDownloadBytes = 64 * kMiB;
// What the library's HTTP requests receive at a time.
constexpr long kReceiveBufferBytes = 256 * 1024;

ScratchSpace* gScratch = nullptr;

const uint8_t* contractBytes() {
  return reinterpret_cast<const uint8_t*>(kContract.data());
}

uint32_t contractSize() {
  return static_cast<uint32_t>(kContract.size());
}

// What buildPackFromPath picks: half the processors, at least one.
unsigned packerThreadCount() {
  unsigned processors = std::thread::hardware_concurrency();
  return processors <= 1 ? 1 : processors / 2;
}

struct TreeShape {
  std::string label;
  uint32_t files;
  uint64_t fileSize;
  uint32_t folders;
};

const TreeShape kLargeFiles{"64x4MiB", 64, 4 * kMiB, 8};
// --small_files=N measures another count.
constexpr uint32_t kDefaultSmallFiles = 20000;

// Many small files: 200 to a folder.
TreeShape smallFiles(uint32_t count) {
  return TreeShape{std::to_string(count) + "x4KiB", count, 4 * kKiB, (count + 199) / 200};
}

// The source tree of a shape, written on first use; null when it cannot be.
const Tree* sourceTree(const TreeShape& shape) {
  static std::map<std::string, Tree> trees;
  auto found = trees.find(shape.label);
  if (found != trees.end()) return &found->second;
  Tree tree;
  const fs::path root = gScratch->root() / ("source-" + shape.label);
  if (!corekit_bench::writeTree(tree, root, shape.files, shape.fileSize, shape.folders)) {
    return nullptr;
  }
  return &trees.emplace(shape.label, tree).first->second;
}

// The same buffer for every run of one size.
const std::vector<uint8_t>& bufferOf(uint64_t size) {
  static std::map<uint64_t, std::vector<uint8_t>> buffers;
  auto found = buffers.find(size);
  if (found == buffers.end()) {
    found = buffers.emplace(size, corekit_bench::randomBytes(size, 0xb0ffe2ull + size)).first;
  }
  return found->second;
}

void setTreeRates(benchmark::State& state, const Tree& tree, unsigned threads) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tree.totalBytes()));
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(tree.names.size()),
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = threads;
}

// Packs or copies the tree into a fresh destination each iteration; the
// destination is removed between iterations, outside the timing.
template <class Work>
void runOverTree(benchmark::State& state, const TreeShape& shape, const char* what,
                 const char* failure, Work work) {
  const Tree* tree = sourceTree(shape);
  if (tree == nullptr) {
    state.SkipWithError("cannot write the source tree");
    return;
  }
  const fs::path destination = gScratch->root() / (what + ("-" + shape.label));
  corekit_bench::removeAll(destination);
  for (auto _ : state) {
    const bool done = work(*tree, destination);
    state.PauseTiming();
    corekit_bench::removeAll(destination);
    state.ResumeTiming();
    if (!done) {
      state.SkipWithError(failure);
      break;
    }
  }
  setTreeRates(state, *tree, packerThreadCount());
}

// Packs the tree into dstPath as the benchmark does: no extension lists, so
// every file is encrypted, stored as block files unless singleFile.
bool packInto(const Tree& tree, const fs::path& to, bool singleFile = false) {
  return buildPackFromPath(tree.root.c_str(), to.c_str(), contractBytes(), contractSize(),
                           kMaxBlocks, kMaxFakeBlocks, nullptr, nullptr, singleFile);
}

// The files a pack of the shape's tree stores, learnt from one pack made on
// first use (untimed); null when it cannot be made.
const corekit_bench::StoredShape* storedShape(const TreeShape& shape, const Tree& tree) {
  static std::map<std::string, corekit_bench::StoredShape> shapes;
  auto found = shapes.find(shape.label);
  if (found != shapes.end()) return &found->second;
  const fs::path packed = gScratch->root() / ("shape-" + shape.label);
  corekit_bench::StoredShape stored;
  const bool read = packInto(tree, packed) && corekit_bench::readStoredShape(tree, packed, stored);
  corekit_bench::removeAll(packed);
  if (!read) return nullptr;
  return &shapes.emplace(shape.label, std::move(stored)).first->second;
}

void packTree(benchmark::State& state, const TreeShape& shape) {
  runOverTree(state, shape, "packed", "buildPackFromPath failed",
              [](const Tree& tree, const fs::path& to) { return packInto(tree, to); });
}

// Packs the tree into a destination that already holds it, as a build tool
// does after every change: packed once before the timing, then again each
// iteration, in the same form (block files over block files) or in the
// other form, by turns single files over block files and block files over
// single files.
void packTreeAgain(benchmark::State& state, const TreeShape& shape, bool otherForm) {
  const Tree* tree = sourceTree(shape);
  if (tree == nullptr) {
    state.SkipWithError("cannot write the source tree");
    return;
  }
  const fs::path destination =
      gScratch->root() / ((otherForm ? "packed-other-" : "packed-again-") + shape.label);
  corekit_bench::removeAll(destination);
  bool singleFile = false;
  if (!packInto(*tree, destination, singleFile)) {
    state.SkipWithError("buildPackFromPath failed");
    return;
  }
  for (auto _ : state) {
    if (otherForm) singleFile = !singleFile;
    if (!packInto(*tree, destination, singleFile)) {
      state.SkipWithError("buildPackFromPath failed");
      break;
    }
  }
  corekit_bench::removeAll(destination);
  setTreeRates(state, *tree, packerThreadCount());
}

void writeStoredShape(benchmark::State& state, const TreeShape& shape) {
  const Tree* tree = sourceTree(shape);
  const corekit_bench::StoredShape* stored = tree ? storedShape(shape, *tree) : nullptr;
  if (stored == nullptr) {
    state.SkipWithError("cannot learn the stored shape");
    return;
  }
  runOverTree(state, shape, "shaped", "writing the stored shape failed",
              [stored](const Tree& source, const fs::path& to) {
                return corekit_bench::writeStoredShape(source, *stored, to, packerThreadCount());
              });
}

void copyTree(benchmark::State& state, const TreeShape& shape) {
  runOverTree(state, shape, "copied", "copy failed", [](const Tree& tree, const fs::path& to) {
    return corekit_bench::copyTree(tree, to, packerThreadCount());
  });
}

void encryptBuffer(benchmark::State& state, uint64_t size) {
  const std::vector<uint8_t>& data = bufferOf(size);
  for (auto _ : state) {
    CorekitPackedStream* packed =
        encryptStream(data.data(), static_cast<uint32_t>(size), contractBytes(), contractSize(),
                      kMaxBlocks, kMaxFakeBlocks);
    if (packed == nullptr) {
      state.SkipWithError("encryptStream failed");
      break;
    }
    benchmark::DoNotOptimize(getStreamBufferData(packed));
    freeStream(packed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void rc4Buffer(benchmark::State& state, uint64_t size) {
  const std::vector<uint8_t>& data = bufferOf(size);
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    RC4_KEY key;
    RC4_set_key(&key, sizeof kLimitKey, kLimitKey);
    RC4(&key, size, data.data(), out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void memcpyBuffer(benchmark::State& state, uint64_t size) {
  const std::vector<uint8_t>& data = bufferOf(size);
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    std::memcpy(out.data(), data.data(), size);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// A tree holding one 1 MiB resource in one storage form, with a contract
// packer open on it; made on first use, freed before the scratch space goes.
struct RepackTree {
  fs::path root;
  CorekitContractPacker* packer = nullptr;
};

std::map<bool, RepackTree>& repackTrees() {
  static std::map<bool, RepackTree> trees;
  return trees;
}

const RepackTree* repackTree(bool singleFile) {
  auto found = repackTrees().find(singleFile);
  if (found != repackTrees().end()) return &found->second;
  const std::string form = singleFile ? "single-file" : "block-files";
  const fs::path source = gScratch->root() / ("repack-source-" + form);
  const fs::path root = gScratch->root() / ("repack-tree-" + form);
  std::error_code error;
  fs::create_directories(source / "res", error);
  const std::vector<uint8_t>& bytes = bufferOf(kMiB);
  const bool written = corekit_bench::writeWhole(source / kRepackName, bytes.data(), bytes.size());
  if (error || !written ||
      !buildPackFromPath(source.c_str(), root.c_str(), contractBytes(), contractSize(), kMaxBlocks,
                         kMaxFakeBlocks, nullptr, nullptr, singleFile)) {
    return nullptr;
  }
  RepackTree tree{root, loadResourceContractPacker(root.c_str())};
  if (tree.packer == nullptr) return nullptr;
  return &repackTrees().emplace(singleFile, tree).first->second;
}

void freeRepackTrees() {
  for (auto& entry : repackTrees()) freeResourceContractPacker(entry.second.packer);
  repackTrees().clear();
}

// cached: the packer's file cache keeps the stored blocks between re-packs,
// as it does for a server that re-packs the same resource within the cache
// time; otherwise the cache is emptied first, so every re-pack reads them.
void repack(benchmark::State& state, bool singleFile, bool cached) {
  const RepackTree* tree = repackTree(singleFile);
  if (tree == nullptr) {
    state.SkipWithError("cannot pack the resource");
    return;
  }
  for (auto _ : state) {
    if (!cached) updateContractPacker(tree->packer, 0xFFFFFFFF);
    ResourceContract* handle =
        createResourceWithContract(tree->packer, kRepackName, contractBytes(), contractSize());
    if (handle == nullptr) {
      state.SkipWithError("createResourceWithContract failed");
      break;
    }
    benchmark::DoNotOptimize(getResourceDataWithContract(handle));
    freeResourceContract(handle);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// The limit of a re-pack: reading the files that store the resource (its
// block files or its single file, not the manifest) into memory.
void readStored(benchmark::State& state, bool singleFile) {
  const RepackTree* tree = repackTree(singleFile);
  if (tree == nullptr) {
    state.SkipWithError("cannot pack the resource");
    return;
  }
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    if (corekit_bench::readFilesInto(tree->root, "manifest.json", buffer) == 0) {
      state.SkipWithError("cannot read the stored files");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// The packed resource that the download benchmarks fetch, served by the
// tests' HTTP server from the scratch space; made on first use, stopped
// before the scratch space goes.
struct DownloadSource {
  std::unique_ptr<corekit_test::HttpTestServer> server;
  std::string url;
  uint64_t packedBytes = 0;
  ORNEL::RefPtr<ORNEL::IEncryptedFileArchive> archive;  // memory-only, the resource key
};

std::unique_ptr<DownloadSource>& downloadSourceSlot() {
  static std::unique_ptr<DownloadSource> source;
  return source;
}

const DownloadSource* downloadSource() {
  std::unique_ptr<DownloadSource>& slot = downloadSourceSlot();
  if (slot) return slot->server ? slot.get() : nullptr;
  slot = std::make_unique<DownloadSource>();
  const std::vector<uint8_t>& bytes = bufferOf(kDownloadBytes);
  CorekitPackedStream* packed =
      encryptStream(bytes.data(), static_cast<uint32_t>(bytes.size()), contractBytes(),
                    contractSize(), kMaxBlocks, kMaxFakeBlocks);
  if (packed == nullptr) return nullptr;
  const fs::path served = gScratch->root() / "served";
  std::error_code error;
  fs::create_directories(served, error);
  const uint32_t size = getStreamSize(packed);
  const bool written =
      corekit_bench::writeWhole(served / "resource.bin", getStreamBufferData(packed), size);
  freeStream(packed);
  if (error || !written) return nullptr;
  auto server = std::make_unique<corekit_test::HttpTestServer>(served.string());
  if (!server->running()) return nullptr;
  const ORNEL::IEncryptedFileArchive::Options options{0, ORNEL::SHARE::cResourceKey,
                                                      ORNEL::SHARE::cResourceKeyLength, nullptr, 0};
  slot->archive = getFactory()->createEncryptedFileArchive(std::string(), options);
  if (!slot->archive) return nullptr;
  slot->url = server->url("/files/resource.bin");
  slot->packedBytes = size;
  slot->server = std::move(server);
  return slot.get();
}

// What the host callbacks of one download saw.
struct Downloaded {
  uint64_t contractBytes = 0;
  uint64_t resourceBytes = 0;
  bool failed = false;
};

bool countContract(const uint8_t*, uint32_t length, void* context) {
  static_cast<Downloaded*>(context)->contractBytes += length;
  return true;
}

bool countResource(const uint8_t* data, uint32_t length, void* context) {
  benchmark::DoNotOptimize(data);
  static_cast<Downloaded*>(context)->resourceBytes += length;
  return true;
}

void noteError(const uint8_t*, uint32_t, uint32_t, const std::string&, void* context) {
  static_cast<Downloaded*>(context)->failed = true;
}

// Downloads the packed resource through the HTTP downloader, decrypted when
// it completes (buffered) or as it arrives (unbuffered); the host gets the
// contract and then the resource. One notifier serves every download, as it
// would for a host that downloads one resource after another: it keeps its
// buffers, so only the first download writes to fresh memory.
void downloadDecrypted(benchmark::State& state, bool buffered) {
  const DownloadSource* source = downloadSource();
  if (source == nullptr) {
    state.SkipWithError("cannot serve the packed resource");
    return;
  }
  ORNEL::RefPtr<ORNEL::IHttpDownloader> downloader(getFactory()->createHttpDownloader(""));
  ORNEL::RefPtr<ORNEL::IEncryptedDownloaderNotifier> notifier(
      getFactory()->createEncryptedDownloaderNotifier(buffered, source->archive.get(), nullptr,
                                                      countContract, countResource, noteError));
  for (auto _ : state) {
    Downloaded downloaded;
    const uint32_t task = downloader->loadResource(source->url, notifier.get(), &downloaded);
    downloader->waitForComplete(task);
    if (task == 0 || downloaded.failed || downloaded.resourceBytes != kDownloadBytes ||
        downloaded.contractBytes != contractSize()) {
      state.SkipWithError("the download did not decrypt");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

size_t countBytes(char*, size_t size, size_t count, void* total) {
  *static_cast<uint64_t*>(total) += size * count;
  return size * count;
}

// The limit of a download: libcurl alone fetching the same packed bytes from
// the same server, on one connection kept open, with the receive buffer the
// library gives its requests, doing nothing with the bytes.
void downloadWithCurl(benchmark::State& state) {
  const DownloadSource* source = downloadSource();
  CURL* easy = source != nullptr ? curl_easy_init() : nullptr;
  if (easy == nullptr) {
    state.SkipWithError("cannot serve the packed resource");
    return;
  }
  uint64_t received = 0;
  curl_easy_setopt(easy, CURLOPT_URL, source->url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, countBytes);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  for (auto _ : state) {
    received = 0;
    if (curl_easy_perform(easy) != CURLE_OK || received != source->packedBytes) {
      state.SkipWithError("libcurl did not fetch the resource");
      break;
    }
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

// An ordinary pattern and the subject it is tested on; the subjects hold
// their one match at the very end, so that every byte is looked at.
struct RegExpCase {
  std::string label;
  std::string pattern;
  std::string subject;
};

std::vector<RegExpCase> regExpCases() {
  const corekit_test::Alternation words100 = corekit_test::alternationOf(100);
  const corekit_test::Alternation words1000 = corekit_test::alternationOf(1000);
  return {
      {"AccessLog/1MiB", corekit_test::kAccessLogPattern,
       corekit_test::accessLogOf(kMiB, corekit_test::kAccessLogLine)},
      {"AccessLog/16MiB", corekit_test::kAccessLogPattern,
       corekit_test::accessLogOf(16 * kMiB, corekit_test::kAccessLogLine)},
      {"AccessLog/LongAgent", corekit_test::kAccessLogPattern,
       corekit_test::longAgentLogLine() +
           corekit_test::accessLogOf(kMiB, corekit_test::kAccessLogLine)},
      {"Alternation100/1MiB", words100.pattern, corekit_test::proseOf(kMiB, words100.lastWord)},
      {"Alternation1000/64KiB", words1000.pattern,
       corekit_test::proseOf(64 * kKiB, words1000.lastWord)},
      {"Date/16MiB", "\\b\\d{4}-\\d{2}-\\d{2}\\b", corekit_test::proseOf(16 * kMiB, "2024-01-05")},
      {"Word/1MiB", "needle", corekit_test::proseOf(kMiB, "needle")},
      {"Words/1MiB", "[A-Za-z]+ing\\b", corekit_test::proseOf(kMiB, "ending")},
      {"Path/44B", "^[a-z0-9_/.-]+\\.(png|jpg)$", "assets/textures/level_01/ground_stone_03.png"},
      {"Path/1MiB", "^[a-z0-9_/.-]+\\.(png|jpg)$", std::string(kMiB, 'a') + "/b.jpg"},
      {"DotPlus/64KiB", ".+\\s..", std::string(64 * kKiB, 'a') + " xy"},
      {"Url/1MiB", "https?://(?:[\\w-]+\\.)+[a-z]{2,}/\\S*",
       corekit_test::proseOf(kMiB, "http://www.example.com/x")},
      {"DoubledWord/1MiB", "\\b(\\w+)\\s+\\1\\b",
       corekit_test::repeated("The quick brown fox jumps over the lazy dog. ", kMiB) + "the the"},
  };
}

void testRegExp(benchmark::State& state, const RegExpCase& c) {
  ORNEL::RefPtr<ORNEL::IRegExp> regExp = getFactory()->createRegExp(c.pattern);
  if (!regExp || !regExp->test(c.subject)) {
    state.SkipWithError("the pattern does not compile or does not match");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(regExp->test(c.subject));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.subject.size()));
}

// Patterns whose search explodes on these subjects: each test stops at its
// budget of work or time, answers false and logs one Error line. The time
// shown is that of one such test. Each comes with its groups and, where the
// pattern needs none to refer to, without them ("NoCaptures").
std::vector<RegExpCase> undecidedRegExpCases() {
  const std::string blocks1MiB = corekit_test::repeated("aaaaaaaaaaaaaaaaaaaac", kMiB);
  const std::string blocks16MiB = corekit_test::repeated("aaaaaaaaaaaaaaaaaaaac", 16 * kMiB);
  return {
      {"Optional600/60B", corekit_test::timesOf("(a?)", 600) + "[bc]", std::string(60, 'a')},
      {"Optional600/60B/NoCaptures", corekit_test::timesOf("(?:a?)", 600) + "[bc]",
       std::string(60, 'a')},
      {"Empty200NestedPlus/1MiB", corekit_test::timesOf("()", 200) + "(a+)+$", blocks1MiB},
      {"Empty200NestedPlus/1MiB/NoCaptures", corekit_test::timesOf("(?:)", 200) + "(?:a+)+$",
       blocks1MiB},
      {"Empty500NestedPlus/16MiB", corekit_test::timesOf("()", 500) + "(a+)+$", blocks16MiB},
      {"Empty500NestedPlus/16MiB/NoCaptures", corekit_test::timesOf("(?:)", 500) + "(?:a+)+$",
       blocks16MiB},
      {"Recursion/16897B", "(?1)(a)(?R)", std::string(16897, 'a')},
      {"RecursionAlternatives/64KiB", "aa(?1)(a|aa)(?R)", std::string(64 * kKiB, 'a')},
      {"NestedPlus/16MiB", "(a+)+$", blocks16MiB},
      {"NestedPlus/16MiB/NoCaptures", "(?:a+)+$", blocks16MiB},
      {"DotPlus/1MiB", ".+\\s..", std::string(kMiB, 'a') + "x"},
      {"Alternation/12MiB", "^(a|c)*$", std::string(12 * kMiB, 'a')},
      {"NestedPlus/33B", "(a+)+b", std::string(30, 'a') + "cab"},
      // A repeat of a single item that runs over the rest of the subject at
      // every start position (only a search in windows bounds its time).
      {"OptionalPlus/1MiB", "(?:b|c)?a+[xy]", std::string(kMiB, 'a')},
      {"AccessLogAdversarial/1MiB", corekit_test::kAccessLogPattern,
       corekit_test::repeated("a a a [", kMiB) + "] \"x y z\" 1 2 \"q\" \"r\""},
  };
}

void giveUpOnRegExp(benchmark::State& state, const RegExpCase& c) {
  ORNEL::RefPtr<ORNEL::IRegExp> regExp = getFactory()->createRegExp(c.pattern);
  if (!regExp || regExp->test(c.subject)) {
    state.SkipWithError("the pattern does not compile or was decided");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(regExp->test(c.subject));
}

// The limit: PCRE2 alone, the pattern compiled with no options, one match
// data for every run, no match context.
void pcre2Match(benchmark::State& state, const RegExpCase& c, bool jit) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pattern.data()), c.pattern.size(),
                                   0, &error, &offset, nullptr);
  pcre2_match_data* matchData =
      code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr;
  if (!matchData || (jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0)) {
    state.SkipWithError("PCRE2 cannot compile the pattern");
  } else {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(c.subject.data());
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          pcre2_match(code, subject, c.subject.size(), 0, 0, matchData, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.subject.size()));
  }
  pcre2_match_data_free(matchData);
  pcre2_code_free(code);
}

// A measured benchmark and the limits it is compared with.
struct Pair {
  std::string measured;
  std::vector<std::string> limits;
};

// Two packs of the same kind of tree whose cost per file is compared, and
// the same two of their stored-shape limit, to tell the file system's own
// growth apart.
struct Scaling {
  std::string larger;
  std::string smaller;
  std::string largerLimit;
  std::string smallerLimit;
};

struct Comparisons {
  std::vector<Pair> pairs;
  std::vector<Scaling> scaling;
};

// Registers every benchmark, the small-file trees with smallFileCount files
// and a tenth of them, and returns what to compare.
Comparisons registerBenchmarks(uint32_t smallFileCount) {
  using benchmark::RegisterBenchmark;
  Comparisons comparisons;
  std::vector<TreeShape> shapes = {kLargeFiles, smallFiles(smallFileCount)};
  if (smallFileCount >= 10) {
    shapes.push_back(smallFiles(smallFileCount / 10));
    comparisons.scaling.push_back({"PackTree/" + shapes[1].label, "PackTree/" + shapes[2].label,
                                   "StoredShape/" + shapes[1].label,
                                   "StoredShape/" + shapes[2].label});
  }
  for (const TreeShape& shape : shapes) {
    const std::string pack = "PackTree/" + shape.label;
    const std::string copy = "CopyTree/" + shape.label;
    const std::string stored = "StoredShape/" + shape.label;
    RegisterBenchmark(pack.c_str(), packTree, shape)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    RegisterBenchmark(copy.c_str(), copyTree, shape)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    RegisterBenchmark(stored.c_str(), writeStoredShape, shape)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    comparisons.pairs.push_back({pack, {copy, stored}});
  }
  // Packing again over the smallest tree, each compared with a fresh pack.
  const TreeShape& again = shapes.back();
  for (bool otherForm : {false, true}) {
    const std::string name = (otherForm ? "PackTreeOtherForm/" : "PackTreeAgain/") + again.label;
    RegisterBenchmark(name.c_str(), packTreeAgain, again, otherForm)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
    comparisons.pairs.push_back({name, {"PackTree/" + again.label}});
  }
  for (uint64_t size : {kMiB, 64 * kMiB}) {
    const std::string label = std::to_string(size / kMiB) + "MiB";
    RegisterBenchmark(("EncryptStream/" + label).c_str(), encryptBuffer, size)
        ->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("RC4/" + label).c_str(), rc4Buffer, size)->Unit(benchmark::kMillisecond);
    RegisterBenchmark(("Memcpy/" + label).c_str(), memcpyBuffer, size)
        ->Unit(benchmark::kMillisecond);
    comparisons.pairs.push_back({"EncryptStream/" + label, {"RC4/" + label, "Memcpy/" + label}});
  }
  for (bool singleFile : {false, true}) {
    const std::string form = singleFile ? "SingleFile" : "BlockFiles";
    RegisterBenchmark(("Repack/" + form + "/cached").c_str(), repack, singleFile, true)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("Repack/" + form + "/uncached").c_str(), repack, singleFile, false)
        ->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(("ReadStored/" + form).c_str(), readStored, singleFile)
        ->Unit(benchmark::kMicrosecond);
    comparisons.pairs.push_back({"Repack/" + form + "/cached", {"ReadStored/" + form}});
    comparisons.pairs.push_back({"Repack/" + form + "/uncached", {"ReadStored/" + form}});
  }
  RegisterBenchmark("Download/Unbuffered/64MiB", downloadDecrypted, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  RegisterBenchmark("Download/Buffered/64MiB", downloadDecrypted, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  RegisterBenchmark("Download/Curl/64MiB", downloadWithCurl)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  comparisons.pairs.push_back({"Download/Unbuffered/64MiB", {"Download/Curl/64MiB"}});
  comparisons.pairs.push_back({"Download/Buffered/64MiB", {"Download/Curl/64MiB"}});
  for (const RegExpCase& c : regExpCases()) {
    const std::string test = "RegExpTest/" + c.label;
    const std::string bare = "PCRE2/" + c.label;
    const std::string jit = "PCRE2JIT/" + c.label;
    RegisterBenchmark(test.c_str(), testRegExp, c)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(bare.c_str(), pcre2Match, c, false)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark(jit.c_str(), pcre2Match, c, true)->Unit(benchmark::kMicrosecond);
    comparisons.pairs.push_back({test, {bare, jit}});
  }
  for (const RegExpCase& c : undecidedRegExpCases()) {
    const std::string name = "RegExpGivesUp/" + c.label;
    RegisterBenchmark(name.c_str(), giveUpOnRegExp, c)->Unit(benchmark::kMillisecond);
  }
  return comparisons;
}

// The console table, plus the byte rate of every benchmark by name for the
// summary (the mean when runs are repeated).
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.error_occurred || rate == run.counters.end()) continue;
      const std::string& name = run.run_name.function_name;
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (mean) {
        mMeans[name] = rate->second.value;
      } else if (run.run_type == Run::RT_Iteration) {
        mRates[name] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The rate of name in bytes per second, or 0 when it did not run.
  double rateOf(const std::string& name) const {
    auto mean = mMeans.find(name);
    if (mean != mMeans.end()) return mean->second;
    auto rate = mRates.find(name);
    return rate == mRates.end() ? 0.0 : rate->second;
  }

 private:
  std::map<std::string, double> mRates;
  std::map<std::string, double> mMeans;
};

void printRatios(const RecordingReporter& reporter, const Comparisons& comparisons) {
  bool header = false;
  for (const Pair& pair : comparisons.pairs) {
    const double measured = reporter.rateOf(pair.measured);
    if (measured <= 0) continue;
    std::string line;
    for (const std::string& limitName : pair.limits) {
      const double limit = reporter.rateOf(limitName);
      if (limit <= 0) continue;
      char part[128];
      std::snprintf(part, sizeof part, "  %7.3g of %-22s (%9.2f MiB/s)", measured / limit,
                    limitName.c_str(), limit / kMiB);
      line += part;
    }
    if (line.empty()) continue;
    if (!header) {
      std::printf("\nRatio to the limits (1.00: as fast as the limit):\n");
      header = true;
    }
    std::printf("  %-28s %9.2f MiB/s%s\n", pair.measured.c_str(), measured / kMiB, line.c_str());
  }
  for (const Scaling& scaling : comparisons.scaling) {
    const double larger = reporter.rateOf(scaling.larger);
    const double smaller = reporter.rateOf(scaling.smaller);
    if (larger <= 0 || smaller <= 0) continue;
    // Both trees hold files of one size: the cost per file goes as the
    // inverse of the byte rate.
    std::printf("\nCost per file of %s: %.3g times that of %s", scaling.larger.c_str(),
                smaller / larger, scaling.smaller.c_str());
    const double largerLimit = reporter.rateOf(scaling.largerLimit);
    const double smallerLimit = reporter.rateOf(scaling.smallerLimit);
    if (largerLimit > 0 && smallerLimit > 0) {
      std::printf(" (%.3g for the stored shape)", smallerLimit / largerLimit);
    }
    std::printf("\n");
  }
}

// Takes --small_files=N out of the arguments (the rest go to the benchmark
// library); false for a count that is not a positive number.
bool takeSmallFileCount(int& argc, char** argv, uint32_t& count) {
  const std::string flag = "--small_files=";
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.compare(0, flag.size(), flag) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string value = arg.substr(flag.size());
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || value[0] == '-' || parsed == 0 || parsed > 1000000) {
      return false;
    }
    count = static_cast<uint32_t>(parsed);
  }
  argc = kept;
  argv[argc] = nullptr;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t smallFileCount = kDefaultSmallFiles;
  if (!takeSmallFileCount(argc, argv, smallFileCount)) {
    std::fprintf(stderr, "Error: --small_files needs a count from 1 to 1000000\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  try {
    ScratchSpace scratch;
    gScratch = &scratch;
    // The library's own log lines go to a file, away from the table.
    const fs::path log = scratch.root() / "corekit.log";
    if (!enableFileLogger(log.c_str())) {
      std::fprintf(stderr, "Error: cannot write the log to '%s'\n", log.c_str());
      return 1;
    }
    std::printf("Scratch directory: %s; packer threads: %u\n", scratch.root().c_str(),
                packerThreadCount());
    const Comparisons comparisons = registerBenchmarks(smallFileCount);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter, comparisons);
    freeRepackTrees();
    downloadSourceSlot().reset();
    gScratch = nullptr;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}
