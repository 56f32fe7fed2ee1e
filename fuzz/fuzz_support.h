// What the fuzz targets and their seed generator share: a logger that drops
// every line, the property check that ends a run, the cutting of one input
// into parts, a scratch directory of the process, archives with the resource
// key and the codec of that key, their loads of a packed stream, and the
// files a tree's manifest makes the archive read.
//
// Each target runs on libFuzzer's one thread; nothing here is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "archives/encrypted_file_archive_interface.h"
#include "archives/manifest_interface.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace corekit_fuzz {

// Makes a logger that drops every line the process-wide logger, once. It is
// enabled, so the library formats its lines as it does for a host; only the
// output, which would bury libFuzzer's own, is dropped.
void quietLogs();
// The number of "Error" lines logged since quietLogs: a call that fails on
// bad input says why in one.
uint64_t errorLines();

// Reports a property that does not hold and aborts, so that libFuzzer keeps
// the input.
[[noreturn]] void fail(const char* what, const char* file, int line);

// The separator of the parts of an input (see splitParts): 8 bytes that no
// seed holds elsewhere.
inline constexpr char kPartSeparator[] = "#CK#PART";

// The input cut at every kPartSeparator; always at least one part.
std::vector<std::string> splitParts(const uint8_t* data, size_t size);
// The parts joined with kPartSeparator; false (and nothing) when a part holds
// the separator itself, which would split it on the way back.
bool joinParts(const std::vector<std::string>& parts, std::string& joined);

// The process's own directory below the system's temporary directory, made
// on the first call and removed when the process exits.
const std::string& scratchDirectory();
// Removes everything inside the scratch directory.
void clearScratch();
// The whole file at path; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

// An encrypted archive with the resource key: over root (created when
// missing), or memory-only for an empty root. Null when it does not open.
ORNEL::PassRefPtr<ORNEL::IEncryptedFileArchive> openArchive(const std::string& root);

// Every byte of a reader from its start, its position kept; for an
// XOR-masked reader the plain bytes.
std::string bytesOf(ORNEL::IStreamReader* reader);

// The block codec of the resource key, over two ciphers made on the first
// call and never freed.
const ORNEL::BlockCodec& resourceCodec();

// Bytes, or nothing.
using Bytes = std::optional<std::string>;
// The plain content of a packed stream as archive (or the codec) loads it,
// or nothing when it does not load. The load leaves the stream's position
// where it was.
Bytes loadPacked(ORNEL::IEncryptedFileArchive* archive, const std::string& packed);
Bytes loadPacked(const ORNEL::BlockCodec& codec, const std::string& packed);
// The contract of a packed stream as archive (or the codec) reads it, or
// nothing when it has none. The read leaves the stream's position where it
// was.
Bytes loadPackedContract(ORNEL::IEncryptedFileArchive* archive, const std::string& packed);
Bytes loadPackedContract(const ORNEL::BlockCodec& codec, const std::string& packed);

// The resource key, RC4 enciphered: what "manifest.json" holds for text.
std::string encipherWithResourceKey(const std::string& text);

// One file of a tree that the archive reads for the resources its manifest
// lists, in the order of the manifest's walk: the single file of a resource
// stored as one file, the file of a plain copy, the block files of a
// resource stored as block files.
struct TreeFile {
  std::string resource;  // the resource name, as the archive's traversal gives it
  std::string path;      // below the tree's root
};
std::vector<TreeFile> treeFiles(ORNEL::IManifest* manifest);

}  // namespace corekit_fuzz

// Ends the run with the input kept when condition does not hold.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::corekit_fuzz::fail(#condition, __FILE__, __LINE__))
