/*
 * Tests how an encrypted file archive reads, strips and replaces the external data block (the
 * contract) of a packed resource. The resource is given either as a stream of bytes or as a stored
 * resource looked up by name, kept as block files or as a single file. Small helpers wrap each
 * archive call so that a test can pass and compare plain byte strings, and expectSwapped states
 * what every successful swap must yield. ExternalDataTest works in a temporary directory tree with
 * a captured logger, so failures are checked by the exact error line they log. HandMadeStreamTest
 * feeds a memory-only archive with blocks written one at a time through its own codec, and the
 * last test checks sortItems directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/sort_items.h"
#include "framework/math.h"
#include "framework/mem_stream_reader.h"
#include "framework/ref_ptr.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/limits.h"
#include "support/platform_skips.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

namespace fs = std::filesystem;
using corekit_test::ArchivePtr;
using corekit_test::BlockFileResource;
using corekit_test::blocksOf;
using corekit_test::bytesOf;
using corekit_test::externalOf;
using corekit_test::fileOptions;
using corekit_test::headersOf;
using corekit_test::kNull;
using corekit_test::loadPacked;
using corekit_test::openArchive;
using corekit_test::pack;
using corekit_test::patternBytes;
using corekit_test::readerOver;
using corekit_test::readFile;
using corekit_test::readTreeManifest;
using corekit_test::repackName;
using corekit_test::ScopedCapture;
using corekit_test::store;
using corekit_test::storeBlockFileResource;
using corekit_test::storeCopy;
using corekit_test::TempDir;
using corekit_test::writeFile;
using corekit_test::writeTreeManifest;

using Header = BlockHeaderInfo;
using PackResourceOptions = IEncryptedFileArchive::PackResourceOptions;
using SortKeyCallback = IEncryptedFileArchive::SortKeyCallback;

// Runs removeResourceExternalData over the packed bytes and returns the result as bytes. The tests
// compare a failed strip with kNull, as they do for every helper that may get no stream back.
std::string strip(IEncryptedFileArchive* archive, const std::string& packed) {
  RefPtr<IStreamReader> reader = readerOver(packed);
  RefPtr<IStreamReader> stripped = archive->removeResourceExternalData(reader.get());
  return bytesOf(stripped.get());
}

// The sort callback goes inside PackResourceOptions, while its context is passed as a separate
// argument. With no callback the copied blocks keep their order, as SortKeysOrderTheCopiedBlocks
// checks.
std::string repackStream(IEncryptedFileArchive* archive, const std::string& packed,
                         const std::string& contract, SortKeyCallback callback = nullptr,
                         void* context = nullptr) {
  RefPtr<IStreamReader> reader = readerOver(packed);
  RefPtr<IStreamReader> external = readerOver(contract);
  RefPtr<IStreamReader> result = archive->repackResourceWithExternalData(
      reader.get(), external.get(), PackResourceOptions{callback}, context);
  return bytesOf(result.get());
}

// Ignores both the position and the context. Draws come from Math::random, which each test seeds
// first, so a "random order" run repeats the same way each time.
uint32_t randomKey(uint32_t, void*) {
  return Math::random();
}

// Keys that reverse the list, recording every call.
struct KeyCalls {
  // One entry per key request, in call order, holding the position asked for and the context
  // pointer passed back.
  std::vector<std::pair<uint32_t, void*>> calls;
};
// Later positions get smaller keys, so ascending key order reverses the list: positions 0 to 5 get
// 1000 down to 995. The context must point to a KeyCalls.
uint32_t reversingKey(uint32_t position, void* context) {
  static_cast<KeyCalls*>(context)->calls.emplace_back(position, context);
  return 1000 - position;
}

// The text of the last "Error" line, without its prefix and line end.
std::string lastError(corekit_test::CapturingLogger& logger) {
  // Gives an empty string when nothing was logged as an error, so a comparison with an expected
  // line then fails with a readable difference.
  const std::vector<std::string> errors = logger.linesOf("Error");
  return errors.empty() ? std::string() : errors.back();
}

// What every result of a contract swap must be: the same content, exactly
// one external data block, last, numbered after the other blocks, holding
// the new contract.
void expectSwapped(IEncryptedFileArchive* archive, const std::string& result,
                   const std::string& source, const std::string& contract) {
  // Checks in this order: the content loads back to the source, the contract reads back, and
  // exactly one header has the 2 bit. That header must be last, with flags exactly 2, an index one
  // below the header count, and an item size equal to the contract's length. With six headers, the
  // external block must therefore carry index 5.
  ASSERT_NE(result, kNull);
  EXPECT_TRUE(loadPacked(archive, result) == source);
  EXPECT_EQ(externalOf(archive, result), contract);
  const std::vector<Header> headers = headersOf(archive, result);
  ASSERT_FALSE(headers.empty());
  size_t external = 0;
  // Counts headers with the 2 bit set, not headers equal to 2, so a block mixing that bit with
  // others also counts against the single one allowed.
  for (const Header& header : headers) external += (header.flags & 2) != 0;
  EXPECT_EQ(external, 1u);
  EXPECT_EQ(headers.back().flags, 2u);
  EXPECT_EQ(headers.back().index, headers.size() - 1);
  EXPECT_EQ(headers.back().itemSize, contract.size());
}

// Each test gets a fresh temporary directory and captured logger. mDir is declared before
// mCapture, so it is built first and torn down last.
class ExternalDataTest : public testing::Test {
 protected:
  // The archive root for tests that store resources on disk. Tests that pass an empty string to
  // openArchive instead get an archive with no root, which
  // RepackByNameRefusesWhatIsNoStoredResource shows failing any lookup by name.
  std::string root() const { return mDir.file("root"); }
  corekit_test::CapturingLogger& log() { return mCapture.logger(); }

  TempDir mDir;
  ScopedCapture mCapture;
};

// ---- Contract swaps -----------------------------------------------------------

TEST_F(ExternalDataTest, ContractSwapInEveryForm) {
  // The two contracts differ in length, so a swap that kept the old block's size would fail the
  // item size check in expectSwapped.
  const std::string contractA = "contract A";
  const std::string contractB = "the new contract B, a little longer than A";
  // Sizes run from one byte up to 1 MiB. Each run seeds the random source with its own size, so
  // its blocks and random orders repeat.
  for (uint32_t size : {1u, 24u, 1000u, 1u << 20}) {
    SCOPED_TRACE(size);
    Math::setRandomSeed(size);
    const std::string source = patternBytes(size, size + 1);
    const std::string files = "files/" + std::to_string(size);
    const std::string single = "single/" + std::to_string(size);
    std::string packed;
    {
      // The packer holds contract A and closes at the end of this scope, before the archive under
      // test is reopened without a contract. Any contract read below must therefore come from the
      // stored bytes. The same source is kept three ways: as block files, as a single file (third
      // fileOptions argument true), and as a packed stream in memory.
      ArchivePtr packer = openArchive(root(), contractA);
      ASSERT_TRUE(packer);
      ASSERT_TRUE(store(packer.get(), files, source, fileOptions(5, 2)));
      ASSERT_TRUE(store(packer.get(), single, source, fileOptions(5, 2, true)));
      packed = pack(packer.get(), source, fileOptions(5, 2));
      ASSERT_FALSE(packed.empty());
    }
    // Drops what packing logged, so the error checks cover only reads and repacks.
    log().clear();
    ArchivePtr archive = openArchive(root());
    ASSERT_TRUE(archive);
    EXPECT_EQ(externalOf(archive.get(), packed), contractA);
    EXPECT_EQ(externalOf(archive.get(), readFile(root() + "/" + single)), contractA);

    // Six ways to swap in contract B: streams in stored or random order, a single file read as
    // bytes, and by-name repacks of the block files and of the single file. The last form passes
    // randomKey too, though a single file keeps its stored order. Every form must pass the same
    // checks.
    const std::pair<const char*, std::string> results[] = {
        {"packed stream", repackStream(archive.get(), packed, contractB)},
        {"packed stream, random order", repackStream(archive.get(), packed, contractB, randomKey)},
        {"single file read as a stream",
         repackStream(archive.get(), readFile(root() + "/" + single), contractB)},
        {"block files by name", repackName(archive.get(), files, contractB)},
        {"block files by name, random order",
         repackName(archive.get(), files, contractB, randomKey)},
        {"single file by name", repackName(archive.get(), single, contractB, randomKey)},
    };
    for (const auto& [what, result] : results) {
      SCOPED_TRACE(what);
      expectSwapped(archive.get(), result, source, contractB);
      // Swapping again replaces B; stripping leaves no contract at all.
      expectSwapped(archive.get(), repackStream(archive.get(), result, contractA), source,
                    contractA);
      // Stripping each result must leave content that still loads, no external data, no logged
      // error, and every header with flags exactly 1.
      const std::string stripped = strip(archive.get(), result);
      ASSERT_NE(stripped, kNull);
      // Cleared just before reading, so the empty-log check is about reading a stream with no
      // contract, which must not count as an error.
      log().clear();
      EXPECT_EQ(externalOf(archive.get(), stripped), kNull);
      EXPECT_TRUE(log().errors().empty());
      EXPECT_TRUE(loadPacked(archive.get(), stripped) == source);
      for (const Header& header : headersOf(archive.get(), stripped)) EXPECT_EQ(header.flags, 1u);
    }
    // The log was last cleared inside the loop, so this covers the final result's load and header
    // reads.
    EXPECT_TRUE(log().errors().empty());
  }
}

TEST_F(ExternalDataTest, SortKeysOrderTheCopiedBlocks) {
  Math::setRandomSeed(21);
  const std::string source = patternBytes(90, 21);
  std::string packed;
  std::vector<std::string> files;
  {
    ArchivePtr packer = openArchive(root(), "A");
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "res", source, fileOptions(5, 2)));
    ASSERT_TRUE(store(packer.get(), "one", source, fileOptions(5, 2, true)));
    files = packer->getBlockFiles("res");
    packed = pack(packer.get(), source, fileOptions(5, 2));
  }
  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  const std::vector<std::string> blocks = blocksOf(archive.get(), packed);
  // The index arithmetic below rests on this count of six.
  ASSERT_EQ(blocks.size(), 6u);  // 3 data, 2 fake, 1 external data

  // Without a callback the blocks keep their order and bytes.
  const std::vector<std::string> kept =
      blocksOf(archive.get(), repackStream(archive.get(), packed, "B"));
  // Only the first five blocks are compared, because the sixth, the external block, now holds B.
  ASSERT_EQ(kept.size(), 6u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kept[i], blocks[i]) << i;

  // Every block gets a key, the external data block included, in position
  // order; the copied blocks come in ascending key order.
  KeyCalls keys;
  const std::string reversed = repackStream(archive.get(), packed, "B", reversingKey, &keys);
  // Six calls show that the external data block is also asked for a key, although expectSwapped
  // below still requires it to come last.
  ASSERT_EQ(keys.calls.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(keys.calls[i].first, i);
    EXPECT_EQ(keys.calls[i].second, &keys);
  }
  const std::vector<std::string> order = blocksOf(archive.get(), reversed);
  ASSERT_EQ(order.size(), 6u);
  // Keys 1000 to 996 for the five copied blocks sort them as positions 4, 3, 2, 1, 0. The new
  // stream therefore starts with the original's fifth block.
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(order[i], blocks[4 - i]) << i;
  expectSwapped(archive.get(), reversed, source, "B");

  // By name: the block files in key order, one key per listed file.
  KeyCalls nameKeys;
  const std::string byName = repackName(archive.get(), "res", "B", reversingKey, &nameKeys);
  // One key per listed file. The result is those files' blocks in reversed list order, followed by
  // the new contract.
  EXPECT_EQ(nameKeys.calls.size(), files.size());
  const std::vector<std::string> named = blocksOf(archive.get(), byName);
  ASSERT_EQ(named.size(), files.size() + 1);
  for (size_t i = 0; i < files.size(); ++i) {
    // Reading each block file from disk shows that the copied blocks keep their bytes; only their
    // order changes.
    EXPECT_EQ(named[i], readFile(root() + "/res/" + files[files.size() - 1 - i])) << i;
  }
  expectSwapped(archive.get(), byName, source, "B");

  // A single file keeps its stored order.
  const std::vector<std::string> stored = blocksOf(archive.get(), readFile(root() + "/one"));
  // nameKeys is reused here, so its calls keep accumulating; nothing checks them again.
  const std::vector<std::string> single =
      blocksOf(archive.get(), repackName(archive.get(), "one", "B", reversingKey, &nameKeys));
  ASSERT_EQ(single.size(), stored.size());
  // The last block is skipped because it now holds B. Every stored block before it must sit in
  // place despite the reversing callback.
  for (size_t i = 0; i + 1 < stored.size(); ++i) EXPECT_EQ(single[i], stored[i]) << i;
}

TEST_F(ExternalDataTest, ExternalBlockIsFoundByItsOwnPlace) {
  Math::setRandomSeed(22);
  // An empty root gives a memory-only archive, which packs with contract A.
  ArchivePtr archive = openArchive(std::string(), "contract A");
  ASSERT_TRUE(archive);
  const std::string source = patternBytes(200, 22);
  const std::vector<std::string> blocks =
      blocksOf(archive.get(), pack(archive.get(), source, fileOptions(5, 2)));
  ASSERT_EQ(blocks.size(), 6u);
  // The external data block moved between the first and second data blocks.
  const std::string moved = blocks[0] + blocks[5] + blocks[1] + blocks[2] + blocks[3] + blocks[4];
  // Confirms that position 1 now holds the external block, so the reads below must find it by its
  // flag rather than by its being last.
  ASSERT_EQ(headersOf(archive.get(), moved)[1].flags, 2u);

  EXPECT_EQ(externalOf(archive.get(), moved), "contract A");
  EXPECT_TRUE(loadPacked(archive.get(), moved) == source);
  expectSwapped(archive.get(), repackStream(archive.get(), moved, "contract B"), source,
                "contract B");
  const std::string stripped = strip(archive.get(), moved);
  // Stripping drops the moved block and leaves the other five byte for byte, in their original
  // order.
  EXPECT_EQ(stripped, blocks[0] + blocks[1] + blocks[2] + blocks[3] + blocks[4]);
  EXPECT_TRUE(loadPacked(archive.get(), stripped) == source);
}

TEST_F(ExternalDataTest, StreamsWithoutExternalData) {
  Math::setRandomSeed(23);
  // Opened without a contract, so packing writes no external block.
  ArchivePtr archive = openArchive(std::string());
  ASSERT_TRUE(archive);
  const std::string source = patternBytes(500, 23);
  const std::string packed = pack(archive.get(), source, fileOptions(4, 1));
  log().clear();
  EXPECT_EQ(externalOf(archive.get(), packed), kNull);
  EXPECT_TRUE(log().errors().empty());
  // With nothing to remove, stripping returns the same bytes rather than failing.
  EXPECT_EQ(strip(archive.get(), packed), packed);
  // Repacking adds an external block where there was none.
  expectSwapped(archive.get(), repackStream(archive.get(), packed, "added"), source, "added");

  // Reading leaves the reader where it was; stripping leaves it after the
  // blocks.
  ArchivePtr withContract = openArchive(std::string(), "C");
  ASSERT_TRUE(withContract);
  const std::string contracted = pack(withContract.get(), source, fileOptions(4, 1));
  for (const std::string& stream : {packed, contracted}) {
    // Four bytes of "head" precede the stream and the reader starts at offset 4. This shows that
    // both calls start where the reader stands, not at zero.
    RefPtr<IStreamReader> reader = readerOver("head" + stream);
    reader->seek(4, Begin);
    RefPtr<IStreamReader> external = archive->loadResourceExternalDataFromStream(reader.get());
    EXPECT_EQ(reader->getOffset(), 4u);
    EXPECT_EQ(bytesOf(external.get()), stream == packed ? kNull : "C");
    RefPtr<IStreamReader> stripped = archive->removeResourceExternalData(reader.get());
    EXPECT_EQ(reader->getOffset(), 4 + stream.size());
    EXPECT_TRUE(loadPacked(archive.get(), bytesOf(stripped.get())) == source);
  }
}

TEST_F(ExternalDataTest, DamagedStreamsFailWithTheirLines) {
  Math::setRandomSeed(24);
  ArchivePtr archive = openArchive(std::string(), "contract A");
  ASSERT_TRUE(archive);
  const std::string packed = pack(archive.get(), patternBytes(1000, 24), fileOptions(5, 2));
  const std::vector<Header> headers = headersOf(archive.get(), packed);
  ASSERT_EQ(headers.size(), 6u);
  // Blocks follow one another, so the first block's size is the offset at which the second begins.
  const size_t second = headers[0].size;
  std::string broken = packed;
  // Flips bit 0x40 of the second block's second byte; the stream's length stays the same.
  broken[second + 1] = static_cast<char>(broken[second + 1] ^ 0x40);

  // Five streams whose headers cannot be decrypted: cuts at the end, inside the external block and
  // in the middle of the second block, a flipped header bit, and bytes that hold no blocks at all.
  const std::pair<const char*, std::string> cases[] = {
      {"cut by one byte", packed.substr(0, packed.size() - 1)},
      {"cut inside the external data block", packed.substr(0, packed.size() - 8)},
      {"cut in the middle of the second block", packed.substr(0, second + headers[1].size / 2)},
      {"second block's offset word broken", broken},
      {"plain text", "plain text, no blocks in here"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    log().clear();
    // Each of the three operations must fail with a line that names itself and gives the same
    // cause.
    EXPECT_EQ(externalOf(archive.get(), bytes), kNull);
    EXPECT_EQ(lastError(log()),
              "Load resource external data from stream failed due to decrypt block headers failed");
    EXPECT_EQ(strip(archive.get(), bytes), kNull);
    EXPECT_EQ(lastError(log()),
              "Remove resource external data failed due to decrypt block headers failed");
    EXPECT_EQ(repackStream(archive.get(), bytes, "B"), kNull);
    EXPECT_EQ(lastError(log()),
              "Pack resource with external data failed due to decrypt block headers failed");
  }

  // Null streams fail without a line.
  log().clear();
  RefPtr<IStreamReader> some = readerOver(packed);
  // No sort callback.
  const PackResourceOptions none{nullptr};
  EXPECT_FALSE(archive->loadResourceExternalDataFromStream(nullptr));
  EXPECT_FALSE(archive->removeResourceExternalData(nullptr));
  // A missing stream or contract reader is refused before anything is read, so the log stays
  // empty.
  EXPECT_FALSE(archive->repackResourceWithExternalData(nullptr, some.get(), none, nullptr));
  EXPECT_FALSE(archive->repackResourceWithExternalData(some.get(), nullptr, none, nullptr));
  // The overload that takes a resource name fails the same silent way when the contract is null.
  EXPECT_FALSE(archive->repackResourceWithExternalData(std::string("x"), nullptr, none, nullptr));
  EXPECT_TRUE(log().errors().empty());
}

// ---- Repacking by name ----------------------------------------------------------

TEST_F(ExternalDataTest, RepackByNameRefusesWhatIsNoStoredResource) {
  {
    ArchivePtr packer = openArchive(root());
    ASSERT_TRUE(packer);
    // copy.txt is stored as a plain copy and img/a.png is encrypted, which makes "img" a directory
    // holding a resource without being one.
    ASSERT_TRUE(storeCopy(packer.get(), "copy.txt", "plain"));
    ASSERT_TRUE(store(packer.get(), "img/a.png", patternBytes(40, 1), fileOptions(4, 1)));
  }
  // A real file one level above the root, so "../x" is refused for leaving the root, not for being
  // absent.
  writeFile(mDir.file("x"), "sentinel outside the root");
  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  // Each name is paired with the exact last error line it must produce.
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"nope", "Get block files failed, due to 'nope' is not encrypted resource"},
      {"copy.txt", "Get block files failed, due to 'copy.txt' is not encrypted resource"},
      {"img", "Get block files failed, due to 'img' is not encrypted resource"},
      {"../x", "Resource name '../x' leaves the archive root"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log().clear();
    EXPECT_EQ(repackName(archive.get(), c.name, "B"), kNull);
    EXPECT_EQ(lastError(log()), c.error);
  }

  // A resource stored as one file whose file is gone.
  ASSERT_TRUE(store(archive.get(), "single.bin", patternBytes(40, 2), fileOptions(4, 1, true)));
  fs::remove(root() + "/single.bin");
  log().clear();
  EXPECT_EQ(repackName(archive.get(), "single.bin", "B"), kNull);
  EXPECT_EQ(lastError(log()),
            "Pack resource with external data failed due to 'single.bin' does not open or is "
            "empty");

  // With no root, lookup by name fails before any file is checked.
  ArchivePtr memoryOnly = openArchive(std::string());
  ASSERT_TRUE(memoryOnly);
  log().clear();
  EXPECT_EQ(repackName(memoryOnly.get(), "img/a.png", "B"), kNull);
  EXPECT_EQ(lastError(log()), "Get block files failed, due to root archive is empty");
}

TEST_F(ExternalDataTest, RepackByNameCopiesOnlyTheResourcesOwnBlocks) {
  const std::string source = patternBytes(30, 25);
  // n gives each damage its own tree, so no damage carries over into the next case.
  int n = 0;
  for (const corekit_test::BlockFileDamage& c : corekit_test::blockFileDamages()) {
    SCOPED_TRACE(c.what);
    const std::string top = mDir.file("tree" + std::to_string(n++));
    const BlockFileResource res = storeBlockFileResource(top, source);
    // Before damage, the resource must have four files: three data block files and a 32-byte
    // external file. Every damage starts from that layout.
    ASSERT_EQ(res.files.size(), 4u);
    ASSERT_EQ(res.dataFiles.size(), 3u);
    ASSERT_EQ(readFile(res.directory + "/" + res.external).size(), 32u);
    c.damage(res);

    ArchivePtr archive = openArchive(top);
    ASSERT_TRUE(archive);
    log().clear();
    const std::string result = repackName(archive.get(), "res", "B");
    EXPECT_EQ(result, kNull);
    EXPECT_EQ(result.find("SSSS"), std::string::npos);
    // The log says why.
    EXPECT_FALSE(log().errors().empty());
  }
}

TEST_F(ExternalDataTest, RepackByNameRefusesForgedSizes) {
  std::vector<std::string> files;
  {
    ArchivePtr packer = openArchive(root());
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "res", patternBytes(100, 26), fileOptions(4, 1)));
    files = packer->getBlockFiles("res");
  }
  // Keeps the untouched manifest; each case writes it back first, so only one forgery is in place
  // at a time.
  const std::string clean = readFile(root() + "/manifest.json");
  // Three user data values for the second block file: the largest 32-bit value, zero, and four.
  for (uint32_t forged : {0xFFFFFFFFu, 0u, 4u}) {
    SCOPED_TRACE(forged);
    writeFile(root() + "/manifest.json", clean);
    RefPtr<IManifest> manifest = readTreeManifest(root());
    ASSERT_TRUE(manifest);
    // The forgery goes through the manifest's own update and write calls. The manifest stays well
    // formed, and only the value is wrong.
    ASSERT_TRUE(manifest->updateItemUserData("res/" + files[1], forged));
    ASSERT_TRUE(writeTreeManifest(manifest.get(), root()));
    // Reopened after the write, so the archive sees the forged value.
    ArchivePtr archive = openArchive(root());
    ASSERT_TRUE(archive);
    log().clear();
    EXPECT_EQ(repackName(archive.get(), "res", "B"), kNull);
    EXPECT_FALSE(log().errors().empty());
  }
}

// A stored resource whose blocks hold no content, or whose items say a
// block holds 0 bytes, is refused by name in both storage forms, served as
// it is loaded.
TEST_F(ExternalDataTest, RepackByNameRefusesWhatLoadingByNameRefuses) {
  // The test's own codec writes blocks one at a time, for files the archive did not write itself.
  corekit_test::OwnedCodec blocks;
  using corekit_test::writeBlock;
  // A fake block with the fake index used throughout, a data block with no content, and a contract
  // block with flags 2.
  const std::string fake = writeBlock(blocks.codec(), 0x1000000, "filler bytes", 1);
  const std::string empty = writeBlock(blocks.codec(), 0, "", 1);
  const std::string contract = writeBlock(blocks.codec(), 2, "licence=NONE", 2);
  using Forge = std::function<void(IManifest*, const BlockFileResource&)>;
  // Block files: the manifest keeps only some data items, or one data block
  // file is made a block of 0 bytes whose item says so.
  auto keepData = [&empty](size_t kept, bool firstEmpty) -> Forge {
    // Removes the manifest items of data files from index kept onward, so kept 0 leaves none and
    // kept 3 leaves all three. With firstEmpty, the first data file becomes the empty block, and
    // its item gets size 0 and user data 20.
    return [=](IManifest* manifest, const BlockFileResource& res) {
      for (size_t i = kept; i < res.dataFiles.size(); ++i) {
        // A failed ASSERT in this void lambda returns only from the lambda; the test then goes on
        // to its load and repack checks.
        ASSERT_TRUE(manifest->removeItem("res/" + res.dataFiles[i]));
      }
      if (!firstEmpty) return;
      const std::string first = res.dataFiles[0];
      writeFile(res.directory + "/" + first, empty);
      ASSERT_TRUE(manifest->updateItemSize("res/" + first, 0));
      ASSERT_TRUE(manifest->updateItemUserData("res/" + first, 20));
    };
  };
  // Each case names the substring that both loading and repacking by name must log.
  const struct {
    const char* what;
    Forge forge;         // block files, when set
    std::string single;  // else the single file's bytes
    const char* error;
  } cases[] = {
      {"block files: only the fake block listed", keepData(0, false), {}, "holds no content"},
      {"block files: a data block of 0 bytes and the fake block",
       keepData(1, true),
       {},
       "holds no content"},
      {"block files: a data block of 0 bytes before the others",
       keepData(3, true),
       {},
       "has a size of 0"},
      {"single file: a fake block and a contract", nullptr, fake + contract, "holds no content"},
      {"single file: a data block of 0 bytes and a fake block", nullptr, empty + fake,
       "holds no content"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = mDir.file("tree" + std::to_string(n++));
    // Block-file cases forge the manifest. Single-file cases store a real single-file resource and
    // then overwrite its file with the forged bytes, so the name still refers to a single-file
    // resource.
    if (c.forge) {
      const BlockFileResource res = storeBlockFileResource(top, patternBytes(30, 9));
      ASSERT_EQ(res.dataFiles.size(), 3u);
      RefPtr<IManifest> manifest = readTreeManifest(top);
      ASSERT_TRUE(manifest);
      c.forge(manifest.get(), res);
      ASSERT_TRUE(writeTreeManifest(manifest.get(), top));
    } else {
      {
        ArchivePtr packer = openArchive(top);
        ASSERT_TRUE(packer);
        ASSERT_TRUE(store(packer.get(), "res", patternBytes(100, 3), fileOptions(4, 1, true)));
      }
      writeFile(top + "/res", c.single);
    }
    ArchivePtr archive = openArchive(top);
    ASSERT_TRUE(archive);
    log().clear();
    // Loading by name comes first, to show the refusal is the same one. The log is cleared in
    // between so each call's line is found on its own.
    EXPECT_EQ(corekit_test::loadByName(archive.get(), "res"), kNull);
    EXPECT_TRUE(log().contains(c.error)) << log().errorText();
    log().clear();
    EXPECT_EQ(repackName(archive.get(), "res", "B"), kNull);
    EXPECT_TRUE(log().contains(c.error)) << log().errorText();
  }
}

TEST_F(ExternalDataTest, RepeatedRepacksByNameReadTheDiskOnce) {
  const std::string source = patternBytes(300, 27);
  {
    ArchivePtr packer = openArchive(root());
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "res", source, fileOptions(4, 1)));
    ASSERT_TRUE(store(packer.get(), "one", source, fileOptions(4, 1, true)));
  }
  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  // These first repacks read both resources from disk, for block files and the single file alike.
  expectSwapped(archive.get(), repackName(archive.get(), "res", "B"), source, "B");
  expectSwapped(archive.get(), repackName(archive.get(), "one", "B"), source, "B");
  // Once the files are deleted, only a cached copy can make the next repacks succeed.
  fs::remove_all(root() + "/res");
  fs::remove(root() + "/one");
  // Served from the cache until two minutes have passed since the last load.
  archive->update(119999);
  expectSwapped(archive.get(), repackName(archive.get(), "res", "C"), source, "C");
  expectSwapped(archive.get(), repackName(archive.get(), "one", "C"), source, "C");
  // At 120000 the cached copies are gone, and with the files deleted both repacks return nothing.
  archive->update(120000);
  EXPECT_EQ(repackName(archive.get(), "res", "D"), kNull);
  EXPECT_EQ(repackName(archive.get(), "one", "D"), kNull);
}

// A resource of 2,000 block files re-packs by name with a few dozen files
// allowed open: the blocks are read one file at a time.
TEST_F(ExternalDataTest, RepackByNameHoldsOneBlockFileOpenAtATime) {
  SKIP_ON_WINDOWS("an open-file limit in a forked child is POSIX's");
#if !defined(_WIN32)  // setrlimit and fork
  // Compiled only off Windows, because the child below uses POSIX calls; the skip macro above
  // handles Windows at run time.
  const std::string source = patternBytes(4000, 31);
  {
    ArchivePtr packer = openArchive(root());
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "many", source, fileOptions(2000, 1)));
    ASSERT_EQ(packer->getBlockFiles("many").size(), 2000u);
  }
  // The limit is lowered in a child process, so the test process keeps its own limit; the lambda's
  // flag is what the parent sees.
  const bool repacked = corekit_test::runInChild([&] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    // Only the soft limit is lowered, to 64, far below the 2,000 files, so holding them all open
    // at once would fail.
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    ArchivePtr archive = openArchive(root());
    if (!archive) return false;
    const std::string packed = repackName(archive.get(), "many", "contract");
    const bool ok = loadPacked(archive.get(), packed) == source &&
                    externalOf(archive.get(), packed) == "contract";
    // Expectations raised in the child would not reach the parent's results, so the child prints
    // the captured errors itself and returns only a flag.
    if (!ok) std::fprintf(stderr, "%s\n", mCapture.logger().errorText().c_str());
    return ok;
  });
  EXPECT_TRUE(repacked);
#endif
}

// ---- Streams of hand-made blocks ----------------------------------------------

// Every reader of a memory-only archive, fed streams written block by block
// with the format's codec or laid out by hand.
class HandMadeStreamTest : public testing::Test {
 protected:
  // One block on its own.
  std::string block(uint32_t index, const std::string& content, uint32_t flags = 1) {
    // Writes one block through the fixture's codec. Flags default to 1, the value every stripped
    // header carries in ContractSwapInEveryForm.
    return corekit_test::writeBlock(mCodec.codec(), index, content, flags);
  }

  // Matches a whole error line exactly, unlike the logger's contains, which matches a substring.
  bool logged(const std::string& text) {
    const std::vector<std::string> errors = mCapture.logger().linesOf("Error");
    return std::find(errors.begin(), errors.end(), text) != errors.end();
  }

  // Declared in this order so the capture exists before the archive opens and outlives it.
  ScopedCapture mCapture;
  corekit_test::OwnedCodec mCodec;
  // An empty root makes the archive memory-only.
  ArchivePtr mArchive = openArchive(std::string());
};

// Packed streams forged to pass the test against the stream's size, but of
// which one block, a fake one as well, is not a block the writer makes. (The
// malformed blocks of one kind each are one table, which every reader of
// packed bytes refuses: malformed_blocks_test.cpp.)
TEST_F(HandMadeStreamTest, EveryReaderRefusesStreamsWithABlockTheWriterDoesNotMake) {
  // A 28-byte block around eight content bytes means a block adds 20 bytes to its content.
  const std::string data = block(0, "resource");          // 28 bytes
  const std::string fake = block(0x1000000, "filler..");  // 28 bytes
  const std::string contract = block(2, "licence=DEMO-0002;user=bob", 2);
  // Each forged stream must fail isEncryptedResource, be read by none of the stream readers, and
  // log an invalid-header line.
  for (const corekit_test::ForgedStream& c : corekit_test::forgedStreams()) {
    SCOPED_TRACE(c.name);
    mCapture.logger().clear();
    RefPtr<IStreamReader> reader = readerOver(c.bytes);
    EXPECT_FALSE(mArchive->isEncryptedResource(reader.get()));
    EXPECT_EQ(corekit_test::streamReadersThatRead(mArchive.get(), c.bytes),
              std::vector<std::string>());
    EXPECT_TRUE(mCapture.logger().contains("[Error] Block header is invalid("))
        << mCapture.logger().errorText();
  }

  // Blocks as the writer makes them pass every reader.
  RefPtr<IStreamReader> reader = readerOver(data + fake + contract);
  // The same three blocks, as the writer lays them out, pass every reader.
  EXPECT_TRUE(mArchive->isEncryptedResource(reader.get()));
  EXPECT_EQ(bytesOf(mArchive->loadResourceFromStream(reader.get()).get()), "resource");
  EXPECT_EQ(bytesOf(mArchive->loadResourceExternalDataFromStream(reader.get()).get()),
            "licence=DEMO-0002;user=bob");
  EXPECT_TRUE(mArchive->removeResourceExternalData(reader.get()));
}

// A stream whose headers read but whose blocks then read short (a reader of
// the host's own, say): stripping and repacking fail with one line that says
// so, not in silence.
TEST_F(HandMadeStreamTest, BlocksThatReadShortAreNeitherCopiedNorLost) {
  // Reads of more than a header's bytes come back one byte short.
  class ShortBlockReader : public MemStreamReader {
   public:
    // Reads the caller's string in place, so the string must outlive the reader. Here stream is
    // declared before reader, so it is destroyed after it.
    explicit ShortBlockReader(std::string& bytes)
        : MemStreamReader(reinterpret_cast<uint8_t*>(&bytes[0]),
                          static_cast<uint32_t>(bytes.size()), false) {}
    uint32_t readBuffer(void* dst, uint32_t n) override {
      // Reads of up to kHeaderBytes pass whole, so the headers decode; any larger read loses its
      // last byte. The first block is 28 bytes, hence "cur: 27, expect: 28" at position 0.
      return MemStreamReader::readBuffer(dst, n > kHeaderBytes ? n - 1 : n);
    }
  };
  std::string stream = block(0, "resource") + block(0x1000000, "filler..") +
                       block(1, "licence=DEMO-0001", BlockFlag::ExternalData);
  RefPtr<IStreamReader> reader(PassRefPtr<IStreamReader>(new ShortBlockReader(stream)));
  RefPtr<IStreamReader> external = readerOver("licence=DEMO-0002");
  mCapture.logger().clear();
  // Stripping fails on its first block read, before anything is copied.
  EXPECT_FALSE(mArchive->removeResourceExternalData(reader.get()));
  EXPECT_EQ(mCapture.logger().linesOf("Error"),
            std::vector<std::string>{"Remove resource external data failed due to read block "
                                     "failed(position: 0, cur: 27, expect: 28)"});
  mCapture.logger().clear();
  EXPECT_FALSE(mArchive->repackResourceWithExternalData(reader.get(), external.get(), {}, nullptr));
  EXPECT_EQ(mCapture.logger().linesOf("Error"),
            std::vector<std::string>{"Pack resource with external data failed due to read block "
                                     "failed(position: 0, cur: 27, expect: 28)"});
  // Both failures leave the reader at offset 0, which is why repacking reports the same position
  // as stripping.
  EXPECT_EQ(reader->getOffset(), 0u);
}

// Fake and external data blocks carry no resource, however large, and
// neither do data blocks of 0 bytes: re-packing or stripping such a stream
// would hand out a stream nothing can read.
TEST_F(HandMadeStreamTest, StreamsWithoutContentAreNeitherRepackedNorStripped) {
  const std::string fake = block(0x1000000, "filler..");
  const std::string contract = block(1, "contract", 2);
  const std::string empty = block(0, "");
  // None of the five streams has a data block with bytes in it: fake and contract, two fakes, two
  // contracts, an empty data block and a fake, and a fake, an empty block and a contract.
  for (const std::string& stream : {fake + contract, fake + fake, contract + contract, empty + fake,
                                    fake + empty + block(2, "contract", 2)}) {
    mCapture.logger().clear();
    RefPtr<IStreamReader> reader = readerOver(stream);
    RefPtr<IStreamReader> external = readerOver("new contract");
    EXPECT_FALSE(
        mArchive->repackResourceWithExternalData(reader.get(), external.get(), {}, nullptr));
    // Both operations log the same cause, each in its own line.
    EXPECT_TRUE(
        logged("Pack resource with external data failed due to the stream holds no content"));
    EXPECT_FALSE(mArchive->removeResourceExternalData(reader.get()));
    EXPECT_TRUE(logged("Remove resource external data failed due to the stream holds no content"));
  }
}

// A stream of one data block and its contract loads, but stripped it would be
// a single block, which no reader takes (not even to serve it again):
// stripping refuses it. With a fake block beside it, two blocks are left.
TEST_F(HandMadeStreamTest, StrippingRefusesToLeaveASingleBlock) {
  const std::string data = block(0, "resource");
  const std::string contract = block(1, "contract", 2);
  RefPtr<IStreamReader> reader = readerOver(data + contract);
  // Loading accepts one data block followed by its contract.
  EXPECT_EQ(bytesOf(mArchive->loadResourceFromStream(reader.get()).get()), "resource");
  mCapture.logger().clear();
  // Stripping would leave only the data block, so it is refused.
  EXPECT_FALSE(mArchive->removeResourceExternalData(reader.get()));
  EXPECT_TRUE(
      logged("Remove resource external data failed due to the stream would be left a single block"))
      << mCapture.logger().errorText();

  RefPtr<IStreamReader> fakeReader = readerOver(data + block(0x1000000, "filler..") + contract);
  // With a fake block beside it, the strip leaves two blocks and the content still loads.
  RefPtr<IStreamReader> stripped = mArchive->removeResourceExternalData(fakeReader.get());
  ASSERT_TRUE(stripped);
  EXPECT_EQ(bytesOf(mArchive->loadResourceFromStream(stripped.get()).get()), "resource");
}

// ---- Sorting --------------------------------------------------------------------

TEST_F(ExternalDataTest, SortItemsOrdersByKeyDrawnOncePerPosition) {
  struct Keys {
    std::vector<uint32_t> values;
    std::vector<uint32_t> positions;
  };
  // Records each position it is asked for and returns the preset key for that position.
  auto keyOf = [](uint32_t position, void* context) {
    auto* keys = static_cast<Keys*>(context);
    keys->positions.push_back(position);
    return keys->values[position];
  };
  std::vector<std::string> items{"a", "b", "c", "d", "e"};
  // Keys for a to e are 30, 10, 0xFFFFFFFF, 10, 0, so ascending order gives e, b, d, a, c. b stays
  // before d because tied keys keep their original order, and the largest 32-bit key sorts last.
  Keys keys{{30, 10, 0xFFFFFFFF, 10, 0}, {}};
  sortItems(items, keyOf, &keys);
  EXPECT_EQ(items, (std::vector<std::string>{"e", "b", "d", "a", "c"}));
  // Each position is asked exactly once, in order from 0 to 4.
  EXPECT_EQ(keys.positions, (std::vector<uint32_t>{0, 1, 2, 3, 4}));

  std::vector<std::string> kept{"z", "y"};
  // With no callback, the order stays as given.
  sortItems(kept, nullptr, nullptr);
  EXPECT_EQ(kept, (std::vector<std::string>{"z", "y"}));
  std::vector<Header> empty;
  // sortItems takes Header items too. With no items the callback is never called, so the recorded
  // positions stay at five.
  sortItems(empty, keyOf, &keys);
  EXPECT_EQ(keys.positions.size(), 5u);
}

}  // namespace
}  // namespace ORNEL
