/*
 * Support code shared by the fuzz targets. One part sets up the process: a logger that discards
 * text but counts Error lines, an abort on a broken property, and a scratch directory that is made
 * once and removed at normal exit. Another part handles inputs: it splits and joins them around
 * kPartSeparator, and it runs packed bytes through either an archive or a block codec, both keyed
 * with the resource key, returning the bytes they produce. A manifest walk lists the files behind
 * each resource. errorLines only counts after quietLogs has installed the logger. The codec is
 * built once and kept for the whole process.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>

#include "archives/crypto_interface.h"
#include "archives/encrypted_file_archive.h"
#include "archives/stored_items.h"
#include "framework/base_logger.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "generated/resource_key.h"
#include "support/streams.h"

namespace fs = std::filesystem;

using ORNEL::IEncryptedFileArchive;
using ORNEL::IManifest;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;

namespace corekit_fuzz {

namespace {

// Only ever grows, so callers compare a value taken before an action with one taken after it.
uint64_t gErrorLines = 0;

// Hands each line on to BaseLogger, but both of its output hooks discard the text.
class DroppingLogger : public ORNEL::BaseLogger {
 public:
  void outputString(ORNEL::LoggerOutputStringType type, const std::string& text) override {
    if (type == ORNEL::Error) ++gErrorLines;
    BaseLogger::outputString(type, text);
  }
  using BaseLogger::outputString;

 protected:
  void onOutputString(const std::string&) override {}
  void onOutputString(const std::wstring&) override {}
};

// Removes the scratch directory when the process exits normally.
struct Scratch {
  std::string path;
  ~Scratch() {
    std::error_code ec;
    // An empty path means no directory was made, so nothing is removed. Removal errors are
    // swallowed through ec.
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

Scratch& scratch() {
  // A function-local static: built on first use and destroyed at normal exit, which is when the
  // removal runs.
  static Scratch instance;
  return instance;
}

}  // namespace

void quietLogs() {
  // Later calls return at once, so only one logger is installed per process.
  static bool done = false;
  if (done) return;
  done = true;
  RefPtr<ORNEL::ILogger> logger(new DroppingLogger);
  // The slot takes a reference of its own; the one made here goes with
  // logger.
  setLogger(logger.get());
  logger->release();
}

uint64_t errorLines() {
  return gErrorLines;
}

void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\n==== Property does not hold: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  // abort, not exit, so libFuzzer records the input as a crash. Static destructors do not run, so
  // the scratch directory is left in place.
  std::abort();
}

// Splits at every separator and resumes the search just past it, so n separators give n + 1 parts.
// Empty input gives one empty part, and two adjacent separators give an empty part between them.
std::vector<std::string> splitParts(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t separatorLength = std::strlen(kPartSeparator);
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = input.find(kPartSeparator); at != std::string::npos;
       at = input.find(kPartSeparator, start)) {
    parts.push_back(input.substr(start, at - start));
    start = at + separatorLength;
  }
  parts.push_back(input.substr(start));
  return parts;
}

// Fails when a part contains the separator, or when splitting the joined text does not return the
// parts, for example when a part's end joins with the separator to match earlier. An empty list
// also fails, because an empty string splits into one empty part.
bool joinParts(const std::vector<std::string>& parts, std::string& joined) {
  joined.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].find(kPartSeparator) != std::string::npos) return false;
    if (i != 0) joined += kPartSeparator;
    joined += parts[i];
  }
  return splitParts(reinterpret_cast<const uint8_t*>(joined.data()), joined.size()) == parts;
}

// Tries up to 100 random names under the system temporary directory and keeps the first one that
// create_directory makes new, so an existing directory is never taken over. If every attempt
// fails, the run aborts.
const std::string& scratchDirectory() {
  Scratch& s = scratch();
  if (!s.path.empty()) return s.path;
  std::random_device device;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100 && s.path.empty(); ++attempt) {
    char name[40];
    std::snprintf(name, sizeof(name), "corekit-fuzz-%08x", static_cast<unsigned>(device()));
    std::error_code ec;
    const fs::path candidate = base / name;
    if (fs::create_directory(candidate, ec)) s.path = candidate.generic_string();
  }
  if (s.path.empty()) fail("a scratch directory can be made", __FILE__, __LINE__);
  return s.path;
}

// Empties the directory but keeps it. Listing and removal errors are ignored.
void clearScratch() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratchDirectory(), ec)) {
    std::error_code removeError;
    fs::remove_all(entry.path(), removeError);
  }
}

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses the same key and length that resourceCodec builds its ciphers from.
ORNEL::PassRefPtr<IEncryptedFileArchive> openArchive(const std::string& root) {
  IEncryptedFileArchive::Options options{};
  options.key = ORNEL::SHARE::cResourceKey;
  options.keyLength = ORNEL::SHARE::cResourceKeyLength;
  return getFactory()->createEncryptedFileArchive(root, options);
}

// Reads with the offset-taking peekBuffer from 0, so it gets the whole stream wherever the
// reader's offset stands. A null reader, a size of 0 or a size of kStreamError gives an empty
// string. A short peek ends the run.
std::string bytesOf(IStreamReader* reader) {
  if (reader == nullptr) return std::string();
  const uint32_t size = reader->getSize();
  if (size == 0 || size == ORNEL::kStreamError) return std::string();
  std::string bytes(size, '\0');
  const uint32_t got = reader->peekBuffer(&bytes[0], size, 0);
  FUZZ_CHECK(got == size);
  return bytes;
}

namespace {

using PackedLoad = std::function<ORNEL::PassRefPtr<IStreamReader>(IStreamReader*)>;

// What load makes of a reader over packed, which it leaves where it was.
Bytes loadFromPacked(const std::string& packed, const PackedLoad& load) {
  // load must leave this reader's offset at 0. A null result from load counts as a failed load and
  // gives nullopt.
  RefPtr<IStreamReader> reader = corekit_test::readerOver(packed);
  RefPtr<IStreamReader> loaded = load(reader.get());
  FUZZ_CHECK(reader->getOffset() == 0);
  if (!loaded) return std::nullopt;
  return bytesOf(loaded.get());
}

}  // namespace

const ORNEL::BlockCodec& resourceCodec() {
  // Built on the first call and never freed. The header cipher uses a key derived by genXORKey
  // from the resource key; the content cipher uses the resource key itself. If either cipher is
  // missing, the run aborts.
  static const ORNEL::BlockCodec* codec = [] {
    const uint8_t* key = ORNEL::SHARE::cResourceKey;
    const uint32_t length = ORNEL::SHARE::cResourceKeyLength;
    ORNEL::IXORCrypto* header =
        getFactory()->createXORCrypto(ORNEL::genXORKey(key, length)).leakRef();
    ORNEL::IRC4Crypto* content = getFactory()->createRC4Crypto(key, length).leakRef();
    if (header == nullptr || content == nullptr)
      fail("the resource key's ciphers", __FILE__, __LINE__);
    return new ORNEL::BlockCodec(header, content);
  }();
  return *codec;
}

// All four loaders pass the same packed bytes through loadFromPacked. They differ only in the call
// made: content or external data, from the archive or from the codec.
Bytes loadPacked(IEncryptedFileArchive* archive, const std::string& packed) {
  return loadFromPacked(
      packed, [&](IStreamReader* reader) { return archive->loadResourceFromStream(reader); });
}

Bytes loadPacked(const ORNEL::BlockCodec& codec, const std::string& packed) {
  return loadFromPacked(
      packed, [&](IStreamReader* reader) { return codec.decryptResourceFromStream(reader); });
}

Bytes loadPackedContract(IEncryptedFileArchive* archive, const std::string& packed) {
  return loadFromPacked(packed, [&](IStreamReader* reader) {
    return archive->loadResourceExternalDataFromStream(reader);
  });
}

Bytes loadPackedContract(const ORNEL::BlockCodec& codec, const std::string& packed) {
  return loadFromPacked(
      packed, [&](IStreamReader* reader) { return codec.decryptExternalDataFromStream(reader); });
}

// Each call builds its own RC4 cipher, so no keystream state carries over and equal texts give
// equal ciphertexts. An empty text returns an empty string without calling encrypt.
std::string encipherWithResourceKey(const std::string& text) {
  RefPtr<ORNEL::IRC4Crypto> rc4 =
      getFactory()->createRC4Crypto(ORNEL::SHARE::cResourceKey, ORNEL::SHARE::cResourceKeyLength);
  FUZZ_CHECK(rc4);
  std::string cipher(text.size(), '\0');
  if (!text.empty()) {
    const auto length = static_cast<uint32_t>(text.size());
    FUZZ_CHECK(rc4->encrypt(reinterpret_cast<uint8_t*>(&cipher[0]),
                            reinterpret_cast<const uint8_t*>(text.data()), length) == length);
  }
  return cipher;
}

// Walks the manifest from its root and records, for each resource, either its plain copy or each
// of its files. Afterwards, every resource stored as a single file is collapsed to one entry named
// by its path.
std::vector<TreeFile> treeFiles(IManifest* manifest) {
  struct Walk {
    std::vector<TreeFile> files;
    std::set<std::string> copies;  // resources whose plain copy is listed
  } walk;
  manifest->traverseItems(
      ".",
      [](IManifest*, const std::string& directoryPath, const IManifest::ItemData& item,
         void* context) {
        auto* w = static_cast<Walk*>(context);
        // "./" and the resource's path below the root.
        if (directoryPath.size() <= 2) return;
        const std::string path = directoryPath.substr(2);
        // Once a resource's copy is listed, its later items are skipped; items seen before the
        // copy stay.
        if (w->copies.count(path) != 0) return;
        if (item.fileName == ORNEL::kCopyItemName) {
          w->copies.insert(path);
          // The copy is listed under the resource path itself, not under path/name.
          w->files.push_back({directoryPath, path});
        } else {
          w->files.push_back({directoryPath, path + "/" + item.fileName});
        }
      },
      &walk);
  // A resource stored as one file is read from that file alone; asking for
  // its attributes inside the walk would call the manifest under its lock.
  std::vector<TreeFile> files;
  std::set<std::string> single;
  for (const TreeFile& file : walk.files) {
    // Strips the leading "./" again to get the path that getDirectoryAttributes takes.
    const std::string path = file.resource.substr(2);
    const auto singleFile =
        static_cast<uint32_t>(ORNEL::EncryptedFileArchive::StorageMode::SingleFile);
    if (manifest->getDirectoryAttributes(path) & singleFile) {
      // Only the first file of a single-file resource adds an entry; its other files add nothing.
      if (single.insert(path).second) files.push_back({file.resource, path});
    } else {
      files.push_back(file);
    }
  }
  return files;
}

}  // namespace corekit_fuzz
