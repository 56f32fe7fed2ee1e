/*
 * Tests for ResourceContractPacker, which loads an encrypted resource tree. It re-packs a
 * resource, named in the tree or given as a packed stream, with a new contract block appended,
 * strips that block, and reads the contract back. The fixture builds one tree per test. It holds a
 * block-files resource, a single-file resource and a plain copy, and each test loads its own
 * packer over it with loadedPacker. Packed output is decoded by a separate memory-only archive, so
 * the content checks do not rest on the packer under test. Logs are captured to show which
 * refusals come from the archive and which are silent.
 */
#include "packer/resource_contract_packer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "framework/ref_ptr.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/objects.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corekit_test::adopt;
using corekit_test::ArchivePtr;
using corekit_test::bytesOf;
using corekit_test::fileOptions;
using corekit_test::kNull;
using corekit_test::openArchive;
using corekit_test::patternBytes;
using corekit_test::readAll;
using corekit_test::readerOver;
using corekit_test::ScopedCapture;
using corekit_test::store;
using corekit_test::storeCopy;
using corekit_test::TempDir;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;

const std::string kStoredContract = "stored contract A";
const std::string kBlockFilesName = "res/blocks.bin";
const std::string kSingleFileName = "res/single.bin";
const std::string kCopyName = "plain.txt";
// Every packed resource here holds exactly this many data and fake blocks: with 16, indexes 0 to
// 15 are data or fake and the contract block, when present, is index 16.
const uint32_t kMaxBlocks = 16;
// Passed to fileOptions with kMaxBlocks when storing; no test checks this count directly.
const uint32_t kMaxFakeBlocks = 4;

// The contract packer writes no log line of its own: every refusal is the
// archive's.
bool loggedOnlyByTheArchive(ScopedCapture& capture) {
  // These are the packer's own failure messages; finding any one of them in the capture means the
  // packer logged, so the check fails on the first hit.
  for (const char* own : {"Repack resource failed", "Remove resource contract failed",
                          "Load archive failed", "Get contract failed"}) {
    if (capture.logger().contains(own)) return false;
  }
  return true;
}

// A memory-only archive with the resource key, to read packed bytes back.
ArchivePtr readingArchive() {
  // Each call opens a new archive, and callers hold it only for one read.
  return openArchive(std::string());
}

std::string contentOf(IStreamReader* packed) {
  // Decodes through a fresh reading archive rather than the packer, so the result is the same
  // whatever tree the packer has loaded.
  RefPtr<IStreamReader> plain = readingArchive()->loadResourceFromStream(packed);
  return bytesOf(plain.get());
}

std::string contractOf(ResourceContractPacker& packer, IStreamReader* packed) {
  // A stream that carries no contract gives bytes equal to kNull, as the stripping tests assert.
  RefPtr<IStreamReader> contract = packer.getContract(packed);
  return bytesOf(contract.get());
}

// A memory stream's whole buffer, wherever its position is.
std::string bufferOf(IStreamReader* stream) {
  // Goes through getBuffer instead of reading, so the stream's offset is left untouched and whole
  // outputs can be compared byte for byte.
  return std::string(reinterpret_cast<const char*>(stream->getBuffer()), stream->getSize());
}

// The block indexes of a packed stream in stream order.
std::vector<uint32_t> blockIndexes(IStreamReader* packed) {
  RefPtr<IEncryptedFileArchive> archive = readingArchive();
  std::vector<uint32_t> indexes;
  // Saved so the walk can restore it, letting later contentOf and contractOf calls read the same
  // stream from the start of its packed data.
  const uint32_t start = packed->getOffset();
  while (!packed->reachEnd()) {
    const uint32_t size = archive->getBlockSize(packed);
    // A zero size ends the walk; without this break a seek by zero would repeat the same block
    // forever.
    if (size == 0) break;
    indexes.push_back(archive->getBlockIndex(packed));
    // Moves past the block by its reported size, so the next getBlockSize reads the following
    // block.
    packed->seek(static_cast<long>(size), ORNEL::Current);
  }
  packed->seek(static_cast<long>(start), ORNEL::Begin);
  return indexes;
}

// A tree with one resource stored as block files, one as a single file (both
// carrying kStoredContract) and one plain copy.
class ContractPackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tree lives inside the temporary directory, so it goes away with the fixture.
    mRoot = mTemp.file("tree");
    ArchivePtr builder = openArchive(mRoot, kStoredContract);
    ASSERT_TRUE(builder);
    ASSERT_TRUE(store(builder.get(), kBlockFilesName, mBlockFilesContent,
                      fileOptions(kMaxBlocks, kMaxFakeBlocks)));
    // The trailing true is the only difference from the call above.
    ASSERT_TRUE(store(builder.get(), kSingleFileName, mSingleFileContent,
                      fileOptions(kMaxBlocks, kMaxFakeBlocks, true)));
    // Stored unencrypted, so it serves as a name that is not an encrypted resource.
    ASSERT_TRUE(storeCopy(builder.get(), kCopyName, "plain bytes"));
  }

  RefPtr<ResourceContractPacker> loadedPacker() {
    RefPtr<ResourceContractPacker> packer = adopt(new ResourceContractPacker);
    // EXPECT rather than ASSERT, since gtest's ASSERT only works in void functions; a failed load
    // still returns the packer, and the test fails later.
    EXPECT_TRUE(packer->loadArchive(mRoot));
    return packer;
  }

  RefPtr<IStreamReader> repack(ResourceContractPacker& packer, const std::string& name,
                               const std::string& contract) {
    // The contract goes in as raw bytes bounded by the string's size, with no terminator:
    // "contract B" is passed with length 10.
    return packer.repackResource(name, reinterpret_cast<const uint8_t*>(contract.data()),
                                 static_cast<uint32_t>(contract.size()));
  }

  RefPtr<IStreamReader> repack(ResourceContractPacker& packer, IStreamReader* packed,
                               const std::string& contract) {
    return packer.repackResource(packed, reinterpret_cast<const uint8_t*>(contract.data()),
                                 static_cast<uint32_t>(contract.size()));
  }

  TempDir mTemp;
  std::string mRoot;
  // The two contents use different sizes and arguments, so a mix-up between the two resources
  // shows as a content mismatch.
  const std::string mBlockFilesContent = patternBytes(20000, 1);
  const std::string mSingleFileContent = patternBytes(9000, 2);
};

TEST_F(ContractPackerTest, RepacksByNameIntoFreshBytesWithTheNewContract) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  const struct {
    std::string name;
    std::string content;
  } cases[] = {{kBlockFilesName, mBlockFilesContent}, {kSingleFileName, mSingleFileContent}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<IStreamReader> first = repack(*packer, c.name, "contract B");
    RefPtr<IStreamReader> second = repack(*packer, c.name, "contract B");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    // Two re-packs of the same resource with the same contract must differ, so each call has to
    // add its own randomness.
    EXPECT_NE(bufferOf(first.get()), bufferOf(second.get()));
    for (IStreamReader* packed : {first.get(), second.get()}) {
      EXPECT_EQ(contentOf(packed), c.content);
      EXPECT_EQ(contractOf(*packer, packed), "contract B");
      // Data and fake blocks, then the one contract block.
      const std::vector<uint32_t> indexes = blockIndexes(packed);
      // With kMaxBlocks of 16 this expects 17 blocks, the last carrying index 16.
      ASSERT_EQ(indexes.size(), kMaxBlocks + 1);
      EXPECT_EQ(indexes.back(), kMaxBlocks);
    }
  }
}

TEST_F(ContractPackerTest, ShufflesTheBlocksOfABlockFilesResource) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  RefPtr<IStreamReader> first = repack(*packer, kBlockFilesName, "c");
  RefPtr<IStreamReader> second = repack(*packer, kBlockFilesName, "c");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  const std::vector<uint32_t> a = blockIndexes(first.get());
  const std::vector<uint32_t> b = blockIndexes(second.get());
  // 16 blocks: the same order twice has a chance of one in 16!.
  EXPECT_NE(a, b);
  // Equal multisets mean only the order changed: no block was lost or duplicated between the two
  // re-packs.
  EXPECT_EQ(std::multiset<uint32_t>(a.begin(), a.end()),
            std::multiset<uint32_t>(b.begin(), b.end()));
  // Every position gets a fresh key, whatever the context.
  std::set<uint32_t> keys;
  // If all eight draws were equal the set would hold one key and the check below would fail.
  for (uint32_t i = 0; i < 8; ++i) keys.insert(ResourceContractPacker::randomBlockOrder(0, this));
  EXPECT_GT(keys.size(), 1u);
}

TEST_F(ContractPackerTest, StripsAndReplacesContracts) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  RefPtr<IStreamReader> withA = repack(*packer, kBlockFilesName, "contract A");
  ASSERT_TRUE(withA);

  // Stripping drops only the contract block, so 16 blocks remain and the content still decodes.
  RefPtr<IStreamReader> stripped = packer->removeResourceContract(withA.get());
  ASSERT_TRUE(stripped);
  EXPECT_EQ(contractOf(*packer, stripped.get()), kNull);
  EXPECT_EQ(contentOf(stripped.get()), mBlockFilesContent);
  EXPECT_EQ(blockIndexes(stripped.get()).size(), kMaxBlocks);

  // From the stripped stream, and straight from the one carrying A: only the
  // new contract remains.
  for (IStreamReader* source : {stripped.get(), withA.get()}) {
    RefPtr<IStreamReader> withB = repack(*packer, source, "contract B");
    ASSERT_TRUE(withB);
    EXPECT_EQ(contractOf(*packer, withB.get()), "contract B");
    EXPECT_EQ(contentOf(withB.get()), mBlockFilesContent);
    // Re-packing the stream that already carries A gives 17 blocks, not 18: the old contract is
    // replaced rather than stacked.
    EXPECT_EQ(blockIndexes(withB.get()).size(), kMaxBlocks + 1);
    RefPtr<IStreamReader> again = packer->removeResourceContract(withB.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(contractOf(*packer, again.get()), kNull);
  }
}

TEST_F(ContractPackerTest, LeavesAStreamWhereItWasSoItCanBeUsedAgain) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  RefPtr<IStreamReader> packed = repack(*packer, kSingleFileName, "contract A");
  ASSERT_TRUE(packed);
  // The same packed bytes behind a prefix, read from the middle of a stream.
  const std::string prefix = "prefix";
  // A stream holding the six-byte prefix followed by the packed bytes.
  RefPtr<IStreamReader> source = readerOver(prefix + bufferOf(packed.get()));
  // Position six is the first packed byte; both calls below must return the stream to it.
  source->seek(static_cast<long>(prefix.size()), ORNEL::Begin);
  // Two rounds show that a restored offset lets the same source be used again after both a re-pack
  // and a removal.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    RefPtr<IStreamReader> repacked = repack(*packer, source.get(), "contract B");
    ASSERT_TRUE(repacked);
    EXPECT_EQ(contractOf(*packer, repacked.get()), "contract B");
    EXPECT_EQ(source->getOffset(), prefix.size());
    RefPtr<IStreamReader> stripped = packer->removeResourceContract(source.get());
    ASSERT_TRUE(stripped);
    EXPECT_EQ(contentOf(stripped.get()), mSingleFileContent);
    EXPECT_EQ(source->getOffset(), prefix.size());
  }
}

TEST_F(ContractPackerTest, RefusesStreamsThatAreNotWholePackedResources) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  RefPtr<IStreamReader> packed = repack(*packer, kBlockFilesName, "contract A");
  RefPtr<IStreamReader> stripped = packer->removeResourceContract(packed.get());
  ASSERT_TRUE(packed);
  ASSERT_TRUE(stripped);
  // The stripped stream is the packed one without its last block, the contract.
  const std::string all = bufferOf(packed.get());
  const std::string contractBlock = all.substr(stripped->getSize());

  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain text", "this is not a packed resource at all"},
      {"trailing bytes", all + "trailing"},
      {"a cut resource block", bufferOf(stripped.get()).substr(0, stripped->getSize() - 5)},
      {"only a contract block", contractBlock},
      {"only contract blocks", contractBlock + contractBlock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedCapture capture;
    RefPtr<IStreamReader> source = readerOver(c.bytes);
    EXPECT_FALSE(repack(*packer, source.get(), "contract B"));
    EXPECT_FALSE(packer->removeResourceContract(source.get()));
    EXPECT_FALSE(capture.logger().errors().empty());
    EXPECT_TRUE(loggedOnlyByTheArchive(capture)) << capture.logger().errorText();
    // A refused stream is still returned to where it started.
    EXPECT_EQ(source->getOffset(), 0u);
  }
}

TEST_F(ContractPackerTest, RefusesMissingContractsAndNamesOfNoResource) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  RefPtr<IStreamReader> packed = repack(*packer, kBlockFilesName, "contract A");
  ASSERT_TRUE(packed);
  {
    // A contract is required, and its absence is refused before the archive
    // is asked: nothing is logged.
    ScopedCapture capture;
    const uint8_t byte = 1;
    // A null contract with a nonzero length and a non-null contract with length zero are both
    // treated as missing.
    EXPECT_FALSE(packer->repackResource(kBlockFilesName, nullptr, 4));
    EXPECT_FALSE(packer->repackResource(kBlockFilesName, &byte, 0));
    EXPECT_FALSE(packer->repackResource(packed.get(), nullptr, 4));
    EXPECT_FALSE(packer->repackResource(packed.get(), &byte, 0));
    EXPECT_FALSE(packer->repackResource(static_cast<IStreamReader*>(nullptr), &byte, 1));
    EXPECT_FALSE(packer->removeResourceContract(nullptr));
    EXPECT_FALSE(packer->getContract(static_cast<IStreamReader*>(nullptr)));
    EXPECT_TRUE(capture.logger().errors().empty());
  }
  // Names that are no resource of the tree, the root itself included.
  for (const std::string& name :
       std::vector<std::string>{"", ".", "res/..", "res", "missing.bin", kCopyName}) {
    SCOPED_TRACE(name);
    ScopedCapture capture;
    EXPECT_FALSE(repack(*packer, name, "contract B"));
    EXPECT_FALSE(capture.logger().errors().empty());
    EXPECT_TRUE(loggedOnlyByTheArchive(capture)) << capture.logger().errorText();
  }
}

TEST_F(ContractPackerTest, WithoutATreeEveryServiceAnswersNull) {
  RefPtr<ResourceContractPacker> loaded = loadedPacker();
  RefPtr<IStreamReader> packed = repack(*loaded, kBlockFilesName, "contract A");
  ASSERT_TRUE(packed);
  const std::string file = mTemp.file("packed.bin");
  corekit_test::writeFile(file, bufferOf(packed.get()));

  RefPtr<ResourceContractPacker> fresh = adopt(new ResourceContractPacker);
  // Loaded first and then made to fail a reload, to show that a failed load leaves no tree behind.
  RefPtr<ResourceContractPacker> failed = loadedPacker();
  // A root below a regular file cannot be made.
  corekit_test::writeFile(mTemp.file("file"), "x");
  {
    ScopedCapture capture;
    // Nothing can be created under a regular file, so this load must fail.
    EXPECT_FALSE(failed->loadArchive(mTemp.file("file/tree")));
    EXPECT_FALSE(capture.logger().errors().empty());
    EXPECT_TRUE(loggedOnlyByTheArchive(capture)) << capture.logger().errorText();
  }

  for (ResourceContractPacker* packer : {fresh.get(), failed.get()}) {
    ScopedCapture capture;
    // Both the never-loaded and the failed packer answer null and log nothing.
    EXPECT_FALSE(packer->getArchive());
    EXPECT_FALSE(repack(*packer, kBlockFilesName, "contract B"));
    EXPECT_FALSE(repack(*packer, packed.get(), "contract B"));
    EXPECT_FALSE(packer->getContract(packed.get()));
    EXPECT_FALSE(packer->getContract(file));
    EXPECT_FALSE(packer->removeResourceContract(packed.get()));
    // Must be a silent no-op when there is no archive.
    packer->update(1000);
    EXPECT_TRUE(capture.logger().errors().empty());
  }
  // Loading again brings the services back.
  ASSERT_TRUE(failed->loadArchive(mRoot));
  EXPECT_EQ(contractOf(*failed, packed.get()), "contract A");
}

// An empty root loads a memory-only archive: no tree, so no name is a
// resource, but every service on streams works.
TEST_F(ContractPackerTest, EmptyRootServesStreamsWithoutATree) {
  RefPtr<ResourceContractPacker> loaded = loadedPacker();
  RefPtr<IStreamReader> packed = repack(*loaded, kBlockFilesName, "contract A");
  ASSERT_TRUE(packed);

  fs::create_directories(mTemp.file("cwd"));
  // The working directory becomes an empty folder, so the final check can show that a memory-only
  // packer writes nothing there.
  corekit_test::ScopedWorkingDirectory cwd(mTemp.file("cwd"));
  RefPtr<ResourceContractPacker> packer = adopt(new ResourceContractPacker);
  ScopedCapture capture;
  ASSERT_TRUE(packer->loadArchive(""));
  ASSERT_TRUE(packer->getArchive());
  EXPECT_FALSE(packer->getArchive()->isEncryptedResource(kBlockFilesName));
  EXPECT_FALSE(repack(*packer, kBlockFilesName, "contract B"));
  // This refusal message comes from the archive, not from the packer.
  EXPECT_TRUE(capture.logger().contains("Get block files failed, due to root archive is empty"));

  // The stream services work with no tree: reading, stripping and re-packing the stream packed by
  // the other packer.
  EXPECT_EQ(contractOf(*packer, packed.get()), "contract A");
  RefPtr<IStreamReader> stripped = packer->removeResourceContract(packed.get());
  ASSERT_TRUE(stripped);
  EXPECT_EQ(contractOf(*packer, stripped.get()), kNull);
  RefPtr<IStreamReader> repacked = repack(*packer, stripped.get(), "contract B");
  ASSERT_TRUE(repacked);
  EXPECT_EQ(contractOf(*packer, repacked.get()), "contract B");
  EXPECT_EQ(contentOf(repacked.get()), mBlockFilesContent);
  packer->update(1000);
  EXPECT_TRUE(fs::is_empty(mTemp.file("cwd")));
}

TEST_F(ContractPackerTest, ReadsTheContractOfAPackedFile) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  RefPtr<IStreamReader> packed = repack(*packer, kSingleFileName, "contract in a file");
  ASSERT_TRUE(packed);
  const std::string file = mTemp.file("packed.bin");
  corekit_test::writeFile(file, bufferOf(packed.get()));

  // Reads the packed file from disk and returns only its contract bytes.
  RefPtr<IStreamReader> contract = packer->getContract(file);
  ASSERT_TRUE(contract);
  EXPECT_EQ(readAll(contract.get()), "contract in a file");
  // A missing file and an empty path both give null.
  EXPECT_FALSE(packer->getContract(mTemp.file("missing.bin")));
  EXPECT_FALSE(packer->getContract(std::string()));
}

TEST_F(ContractPackerTest, UpdateAgesTheCacheThatRepacksByNameReadFrom) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  // The first re-pack by name reads the block files from disk and fills the cache.
  ASSERT_TRUE(repack(*packer, kBlockFilesName, "c"));
  // The block files are gone from the disk; their cached copies serve the
  // next re-pack until update ages them out.
  fs::remove_all(fs::path(mRoot) / kBlockFilesName);
  packer->update(60000);
  // After an update of 60000 the cached copies still serve, even though the files are gone.
  EXPECT_TRUE(repack(*packer, kBlockFilesName, "c"));
  // A further update of 130000 ages them out, so the re-pack below must go back to the disk and
  // fail.
  packer->update(130000);
  // Collects the error logged by the expected failure.
  ScopedCapture capture;
  EXPECT_FALSE(repack(*packer, kBlockFilesName, "c"));
}

TEST_F(ContractPackerTest, KeepsAReplacedTreeAliveForItsUsers) {
  RefPtr<ResourceContractPacker> packer = loadedPacker();
  // Holding this reference across the reload keeps the first archive usable.
  RefPtr<IEncryptedFileArchive> first = packer->getArchive();
  ASSERT_TRUE(first);
  ASSERT_TRUE(packer->loadArchive(mRoot));
  RefPtr<IEncryptedFileArchive> second = packer->getArchive();
  ASSERT_TRUE(second);
  // A reload builds a new archive object instead of refreshing the old one.
  EXPECT_NE(first.get(), second.get());
  // The replaced archive still answers for the tree it loaded.
  EXPECT_TRUE(first->isEncryptedResource(kBlockFilesName));
  EXPECT_TRUE(second->isEncryptedResource(kSingleFileName));
  // The plain copy is not reported as an encrypted resource.
  EXPECT_FALSE(second->isEncryptedResource(kCopyName));
}

}  // namespace
