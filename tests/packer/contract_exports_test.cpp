/*
 * Tests the C exports that re-pack a stored resource with a caller's contract bytes. A packer is
 * loaded over a tree on disk and turns a resource name, or a stream of packed bytes, into a handle
 * that holds both the packed resource and its contract. removeResourceContract strips a contract
 * from packed bytes and returns a stream that can take a new one. Handles, streams and packers
 * each have their own free call. The tests cover handles outliving their packer, null, empty or
 * forged input giving null or false, and re-packing on several threads while the cache is aged and
 * the tree reloaded.
 */
#include "packer/contract_exports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/ref_ptr.h"
#include "packer/corekit_packer.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/packer_results.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corekit_test::ArchivePtr;
using corekit_test::asBytes;
using corekit_test::contractBytes;
using corekit_test::fileOptions;
using corekit_test::loadPacked;
using corekit_test::openArchive;
using corekit_test::patternBytes;
using corekit_test::readAll;
using corekit_test::readerOver;
using corekit_test::resourceBytes;
using corekit_test::ScopedCapture;
using corekit_test::sizeOf;
using corekit_test::store;
using corekit_test::storeCopy;
using corekit_test::TempDir;
using corekit_test::writeFile;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;

// The two entries under res/ are stored through the archive with packing options and the third is
// a plain copy; TellsEncryptedResourcesApart depends on that split.
const std::string kBlockFilesName = "res/blocks.bin";
const std::string kSingleFileName = "res/single.bin";
const std::string kCopyName = "plain.txt";

// Copies getSize bytes from getBuffer into a string, so the bytes can still be compared or written
// to a file after the stream is freed; the stream must not be null.
std::string streamBytes(CorekitStreamReader* stream) {
  return std::string(reinterpret_cast<const char*>(stream->getBuffer()), stream->getSize());
}

// A tree with a resource stored as block files, one stored as a single file
// and a plain copy, written through the archive as the resource packer does.
class ContractExportsTest : public ::testing::Test {
 protected:
  // A fatal ASSERT here only returns from SetUp, but gtest then skips the test body. The extra
  // true in the second fileOptions call is the only difference between the block-files and
  // single-file resources.
  void SetUp() override {
    mRoot = mTemp.file("tree");
    ArchivePtr builder = openArchive(mRoot);
    ASSERT_TRUE(builder);
    ASSERT_TRUE(store(builder.get(), kBlockFilesName, mBlockFilesContent, fileOptions(10, 3)));
    ASSERT_TRUE(
        store(builder.get(), kSingleFileName, mSingleFileContent, fileOptions(10, 3, true)));
    ASSERT_TRUE(storeCopy(builder.get(), kCopyName, "plain bytes"));
  }

  // Runs even when no test called packer(); NullAndEmptyArgumentsFail shows that
  // freeResourceContractPacker takes null.
  void TearDown() override { freeResourceContractPacker(mPacker); }

  // Loads the packer on first use and caches it in mPacker, so every call within one test shares
  // one packer and TearDown frees it once. EXPECT is used instead of ASSERT because ASSERT cannot
  // return a value.
  CorekitContractPacker* packer() {
    if (mPacker == nullptr) mPacker = loadResourceContractPacker(mRoot.c_str());
    EXPECT_NE(mPacker, nullptr);
    return mPacker;
  }

  // Re-packs the named entry with the contract's bytes and length. The caller owns the returned
  // handle and must release it with freeResourceContract.
  ResourceContract* withContract(const std::string& name, const std::string& contract) {
    return createResourceWithContract(packer(), name.c_str(), asBytes(contract), sizeOf(contract));
  }

  TempDir mTemp;
  std::string mRoot;
  CorekitContractPacker* mPacker = nullptr;
  // The two contents differ in length and pattern, so a handle that unpacked to the other resource
  // would fail the loadPacked comparisons.
  const std::string mBlockFilesContent = patternBytes(15000, 7);
  const std::string mSingleFileContent = patternBytes(6000, 8);
};

TEST_F(ContractExportsTest, HandleReadsBackTheContractItCarries) {
  // Sixteen bytes with a zero and the masking key's value among them.
  const std::string contract(
      "\x00\x3c\x01\xff"
      "0123456789ab",
      16);
  // Reads the size before the data in one pass and the data first in the other, so neither
  // accessor depends on the other having run.
  for (const bool sizeFirst : {false, true}) {
    SCOPED_TRACE(sizeFirst);
    ResourceContract* handle = withContract(kBlockFilesName, contract);
    ASSERT_NE(handle, nullptr);
    if (sizeFirst) {
      EXPECT_EQ(getResourceContractSize(handle), 16u);
    }
    const uint8_t* first = getResourceContractData(handle);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first), 16), contract);
    // The second call returns the same pointer, so the handle keeps one buffer rather than
    // rebuilding it on each call.
    EXPECT_EQ(getResourceContractData(handle), first);
    EXPECT_EQ(getResourceContractSize(handle), 16u);
    EXPECT_EQ(loadPacked(resourceBytes(handle)), mBlockFilesContent);
    freeResourceContract(handle);
  }
}

// Uses a packer of its own, not mPacker, so it can be freed partway through while TearDown frees
// the still-null mPacker.
TEST_F(ContractExportsTest, HandleOutlivesItsPacker) {
  CorekitContractPacker* own = loadResourceContractPacker(mRoot.c_str());
  ASSERT_NE(own, nullptr);
  ResourceContract* byName =
      createResourceWithContract(own, kSingleFileName.c_str(), asBytes("by name"), 7);
  ASSERT_NE(byName, nullptr);
  CorekitStreamReader* stripped = removeResourceContract(own, getResourceDataWithContract(byName),
                                                         getResourceSizeWithContract(byName));
  ASSERT_NE(stripped, nullptr);
  ResourceContract* byStream =
      createResourceWithContractFromStream(own, stripped, asBytes("by stream"), 9);
  ASSERT_NE(byStream, nullptr);
  // The stream is freed before byStream is read, so byStream must keep its bytes independently of
  // the stream it came from.
  freeResourceStream(stripped);

  // The contracts are first read after the packer has gone.
  freeResourceContractPacker(own);
  EXPECT_EQ(contractBytes(byName), "by name");
  EXPECT_EQ(contractBytes(byStream), "by stream");
  EXPECT_EQ(loadPacked(resourceBytes(byName)), mSingleFileContent);
  EXPECT_EQ(loadPacked(resourceBytes(byStream)), mSingleFileContent);
  freeResourceContract(byName);
  freeResourceContract(byStream);
}

TEST_F(ContractExportsTest, RepackingTwiceGivesDifferentBytesOfTheSameResource) {
  for (const std::string& name : {kBlockFilesName, kSingleFileName}) {
    SCOPED_TRACE(name);
    ResourceContract* first = withContract(name, "same contract");
    ResourceContract* second = withContract(name, "same contract");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string a = resourceBytes(first);
    const std::string b = resourceBytes(second);
    // The same resource and the same contract give different packed bytes on each call, yet both
    // unpack to the stored content and keep the contract.
    EXPECT_NE(a, b);
    const std::string& content = name == kBlockFilesName ? mBlockFilesContent : mSingleFileContent;
    EXPECT_EQ(loadPacked(a), content);
    EXPECT_EQ(loadPacked(b), content);
    EXPECT_EQ(contractBytes(first), "same contract");
    EXPECT_EQ(contractBytes(second), "same contract");
    freeResourceContract(first);
    freeResourceContract(second);
  }
}

TEST_F(ContractExportsTest, StrippedBytesTakeANewContractAndKeepOnlyIt) {
  ResourceContract* withA = withContract(kBlockFilesName, "contract A");
  ASSERT_NE(withA, nullptr);
  CorekitStreamReader* stripped = removeResourceContract(
      packer(), getResourceDataWithContract(withA), getResourceSizeWithContract(withA));
  ASSERT_NE(stripped, nullptr);
  const std::string strippedBytes = streamBytes(stripped);
  EXPECT_EQ(loadPacked(strippedBytes), mBlockFilesContent);

  // The same stream handed over twice works twice.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ResourceContract* withB =
        createResourceWithContractFromStream(packer(), stripped, asBytes("contract B"), 10);
    ASSERT_NE(withB, nullptr);
    EXPECT_EQ(contractBytes(withB), "contract B");
    EXPECT_EQ(loadPacked(resourceBytes(withB)), mBlockFilesContent);
    // Stripping the new contract gives back exactly the blocks without any
    // contract: no block of A is left behind.
    CorekitStreamReader* again = removeResourceContract(
        packer(), getResourceDataWithContract(withB), getResourceSizeWithContract(withB));
    ASSERT_NE(again, nullptr);
    // The size must equal the first strip's output: if any bytes from contract A survived into
    // withB, the size would be larger.
    EXPECT_EQ(again->getSize(), strippedBytes.size());
    const std::string file = mTemp.file("again.bin");
    writeFile(file, streamBytes(again));
    // readContractFromFile returns an empty RefPtr when the file carries no contract.
    EXPECT_FALSE(readContractFromFile(file.c_str()));
    freeResourceStream(again);
    freeResourceContract(withB);
  }
  freeResourceStream(stripped);
  freeResourceContract(withA);
}

TEST_F(ContractExportsTest, APackerWithoutATreeServesNothing) {
  // A packer made without a root has no tree, so the by-name and strip calls below must refuse
  // even bytes that mPacker produced. updateContractPacker on it must simply return.
  CorekitContractPacker* bare = createResourceContractPacker();
  ASSERT_NE(bare, nullptr);
  ResourceContract* packed = withContract(kBlockFilesName, "contract");
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(createResourceWithContract(bare, kBlockFilesName.c_str(), asBytes("c"), 1), nullptr);
  EXPECT_FALSE(isEncryptedResource(bare, kBlockFilesName.c_str()));
  EXPECT_EQ(removeResourceContract(bare, getResourceDataWithContract(packed),
                                   getResourceSizeWithContract(packed)),
            nullptr);
  updateContractPacker(bare, 1000);
  freeResourceContractPacker(bare);
  freeResourceContract(packed);
}

TEST_F(ContractExportsTest, TellsEncryptedResourcesApart) {
  EXPECT_TRUE(isEncryptedResource(packer(), kBlockFilesName.c_str()));
  EXPECT_TRUE(isEncryptedResource(packer(), kSingleFileName.c_str()));
  // A plain copy, a directory, a missing entry, an empty name and "." all count as not encrypted.
  for (const char* name : {kCopyName.c_str(), "res", "missing.bin", "", "."}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isEncryptedResource(packer(), name));
  }
}

TEST_F(ContractExportsTest, LoadingAMissingRootMakesAnEmptyTree) {
  const std::string root = mTemp.file("new/root");
  // A root that does not exist is created as a directory, and the packer then holds an empty tree.
  CorekitContractPacker* fresh = loadResourceContractPacker(root.c_str());
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_FALSE(isEncryptedResource(fresh, kBlockFilesName.c_str()));
  EXPECT_FALSE(isEncryptedResource(fresh, "anything"));
  EXPECT_EQ(createResourceWithContract(fresh, kBlockFilesName.c_str(), asBytes("c"), 1), nullptr);
  freeResourceContractPacker(fresh);
}

TEST_F(ContractExportsTest, RefusesTreesThatDoNotLoad) {
  ScopedCapture capture;
  const std::string damaged = mTemp.file("damaged");
  writeFile(damaged + "/manifest.json", "not an enciphered manifest");
  writeFile(mTemp.file("file"), "x");
  // Covers two failure cases: a manifest that does not decode, and a root whose parent path is a
  // regular file, so no directory can be made there. Both must return null and log an error.
  for (const std::string& root : {damaged, mTemp.file("file/below")}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(loadResourceContractPacker(root.c_str()), nullptr);
  }
  EXPECT_FALSE(capture.logger().errors().empty());
}

// Streams forged to pass the stream-wide checks (a data block also flagged as
// a contract; a fake block whose header lies past its own end) are refused
// before anything is stripped or served again.
TEST_F(ContractExportsTest, ForgedStreamsAreNeitherStrippedNorServed) {
  const std::string contract = "licence=DEMO-0002;user=bob";
  // Each forged stream is tried through both paths, raw bytes and an IStreamReader. Its own
  // capture scope shows that each of them logged an error.
  for (const corekit_test::ForgedStream& forged : corekit_test::forgedStreams()) {
    SCOPED_TRACE(forged.name);
    const std::string& bytes = forged.bytes;
    ScopedCapture capture;
    EXPECT_EQ(removeResourceContract(packer(), asBytes(bytes), sizeOf(bytes)), nullptr);
    RefPtr<IStreamReader> stream = readerOver(bytes);
    EXPECT_EQ(createResourceWithContractFromStream(packer(), stream.get(), asBytes(contract),
                                                   sizeOf(contract)),
              nullptr);
    EXPECT_FALSE(capture.logger().errors().empty());
  }
}

// An empty root gives a packer without a tree whose stream services work.
TEST_F(ContractExportsTest, EmptyRootServesStreamsWithoutATree) {
  ResourceContract* handle = withContract(kBlockFilesName, "contract A");
  ASSERT_NE(handle, nullptr);
  const std::string packed = resourceBytes(handle);
  freeResourceContract(handle);

  // The empty root is resolved while the working directory is a fresh empty folder, so the final
  // is_empty check proves that nothing was written to disk, not even by updateContractPacker.
  fs::create_directories(mTemp.file("cwd"));
  corekit_test::ScopedWorkingDirectory cwd(mTemp.file("cwd"));
  ScopedCapture capture;
  CorekitContractPacker* memory = loadResourceContractPacker("");
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(isEncryptedResource(memory, kBlockFilesName.c_str()));
  const uint8_t byte = 1;
  EXPECT_EQ(createResourceWithContract(memory, kBlockFilesName.c_str(), &byte, 1), nullptr);

  CorekitStreamReader* stripped =
      removeResourceContract(memory, asBytes(packed), static_cast<uint32_t>(packed.size()));
  ASSERT_NE(stripped, nullptr);
  ResourceContract* served = createResourceWithContractFromStream(
      memory, stripped, asBytes(std::string("contract B")), 10);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(contractBytes(served), "contract B");
  EXPECT_EQ(loadPacked(resourceBytes(served)), mBlockFilesContent);
  freeResourceContract(served);
  freeResourceStream(stripped);
  updateContractPacker(memory, 1000);
  freeResourceContractPacker(memory);
  EXPECT_TRUE(fs::is_empty(mTemp.file("cwd")));
}

TEST_F(ContractExportsTest, ReadsTheContractOfAPackedFile) {
  ResourceContract* handle = withContract(kSingleFileName, "file contract");
  ASSERT_NE(handle, nullptr);
  const std::string file = mTemp.file("packed.bin");
  writeFile(file, resourceBytes(handle));
  // The RefPtr is empty when the file cannot be read or carries no contract, so ASSERT_TRUE guards
  // readAll.
  RefPtr<IStreamReader> contract = readContractFromFile(file.c_str());
  ASSERT_TRUE(contract);
  EXPECT_EQ(readAll(contract.get()), "file contract");

  ScopedCapture capture;
  writeFile(mTemp.file("plain.bin"), "plain text");
  EXPECT_FALSE(readContractFromFile(mTemp.file("plain.bin").c_str()));
  EXPECT_FALSE(readContractFromFile(mTemp.file("missing.bin").c_str()));
  EXPECT_FALSE(readContractFromFile(""));
  EXPECT_FALSE(readContractFromFile(nullptr));
  freeResourceContract(handle);
}

TEST_F(ContractExportsTest, NullAndEmptyArgumentsFail) {
  ResourceContract* handle = withContract(kBlockFilesName, "contract");
  ASSERT_NE(handle, nullptr);
  const uint8_t* data = getResourceDataWithContract(handle);
  const uint32_t length = getResourceSizeWithContract(handle);
  CorekitStreamReader* stream = removeResourceContract(packer(), data, length);
  ASSERT_NE(stream, nullptr);
  CorekitContractPacker* p = packer();
  const char* name = kBlockFilesName.c_str();
  const uint8_t c = 1;

  // Keeps the refusal messages from the calls below in the capture instead of the test output.
  ScopedCapture capture;
  EXPECT_EQ(loadResourceContractPacker(nullptr), nullptr);
  updateContractPacker(nullptr, 100);
  freeResourceContractPacker(nullptr);

  EXPECT_FALSE(isEncryptedResource(nullptr, name));
  EXPECT_FALSE(isEncryptedResource(p, nullptr));
  EXPECT_FALSE(isEncryptedResource(p, ""));

  EXPECT_EQ(removeResourceContract(nullptr, data, length), nullptr);
  EXPECT_EQ(removeResourceContract(p, nullptr, length), nullptr);
  // A length of zero is refused even with a valid data pointer.
  EXPECT_EQ(removeResourceContract(p, data, 0), nullptr);
  freeResourceStream(nullptr);

  EXPECT_EQ(createResourceWithContract(nullptr, name, &c, 1), nullptr);
  EXPECT_EQ(createResourceWithContract(p, nullptr, &c, 1), nullptr);
  EXPECT_EQ(createResourceWithContract(p, "", &c, 1), nullptr);
  EXPECT_EQ(createResourceWithContract(p, name, nullptr, 1), nullptr);
  EXPECT_EQ(createResourceWithContract(p, name, &c, 0), nullptr);

  EXPECT_EQ(createResourceWithContractFromStream(nullptr, stream, &c, 1), nullptr);
  EXPECT_EQ(createResourceWithContractFromStream(p, nullptr, &c, 1), nullptr);
  EXPECT_EQ(createResourceWithContractFromStream(p, stream, nullptr, 1), nullptr);
  EXPECT_EQ(createResourceWithContractFromStream(p, stream, &c, 0), nullptr);

  EXPECT_EQ(getResourceDataWithContract(nullptr), nullptr);
  EXPECT_EQ(getResourceSizeWithContract(nullptr), 0u);
  EXPECT_EQ(getResourceContractData(nullptr), nullptr);
  EXPECT_EQ(getResourceContractSize(nullptr), 0u);
  freeResourceContract(nullptr);

  // Bytes that are no packed resource.
  const std::string text = "not a packed resource";
  EXPECT_EQ(removeResourceContract(p, asBytes(text), sizeOf(text)), nullptr);

  // The refusals above left the stream usable.
  ResourceContract* again = createResourceWithContractFromStream(p, stream, &c, 1);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(getResourceContractSize(again), 1u);
  freeResourceContract(again);
  freeResourceStream(stream);
  freeResourceContract(handle);
}

// Re-packs on several threads while another thread ages the cache and
// replaces the tree: every handle carries its own contract and resource.
TEST_F(ContractExportsTest, RepacksRunBesideUpdatesAndReloads) {
  ScopedCapture capture;  // keeps the many debug lines off the output
  CorekitContractPacker* shared = packer();
  ResourceContract* seed = withContract(kBlockFilesName, "seed");
  ASSERT_NE(seed, nullptr);
  const std::string seedBytes = resourceBytes(seed);
  freeResourceContract(seed);

  constexpr int kThreads = 4;
  constexpr int kRounds = 16;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};

  // Until done is set, this thread ages the cache with a large value, reloads the tree into the
  // shared packer and checks that the single-file entry is still encrypted after each reload.
  std::thread keeper([&] {
    while (!done.load()) {
      updateContractPacker(shared, 130000);
      if (!shared->loadArchive(mRoot)) failures.fetch_add(1);
      if (!isEncryptedResource(shared, kSingleFileName.c_str())) failures.fetch_add(1);
      std::this_thread::yield();
    }
  });

  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Each worker wraps seedBytes in its own reader, so the stream path never shares a reader
      // between threads.
      RefPtr<IStreamReader> own = readerOver(seedBytes);
      for (int round = 0; round < kRounds; ++round) {
        const std::string contract =
            "thread " + std::to_string(t) + " round " + std::to_string(round);
        // Even rounds re-pack by name and odd rounds from the stream. Even threads use the
        // block-files entry and odd threads the single-file entry.
        const bool byName = (round % 2) == 0;
        const std::string& name = t % 2 == 0 ? kBlockFilesName : kSingleFileName;
        ResourceContract* handle =
            byName ? createResourceWithContract(shared, name.c_str(), asBytes(contract),
                                                sizeOf(contract))
                   : createResourceWithContractFromStream(shared, own.get(), asBytes(contract),
                                                          sizeOf(contract));
        if (handle == nullptr || contractBytes(handle) != contract) {
          failures.fetch_add(1);
        } else {
          // The stream path always re-packs seedBytes, which came from the block-files resource.
          // Only the by-name path of an odd thread expects the single-file content.
          const std::string& expected =
              byName && name == kSingleFileName ? mSingleFileContent : mBlockFilesContent;
          if (loadPacked(resourceBytes(handle)) != expected) failures.fetch_add(1);
        }
        // Called even when handle is null, which freeResourceContract accepts.
        freeResourceContract(handle);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // done is set only after every worker has joined, so the keeper runs updates and reloads for the
  // whole time the workers are re-packing.
  done.store(true);
  keeper.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
