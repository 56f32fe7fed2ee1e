// pack_and_serve: a host of libcorekit.so that sees nothing but the plain
// interface of "packer/corekit_packer.h".
//
// It packs a source directory into an encrypted resource tree (some
// extensions encrypted, the others copied as they are), opens the tree,
// checks which resources came out encrypted, serves one of them re-packed
// with a contract of its own, reads that contract back, strips it, serves the
// stripped bytes again with a second contract, and prints what it did.
// Every step is checked; the exit code is 0 only when all of them succeeded.
//
// It writes only inside the output directory it is given, which must be new
// or empty, and deletes nothing.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "packer/corekit_packer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Printed to stdout for --help, which then exits with 0, and to stderr when there are not exactly
// two positional arguments.
const char kUsage[] =
    "usage: pack_and_serve [options] SOURCE_DIR OUTPUT_DIR\n"
    "\n"
    "Packs SOURCE_DIR into an encrypted resource tree in OUTPUT_DIR/tree, serves\n"
    "one resource with a contract and reads the contract back. OUTPUT_DIR must be\n"
    "new or empty.\n"
    "\n"
    "options:\n"
    "  --encrypt EXTS   extensions to encrypt, separated by ';', or '*' for every\n"
    "                   extension (default '*')\n"
    "  --except EXTS    extensions never encrypted, copied as they are\n"
    "                   (default 'txt;json')\n"
    "  --single-file    store each encrypted resource as one file instead of one\n"
    "                   file per block\n"
    "  --blocks N       blocks per resource, fake blocks included (default 8)\n"
    "  --fake-blocks N  fake blocks per resource, fewer than --blocks (default 2)\n"
    "  --serve NAME     the resource to serve, a path relative to SOURCE_DIR\n"
    "                   (default: the first encrypted one)\n"
    "  --log FILE       where the library writes its log (default\n"
    "                   OUTPUT_DIR/corekit.log)\n";

// The contract every resource carries out of the packer, and the two that
// the serving steps put in its place.
const std::string kPackContract = "packed-by=pack_and_serve";
// Given to the first serve step; checkContract later demands it back byte for byte.
const std::string kServeContract = "licence=DEMO-0001;user=alice;expires=2030-12-31";
// Replaces the served contract after stripping, so reading it back shows that the second contract
// is in force rather than the first.
const std::string kReserveContract = "licence=DEMO-0002;user=bob;expires=2031-06-30";

// The defaults match kUsage; parseArguments overwrites only the options given.
struct Options {
  std::string encrypt = "*";
  std::string except = "txt;json";
  bool singleFile = false;
  uint32_t blocks = 8;
  uint32_t fakeBlocks = 2;
  // Empty means the first encrypted resource in sorted name order.
  std::string serve;
  // Empty means OUTPUT_DIR/corekit.log, chosen in run.
  std::string log;
  fs::path source;
  fs::path output;
};

// One regular file of the source tree.
struct SourceFile {
  std::string name;  // relative to the source root, with '/'
  uint64_t size = 0;
  // listSource sets expectEncrypted from isToBeEncrypted before packing; run fills encrypted
  // afterwards from what the tree reports, and the two are compared.
  bool expectEncrypted = false;
  bool encrypted = false;
};

// Owners of what the library hands out, each given back to its free function.
struct PackerFree {
  // Each deleter passes the pointer to the library's own free function. In run the packer is
  // declared before the contracts and the stream, so unique_ptr destruction frees those first and
  // the packer last.
  void operator()(CorekitContractPacker* p) const { freeResourceContractPacker(p); }
};
struct ContractFree {
  void operator()(ResourceContract* h) const { freeResourceContract(h); }
};
struct StreamFree {
  void operator()(CorekitStreamReader* s) const { freeResourceStream(s); }
};
using PackerPtr = std::unique_ptr<CorekitContractPacker, PackerFree>;
using ContractPtr = std::unique_ptr<ResourceContract, ContractFree>;
using StreamPtr = std::unique_ptr<CorekitStreamReader, StreamFree>;

// Views the string's bytes without copying them, so the result is valid only while the string
// lives; here that is always a namespace-scope constant.
const uint8_t* bytesOf(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Narrowed to 32 bits because the library takes uint32_t sizes.
uint32_t sizeOf(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

// Uses steady_clock, so changes to the wall clock cannot distort the timings.
double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Picks the largest unit the value reaches: 1023 gives "1023 B", 1536 gives "1.5 KiB" and 3145728
// gives "3.0 MiB".
std::string humanBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  }
  return text;
}

// The contract as text when every byte is printable, else as hex.
std::string showBytes(const uint8_t* data, uint32_t size) {
  // Null data means the library returned no contract.
  if (data == nullptr) return "(none)";
  // Printable means 0x20 to 0x7e. An empty range counts as printable, so an empty non-null
  // contract shows as "".
  bool printable = std::all_of(data, data + size, [](uint8_t c) { return c >= 0x20 && c < 0x7f; });
  if (printable) return "\"" + std::string(reinterpret_cast<const char*>(data), size) + "\"";
  std::string hex;
  char pair[3];
  // Writes two lowercase hex digits per byte with no separators; pair holds the two digits plus
  // the terminator.
  for (uint32_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", data[i]);
    hex += pair;
  }
  return hex;
}

// Splits on ';' and drops empty items: "txt;json" gives {"txt","json"}, "a;;b;" gives {"a","b"}
// and "" gives an empty list. The loop runs while start <= size, so a last item with no trailing
// ';' is still taken.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) items.push_back(text.substr(start, end - start));
    // end + 1 steps past the separator; after the last item it exceeds size and the loop stops.
    start = end + 1;
  }
  return items;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The packer's rule: the extension is what follows the last '.' of the file
// name; "*" encrypts every extension but the excepted ones, a list encrypts
// its own extensions minus the excepted ones.
bool isToBeEncrypted(const Options& options, const std::string& name) {
  // With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole name is kept. For
  // example, "docs/readme.txt" gives "readme.txt", and then the extension "txt".
  std::string fileName = name.substr(name.rfind('/') + 1);
  size_t dot = fileName.rfind('.');
  // A name with no dot has the empty extension, which splitList never yields, so "Makefile" is
  // encrypted under "*" and cannot be excepted. ".bashrc" has the extension "bashrc".
  std::string extension = dot == std::string::npos ? "" : fileName.substr(dot + 1);
  std::vector<std::string> except = splitList(options.except);
  // Exceptions win over the encrypt list, so "txt" named in both lists is copied.
  if (contains(except, extension)) return false;
  return options.encrypt == "*" || contains(splitList(options.encrypt), extension);
}

bool parseCount(const char* text, uint32_t& value) {
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text, &end, 10);
  // Rejects empty text, trailing characters, a leading minus, zero and anything above 65535. So
  // "8" passes, while "8x", "0" and "70000" fail. value is left untouched on failure.
  if (*text == '\0' || *end != '\0' || *text == '-' || parsed == 0 || parsed > 0xFFFF) return false;
  value = static_cast<uint32_t>(parsed);
  return true;
}

bool parseArguments(int argc, char** argv, Options& options) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the unknown-option branch
    // below.
    bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      // Exits at once, so arguments after --help are never checked.
      std::exit(0);
    } else if (arg == "--single-file") {
      options.singleFile = true;
    } else if (arg == "--encrypt" && hasValue) {
      options.encrypt = argv[++i];
    } else if (arg == "--except" && hasValue) {
      options.except = argv[++i];
    } else if (arg == "--serve" && hasValue) {
      options.serve = argv[++i];
    } else if (arg == "--log" && hasValue) {
      options.log = argv[++i];
    } else if (arg == "--blocks" && hasValue) {
      if (!parseCount(argv[++i], options.blocks)) {
        std::fprintf(stderr, "Error: --blocks needs a count from 1 to 65535\n");
        return false;
      }
    } else if (arg == "--fake-blocks" && hasValue) {
      if (!parseCount(argv[++i], options.fakeBlocks)) {
        std::fprintf(stderr, "Error: --fake-blocks needs a count from 1 to 65535\n");
        return false;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "Error: unknown option or missing value: %s\n", arg.c_str());
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  // Requires exactly SOURCE_DIR and OUTPUT_DIR; options may come before, between or after them.
  if (positional.size() != 2) {
    std::fputs(kUsage, stderr);
    return false;
  }
  // Checked only after every option is read, so the order of --blocks and --fake-blocks does not
  // matter. For example, --blocks 2 --fake-blocks 2 is refused.
  if (options.fakeBlocks >= options.blocks) {
    std::fprintf(stderr, "Error: --fake-blocks (%u) must be fewer than --blocks (%u)\n",
                 options.fakeBlocks, options.blocks);
    return false;
  }
  options.source = positional[0];
  options.output = positional[1];
  return true;
}

// Element-wise prefix test: true when the elements of outer begin inner. The empty element left by
// a trailing separator ends the walk, so "/a/b/" still counts as a prefix of "/a/b/c". Equal paths
// count as inside each other.
bool isInside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end() && !o->empty(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The output directory must be new or empty and apart from the source: the
// packer merges into an existing tree, and a tree inside its own source would
// be packed again.
bool prepareOutput(const Options& options) {
  std::error_code error;
  if (!fs::is_directory(options.source, error)) {
    std::fprintf(stderr, "Error: source '%s' is not a directory\n", options.source.c_str());
    return false;
  }
  // weakly_canonical resolves the existing part of a path and keeps the rest lexically, so
  // OUTPUT_DIR need not exist yet. Both paths are resolved so that the containment test compares
  // like with like.
  fs::path source = fs::weakly_canonical(options.source, error);
  // Skips the second resolve when the first one failed, keeping that error for the message below.
  fs::path output = error ? fs::path() : fs::weakly_canonical(options.output, error);
  if (error) {
    std::fprintf(stderr, "Error: cannot resolve '%s': %s\n", options.output.c_str(),
                 error.message().c_str());
    return false;
  }
  // Tested in both directions: the output may not lie inside the source, and the source may not
  // lie inside the output.
  if (isInside(output, source) || isInside(source, output)) {
    std::fprintf(stderr, "Error: output '%s' and source '%s' must not contain each other\n",
                 options.output.c_str(), options.source.c_str());
    return false;
  }
  if (fs::exists(output, error) && !fs::is_empty(output, error)) {
    std::fprintf(stderr, "Error: output '%s' is not empty; give a new or empty directory\n",
                 options.output.c_str());
    return false;
  }
  // An existing empty directory passes here without an error.
  fs::create_directories(output, error);
  if (error) {
    std::fprintf(stderr, "Error: cannot create '%s': %s\n", options.output.c_str(),
                 error.message().c_str());
    return false;
  }
  return true;
}

bool listSource(const Options& options, std::vector<SourceFile>& files) {
  std::error_code error;
  // The iterator does not follow directory symlinks by default, and the error code ends the loop
  // at the first failure instead of throwing.
  fs::recursive_directory_iterator it(options.source, error), end;
  for (; !error && it != end; it.increment(error)) {
    // is_regular_file follows links, so it is the symlink test that keeps links to files out of
    // the list.
    if (!it->is_regular_file(error) || it->is_symlink(error)) continue;
    SourceFile file;
    // The generic form uses '/', the separator that isToBeEncrypted splits on.
    file.name = it->path().lexically_relative(options.source).generic_string();
    file.size = it->file_size(error);
    file.expectEncrypted = isToBeEncrypted(options, file.name);
    files.push_back(file);
  }
  if (error) {
    std::fprintf(stderr, "Error: cannot list '%s': %s\n", options.source.c_str(),
                 error.message().c_str());
    return false;
  }
  // Sorting by name makes the default served resource and the printed listing independent of the
  // order in which the directory is walked.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
  return true;
}

// Counts the regular files under root and their total size. An error ends the walk early with the
// totals reached so far; they are used only in the printed summary.
void measureTree(const fs::path& root, uint64_t& files, uint64_t& bytes) {
  files = bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file(error)) {
      ++files;
      bytes += it->file_size(error);
    }
  }
}

bool writeFile(const fs::path& path, const uint8_t* data, uint32_t size) {
  // Truncates any existing file at path.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), size);
  // close flushes before the stream state is tested, so a failure during the flush is also
  // reported.
  out.close();
  if (!out) {
    std::fprintf(stderr, "Error: cannot write '%s'\n", path.c_str());
    return false;
  }
  return true;
}

// Reads the contract back out of a served resource and checks it.
bool checkContract(ResourceContract* handle, const std::string& expected) {
  const uint8_t* data = getResourceContractData(handle);
  uint32_t size = getResourceContractSize(handle);
  // The size is compared before std::equal, so no more than size bytes are read.
  bool same = data != nullptr && size == expected.size() &&
              std::equal(expected.begin(), expected.end(), data);
  std::printf("  contract read back: %s (%u bytes), %s\n", showBytes(data, size).c_str(), size,
              same ? "as given" : "DIFFERENT from the one given");
  // Reads the data pointer a second time; a different address fails the check even when the bytes
  // matched.
  if (data != nullptr && getResourceContractData(handle) != data) {
    std::printf("  Error: a second read gave another pointer\n");
    return false;
  }
  return same;
}

int run(const Options& options) {
  std::vector<SourceFile> files;
  // prepareOutput runs first, so a bad source or output stops the program before anything is
  // listed.
  if (!prepareOutput(options) || !listSource(options, files)) return 1;
  const fs::path tree = options.output / "tree";
  const std::string log =
      options.log.empty() ? (options.output / "corekit.log").string() : options.log;
  // The log is enabled before any other library call, so pack and serve failures can point to it.
  if (!enableFileLogger(log.c_str())) {
    std::fprintf(stderr, "Error: cannot write the log to '%s'\n", log.c_str());
    return 1;
  }

  std::printf("Packing '%s' into '%s'\n", options.source.c_str(), tree.c_str());
  std::printf("  encrypt '%s' except '%s'; %u blocks per resource, %u of them fake; %s\n",
              options.encrypt.c_str(), options.except.c_str(), options.blocks, options.fakeBlocks,
              options.singleFile ? "one file per resource" : "block files");
  std::printf("  each encrypted resource carries the contract %s\n",
              showBytes(bytesOf(kPackContract), sizeOf(kPackContract)).c_str());
  Clock::time_point start = Clock::now();
  bool packed =
      buildPackFromPath(options.source.c_str(), tree.c_str(), bytesOf(kPackContract),
                        sizeOf(kPackContract), options.blocks, options.fakeBlocks,
                        options.encrypt.c_str(), options.except.c_str(), options.singleFile);
  double packMs = millisecondsSince(start);
  if (!packed) {
    std::fprintf(stderr, "Error: packing failed (see '%s')\n", log.c_str());
    return 1;
  }

  PackerPtr packer(loadResourceContractPacker(tree.c_str()));
  if (!packer) {
    std::fprintf(stderr, "Error: cannot open the tree '%s' (see '%s')\n", tree.c_str(),
                 log.c_str());
    return 1;
  }

  // What the tree says about every source file, against what the filter asked.
  uint64_t encryptedFiles = 0, encryptedBytes = 0, copiedFiles = 0, copiedBytes = 0;
  int mismatches = 0;
  for (SourceFile& file : files) {
    // The tree's answer, not the local rule, decides the encrypted and copied totals.
    file.encrypted = isEncryptedResource(packer.get(), file.name.c_str());
    if (file.encrypted) {
      ++encryptedFiles;
      encryptedBytes += file.size;
    } else {
      ++copiedFiles;
      copiedBytes += file.size;
    }
    // A resource reported as copied must also exist as a regular file at the same relative path
    // under the tree.
    bool plainCopyThere = file.encrypted || fs::is_regular_file(tree / file.name);
    // A file counts as right only when the tree agrees with isToBeEncrypted and any plain copy
    // exists.
    bool right = file.encrypted == file.expectEncrypted && plainCopyThere;
    if (!right) ++mismatches;
    std::printf("  %-9s %10s  %s%s\n", file.encrypted ? "encrypted" : "copied",
                humanBytes(file.size).c_str(), file.name.c_str(),
                right                  ? ""
                : file.expectEncrypted ? "  <- Error: should be encrypted"
                                       : "  <- Error: should be a plain copy");
  }
  uint64_t treeFiles = 0, treeBytes = 0;
  measureTree(tree, treeFiles, treeBytes);
  // The rates below are guarded against zero elapsed time, which would otherwise divide by zero.
  double seconds = packMs / 1000.0;
  double megabytes = (encryptedBytes + copiedBytes) / (1024.0 * 1024.0);
  std::printf("Packed %zu files, %s, in %.1f ms (%.1f MiB/s, %.0f files/s)\n", files.size(),
              humanBytes(encryptedBytes + copiedBytes).c_str(), packMs,
              seconds > 0 ? megabytes / seconds : 0.0, seconds > 0 ? files.size() / seconds : 0.0);
  std::printf("  %llu encrypted (%s), %llu copied (%s); the tree holds %llu files, %s\n",
              static_cast<unsigned long long>(encryptedFiles), humanBytes(encryptedBytes).c_str(),
              static_cast<unsigned long long>(copiedFiles), humanBytes(copiedBytes).c_str(),
              static_cast<unsigned long long>(treeFiles), humanBytes(treeBytes).c_str());
  if (mismatches != 0) {
    std::fprintf(stderr, "Error: %d files were not stored as asked\n", mismatches);
    return 1;
  }

  // The resource to serve: the one asked for, or the first encrypted one.
  std::string name = options.serve;
  if (name.empty()) {
    auto first =
        std::find_if(files.begin(), files.end(), [](const SourceFile& f) { return f.encrypted; });
    if (first == files.end()) {
      std::fprintf(stderr, "Error: no encrypted resource to serve\n");
      return 1;
    }
    name = first->name;
  }
  // Also applies to a name given with --serve, so a copied or unknown name is refused here.
  if (!isEncryptedResource(packer.get(), name.c_str())) {
    std::fprintf(stderr, "Error: '%s' is not an encrypted resource of the tree\n", name.c_str());
    return 1;
  }

  std::printf("Serving '%s' with a contract of its own\n", name.c_str());
  start = Clock::now();
  ContractPtr served(createResourceWithContract(packer.get(), name.c_str(), bytesOf(kServeContract),
                                                sizeOf(kServeContract)));
  double serveMs = millisecondsSince(start);
  if (!served) {
    std::fprintf(stderr, "Error: cannot serve '%s' (see '%s')\n", name.c_str(), log.c_str());
    return 1;
  }
  // The pointer and size belong to served, which lives until run returns, so servedData is still
  // valid when it is passed to removeResourceContract below.
  const uint8_t* servedData = getResourceDataWithContract(served.get());
  uint32_t servedSize = getResourceSizeWithContract(served.get());
  const fs::path servedFile = options.output / "served.bin";
  std::printf("  re-packed: %s in %.2f ms, written to '%s'\n", humanBytes(servedSize).c_str(),
              serveMs, servedFile.c_str());
  // Short-circuit order: an empty result is refused before anything is written, and the contract
  // is checked only after the bytes are saved to served.bin.
  if (servedData == nullptr || servedSize == 0 || !writeFile(servedFile, servedData, servedSize) ||
      !checkContract(served.get(), kServeContract)) {
    std::fprintf(stderr, "Error: the served resource is not right\n");
    return 1;
  }

  std::printf("Stripping its contract and serving it again with another\n");
  // Strips the contract from the served bytes held in memory, not from served.bin.
  StreamPtr stripped(removeResourceContract(packer.get(), servedData, servedSize));
  if (!stripped) {
    std::fprintf(stderr, "Error: cannot strip the contract (see '%s')\n", log.c_str());
    return 1;
  }
  // Serves again from the stripped stream, with no name lookup.
  ContractPtr reserved(createResourceWithContractFromStream(
      packer.get(), stripped.get(), bytesOf(kReserveContract), sizeOf(kReserveContract)));
  if (!reserved) {
    std::fprintf(stderr, "Error: cannot serve the stripped bytes (see '%s')\n", log.c_str());
    return 1;
  }
  std::printf("  re-packed: %s\n", humanBytes(getResourceSizeWithContract(reserved.get())).c_str());
  if (!checkContract(reserved.get(), kReserveContract)) {
    std::fprintf(stderr, "Error: the resource served again is not right\n");
    return 1;
  }
  std::printf("All steps succeeded. The library's log is in '%s'.\n", log.c_str());
  return 0;
}

}  // namespace

// Argument errors exit with 2, distinct from the 1 that run returns for a failed step.
int main(int argc, char** argv) {
  Options options;
  if (!parseArguments(argc, argv, options)) return 2;
  return run(options);
}
