#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "archives/block_plans.h"
#include "archives/encrypted_file_archive.h"
#include "archives/stored_items.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/mem_stream_reader.h"
#include "framework/ref_ptr.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/file_faults.h"
#include "support/manifests.h"
#include "support/platform_skips.h"
#include "support/streams.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

// The gated stores wait on each other: a store that never reaches its gate
// ends the program with the test's name instead of holding the suite.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(120));

namespace fs = std::filesystem;
using corekit_test::decodeBlock;
using corekit_test::decodeBlocks;
using corekit_test::DecodedBlock;
using corekit_test::exists;
using corekit_test::fileOptions;
using corekit_test::impl;
using corekit_test::loadByName;
using corekit_test::openArchive;
using corekit_test::patternBytes;
using corekit_test::rc4;
using corekit_test::readAll;
using corekit_test::readerOver;
using corekit_test::readFile;
using corekit_test::readManifestText;
using corekit_test::readTreeManifest;
using corekit_test::ScopedCapture;
using corekit_test::store;
using corekit_test::TempDir;
using corekit_test::toHex;
using corekit_test::writeFile;

using ItemData = IManifest::ItemData;
using FileOptions = IEncryptedFileArchive::FileOptions;

// ---- Decoding, straight from the bytes with OpenSSL ----------------------

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return toHex(std::string(reinterpret_cast<char*>(digest), length));
}

// The content of data blocks placed by header index.
std::string contentByIndex(const std::vector<DecodedBlock>& blocks, uint32_t flags = 1) {
  std::map<uint32_t, std::string> parts;
  for (const DecodedBlock& block : blocks) {
    if (!block.fake() && block.header.flags == flags) parts[block.header.index] = block.content;
  }
  std::string content;
  uint32_t expected = 0;
  for (const auto& part : parts) {
    // Data blocks carry 0, 1, ...; the external data block follows them all.
    if (flags == 1) {
      EXPECT_EQ(part.first, expected++);
    }
    content += part.second;
  }
  return content;
}

// ---- Fixture --------------------------------------------------------------

class PackingTest : public ::testing::Test {
 protected:
  void SetUp() override { Math::setRandomSeed(20260412); }

  // The items the tree's manifest file lists for name.
  static std::vector<ItemData> items(IEncryptedFileArchive* archive, const std::string& name) {
    return getResourceItems(readTreeManifest(impl(archive)->getRoot()).get(), name);
  }

  // What a reader of the stored tree gets back: block files taken in the
  // manifest's order (fakes skipped), a single file walked and placed by
  // header index.
  std::string decodeStored(IEncryptedFileArchive* archive, const std::string& name) {
    const std::string path = root() + "/" + name;
    if (fs::is_regular_file(path)) return contentByIndex(decodeBlocks(readFile(path)));
    std::string content;
    uint32_t index = 0;
    for (const ItemData& item : items(archive, name)) {
      const DecodedBlock block = decodeBlock(readFile(path + "/" + item.fileName));
      EXPECT_EQ(block.header.itemSize, item.size);
      EXPECT_EQ(block.header.size, item.userData1);
      if (item.userData2 > 127) {
        EXPECT_TRUE(block.fake());
        continue;
      }
      EXPECT_EQ(block.header.index, index++);
      content += block.content;
    }
    return content;
  }

  // The manifest file on disk, deciphered.
  std::string manifestText() { return readManifestText(root()); }

  std::string root() const { return mTemp.file("tree"); }

  TempDir mTemp;
  ScopedCapture mCapture;
};

bool hasError(ScopedCapture& capture, const std::string& text) {
  return capture.logger().contains("[Error] " + text);
}

// ---- Plans ----------------------------------------------------------------

struct PlanCase {
  uint32_t size;
  uint32_t maxBlocks;
  uint32_t maxFakeBlocks;
  std::vector<uint32_t> dataSizes;
  uint32_t fakeCount;
  uint32_t fakeSize;
};

const std::vector<PlanCase> kPlanCases = {
    {10, 4, 1, {3, 3, 4}, 1, 3},
    {10, 5, 2, {3, 3, 4}, 2, 3},
    {2, 4, 1, {2}, 1, 2},
    {7, 1, 0, {7}, 0, 0},
    {5, 3, 0, {1, 1, 3}, 0, 0},
    // Fewer bytes than data blocks: one data block, and one fake block of
    // its size, whatever maxFakeBlocks says.
    {2, 6, 3, {2}, 1, 2},
};

TEST(BlockPlansTest, FakeSizeIsTheFirstSizeToLead) {
  using Plan = BlockInfo;
  EXPECT_EQ(getFakeBlockSize({}), 0u);
  // A tie keeps the size that reached the count first.
  EXPECT_EQ(getFakeBlockSize({Plan{0, 5, 28}, Plan{5, 6, 28}}), 5u);
  EXPECT_EQ(getFakeBlockSize({Plan{0, 5, 28}, Plan{0, 6, 28}, Plan{0, 6, 28}, Plan{0, 5, 28}}), 6u);
  EXPECT_TRUE(genBlocks(0, 4).empty());
  EXPECT_TRUE(genBlocks(4, 0).empty());
}

TEST_F(PackingTest, BlockPlanTable) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(testing::Message() << c.size << ", " << c.maxBlocks << ", " << c.maxFakeBlocks);
    const auto plans = genBlocks(c.size, c.maxBlocks - c.maxFakeBlocks);
    std::vector<uint32_t> sizes;
    uint32_t offset = 0;
    for (const auto& plan : plans) {
      sizes.push_back(plan.itemSize);
      EXPECT_EQ(plan.offset, offset);
      EXPECT_EQ(plan.blockSize, (plan.itemSize + 20 + 3) / 4 * 4);
      offset += plan.itemSize;
    }
    EXPECT_EQ(sizes, c.dataSizes);
    if (c.maxFakeBlocks != 0) {
      EXPECT_EQ(getFakeBlockSize(plans), c.fakeSize);
    }

    // The packed stream: data blocks by index, then the fakes.
    const std::string source = patternBytes(c.size, c.size);
    RefPtr<IEncryptedFileArchive> archive = openArchive("");
    ASSERT_TRUE(archive);
    RefPtr<IStreamReader> reader = readerOver(source);
    RefPtr<IStreamReader> packed =
        archive->packResource(reader.get(), fileOptions(c.maxBlocks, c.maxFakeBlocks));
    ASSERT_TRUE(packed);
    const std::vector<DecodedBlock> blocks = decodeBlocks(readAll(packed.get()));
    ASSERT_EQ(blocks.size(), c.dataSizes.size() + c.fakeCount);
    for (size_t k = 0; k < blocks.size(); ++k) {
      const DecodedBlock& block = blocks[k];
      EXPECT_EQ(block.header.flags, 1u);
      if (k < c.dataSizes.size()) {
        EXPECT_EQ(block.header.index, k);
        EXPECT_EQ(block.header.itemSize, c.dataSizes[k]);
      } else {
        EXPECT_TRUE(block.fake());
        EXPECT_LE(block.header.index, 0xF000000u);
        EXPECT_EQ(block.header.itemSize, c.fakeSize);
      }
    }
    EXPECT_EQ(contentByIndex(blocks), source);

    // The stored form lists the same plan in the manifest.
    RefPtr<IEncryptedFileArchive> stored = openArchive(root());
    ASSERT_TRUE(stored);
    ASSERT_TRUE(store(stored.get(), "r", source, fileOptions(c.maxBlocks, c.maxFakeBlocks)));
    std::vector<uint32_t> dataSizes;
    uint32_t fakes = 0;
    for (const ItemData& item : items(stored.get(), "r")) {
      EXPECT_EQ(item.md5, "");
      EXPECT_EQ(item.userData1, (item.size + 20 + 3) / 4 * 4);
      if (item.userData2 <= 127) {
        EXPECT_EQ(item.userData2, 0u);
        dataSizes.push_back(item.size);
      } else {
        EXPECT_LE(item.userData2, 255u);
        EXPECT_EQ(item.size, c.fakeSize);
        ++fakes;
      }
    }
    std::sort(dataSizes.begin(), dataSizes.end());
    EXPECT_EQ(dataSizes, c.dataSizes);
    EXPECT_EQ(fakes, c.fakeCount);
    EXPECT_EQ(decodeStored(stored.get(), "r"), source);
  }
}

// ---- The stored forms -----------------------------------------------------

TEST_F(PackingTest, NameVectorInBlockFiles) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "CONTR");
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "img/a.png", "0123456789", fileOptions(4, 1)));

  const std::string data0 = md5Hex("img/a.png/00000000");
  const std::string data1 = md5Hex("img/a.png/00000001");
  const std::string data2 = md5Hex("img/a.png/00000002");
  const std::string fake = md5Hex("img/a.png/00000003");
  const std::string external = md5Hex("img/a.png/00000004");
  EXPECT_EQ(data0.substr(0, 4), "5581");
  EXPECT_EQ(data1.substr(0, 4), "e159");
  EXPECT_EQ(data2.substr(0, 4), "ae33");
  EXPECT_EQ(fake.substr(0, 4), "0b58");
  EXPECT_EQ(external.substr(0, 4), "4b55");

  // The manifest lists the data and fake blocks by file name; the external
  // data block has a file but no item.
  std::vector<std::string> listed = {data0, data1, data2, fake};
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(archive->getBlockFiles("img/a.png"), listed);
  EXPECT_TRUE(archive->isEncryptedResource("img/a.png"));

  // Content goes in file-name order: 5581 (index 0), ae33 (index 1), e159.
  const std::string dir = root() + "/img/a.png/";
  struct Expected {
    std::string file;
    uint32_t index;
    std::string content;
  };
  for (const Expected& e :
       {Expected{data0, 0, "012"}, Expected{data2, 1, "3456"}, Expected{data1, 2, "789"}}) {
    SCOPED_TRACE(e.file);
    const std::string bytes = readFile(dir + e.file);
    const DecodedBlock block = decodeBlock(bytes);
    EXPECT_EQ(block.header.index, e.index);
    EXPECT_EQ(block.content, e.content);
    EXPECT_EQ(block.header.flags, 1u);
    EXPECT_EQ(block.header.size, 24u);
    EXPECT_EQ(bytes.size(), 24u);
  }
  const DecodedBlock fakeBlock = decodeBlock(readFile(dir + fake));
  EXPECT_TRUE(fakeBlock.fake());
  EXPECT_EQ(fakeBlock.header.itemSize, 3u);
  const DecodedBlock contract = decodeBlock(readFile(dir + external));
  EXPECT_EQ(contract.header.index, 4u);
  EXPECT_EQ(contract.header.flags, 2u);
  EXPECT_EQ(contract.content, "CONTR");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 5);

  // The manifest file names the resource; a fresh archive on the root knows it.
  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->getBlockFiles("img/a.png"), listed);
  EXPECT_TRUE(reopened->isEncryptedResource("img/a.png"));
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(PackingTest, SingleFileHoldsDataFakeAndExternalBlocksInOrder) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "CONTR");
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "img/a.png", "0123456789", fileOptions(4, 1, true)));
  EXPECT_TRUE(fs::is_regular_file(root() + "/img/a.png"));

  const std::vector<DecodedBlock> blocks = decodeBlocks(readFile(root() + "/img/a.png"));
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].header.index, 0u);
  EXPECT_EQ(blocks[0].content, "012");
  EXPECT_EQ(blocks[1].header.index, 1u);
  EXPECT_EQ(blocks[1].content, "3456");
  EXPECT_EQ(blocks[2].header.index, 2u);
  EXPECT_EQ(blocks[2].content, "789");
  EXPECT_TRUE(blocks[3].fake());
  EXPECT_EQ(blocks[4].header.index, 4u);
  EXPECT_EQ(blocks[4].header.flags, 2u);
  EXPECT_EQ(blocks[4].content, "CONTR");
  EXPECT_EQ(archive->getBlockFiles("img/a.png").size(), 4u);
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(PackingTest, RoundTripsAcrossSizesAndForms) {
  for (const std::string& contract : {std::string(), std::string("contract")}) {
    RefPtr<IEncryptedFileArchive> archive = openArchive(root(), contract);
    ASSERT_TRUE(archive);
    for (uint32_t size : {1u, 4u, 15u, 16u, 23u, 24u, 1000u, 70000u}) {
      for (bool single : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << size << (single ? " single" : " files") << " '" << contract << "'");
        const std::string name =
            "r" + std::to_string(size) + (single ? "s" : "f") + std::to_string(contract.size());
        const std::string source = patternBytes(size, size + 7);
        ASSERT_TRUE(store(archive.get(), name, source, fileOptions(5, 2, single)));
        EXPECT_EQ(decodeStored(archive.get(), name), source);
        if (!contract.empty() && !single) {
          const uint32_t position = static_cast<uint32_t>(items(archive.get(), name).size());
          char number[16];
          std::snprintf(number, sizeof number, "%08x", position);
          const DecodedBlock block =
              decodeBlock(readFile(root() + "/" + name + "/" + md5Hex(name + "/" + number)));
          EXPECT_EQ(block.header.index, position);
          EXPECT_EQ(block.content, contract);
        }

        RefPtr<IStreamReader> reader = readerOver(source);
        RefPtr<IStreamReader> packed = archive->packResource(reader.get(), fileOptions(5, 2));
        ASSERT_TRUE(packed);
        const std::vector<DecodedBlock> blocks = decodeBlocks(readAll(packed.get()));
        EXPECT_EQ(contentByIndex(blocks), source);
        EXPECT_EQ(contentByIndex(blocks, 2), contract);
        EXPECT_TRUE(archive->isEncryptedResource(packed.get()));
      }
    }
  }
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(PackingTest, FakeAndExternalBlockFilesNeverCollide) {
  // One data block (the source is smaller than the two asked for), so the
  // single fake must not take the number of the external data block.
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "CONTR");
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "c", "X", fileOptions(3, 1)));

  const std::vector<ItemData> listed = items(archive.get(), "c");
  ASSERT_EQ(listed.size(), 2u);
  const std::string external = md5Hex("c/00000002");
  for (const ItemData& item : listed) EXPECT_NE(item.fileName, external);
  EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/c"), fs::directory_iterator()), 3);

  for (const ItemData& item : listed) {
    const DecodedBlock block = decodeBlock(readFile(root() + "/c/" + item.fileName));
    EXPECT_EQ(block.header.flags, 1u);
    EXPECT_EQ(block.fake(), item.userData2 > 127);
  }
  const DecodedBlock contract = decodeBlock(readFile(root() + "/c/" + external));
  EXPECT_EQ(contract.header.index, 2u);
  EXPECT_EQ(contract.header.flags, 2u);
  EXPECT_EQ(contract.content, "CONTR");

  RefPtr<IEncryptedFileArchive> reopened = openArchive(root(), "CONTR");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(decodeStored(reopened.get(), "c"), "X");
  RefPtr<IStreamReader> loaded = reopened->loadResource("c");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(readAll(loaded.get()), "X");
  RefPtr<IStreamReader> single = readerOver("X");
  ASSERT_TRUE(reopened->encryptResourceFromStream("s", single.get(), fileOptions(3, 1, true)));
  loaded = reopened->loadResource("s");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(readAll(loaded.get()), "X");
}

TEST_F(PackingTest, FakeContentComesFromTheCallback) {
  RefPtr<IEncryptedFileArchive> archive = openArchive("");
  ASSERT_TRUE(archive);
  FileOptions options = fileOptions(4, 2);
  options.fakeDataCallback = [](IEncryptedFileArchive*, uint8_t* buffer, uint32_t length) {
    std::memset(buffer, 'F', length);
  };
  RefPtr<IStreamReader> reader = readerOver("abcdefgh");
  RefPtr<IStreamReader> packed = archive->packResource(reader.get(), options);
  ASSERT_TRUE(packed);
  const std::vector<DecodedBlock> blocks = decodeBlocks(readAll(packed.get()));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[2].content, "FFFF");
  EXPECT_EQ(blocks[3].content, "FFFF");
  EXPECT_EQ(contentByIndex(blocks), "abcdefgh");
}

// ---- Completion, failures and refusals ------------------------------------

struct CompletionSeen {
  std::string root;
  std::string name;
  uintmax_t fileSize = 0;
  bool manifestNamesIt = false;
};
CompletionSeen gCompletion;

TEST_F(PackingTest, SingleFileIsClosedAndListedBeforeTheCallback) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "CONTR");
  ASSERT_TRUE(archive);
  gCompletion = CompletionSeen();
  gCompletion.root = root();
  FileOptions options = fileOptions(4, 1, true);
  options.completeCallback = [](IEncryptedFileArchive* a, const std::string& name) {
    gCompletion.name = name;
    gCompletion.fileSize = fs::file_size(gCompletion.root + "/" + name);
    RefPtr<IEncryptedFileArchive> fresh = openArchive(gCompletion.root);
    gCompletion.manifestNamesIt = fresh && fresh->isEncryptedResource(name);
    (void)a;
  };
  ASSERT_TRUE(store(archive.get(), "one.bin", "0123456789", options));
  EXPECT_EQ(gCompletion.name, "one.bin");
  // Three data blocks and one fake of 24 bytes, the contract block of 28.
  EXPECT_EQ(gCompletion.fileSize, 4u * 24u + 28u);
  EXPECT_TRUE(gCompletion.manifestNamesIt);
}

TEST_F(PackingTest, FailedStoreLeavesNoResourceInTheManifest) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "keep", "kept bytes", fileOptions(4, 1)));

  // A file stands where the block files' directory must go.
  writeFile(root() + "/blocked", "not a directory");
  const std::map<std::string, std::string> before = corekit_test::entriesBelow(root());
  EXPECT_FALSE(store(archive.get(), "blocked", "0123456789", fileOptions(4, 1)));
  EXPECT_TRUE(hasError(mCapture,
                       "Encrypt item files failed due to create stream writer failed(index: 0, "
                       "itemName: "));
  EXPECT_TRUE(
      hasError(mCapture, "Encrypt resource from stream failed, due to encrypt items failed"));
  EXPECT_FALSE(archive->isEncryptedResource("blocked"));
  EXPECT_TRUE(archive->getBlockFiles("blocked").empty());
  EXPECT_EQ(manifestText().find("\"blocked\""), std::string::npos);
  // The file it did not own stays as it was.
  EXPECT_EQ(corekit_test::entriesBelow(root()), before);

  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->isEncryptedResource("blocked"));
  EXPECT_EQ(decodeStored(reopened.get(), "keep"), "kept bytes");
}

// Storing a resource again replaces its earlier version, whatever form each
// takes: the new form's files stand where the old one's stood, and nothing
// else of the old one is left (no stale block file, no plain copy, nothing
// beside it).
TEST_F(PackingTest, StoringAgainReplacesTheEarlierVersionInEitherForm) {
  struct Case {
    const char* what;
    bool earlierCopy;    // the earlier version is a plain copy
    bool earlierSingle;  // else encrypted in this form
    uint32_t earlierBlocks;
    bool single;  // the new version's form
    uint32_t blocks;
  };
  const Case cases[] = {
      {"single file, then block files", false, true, 4, false, 4},
      {"block files, then a single file", false, false, 4, true, 4},
      {"a plain copy, then block files", true, false, 0, false, 4},
      {"a plain copy, then a single file", true, false, 0, true, 4},
      {"block files, then fewer block files", false, false, 8, false, 3},
      {"a single file, then one of fewer blocks", false, true, 8, true, 3},
  };
  const std::string contract = "CONTR";
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), contract);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "keep", "kept bytes", fileOptions(4, 1)));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "r" + std::to_string(n++) + ".bin";
    const std::string earlier = patternBytes(100, n);
    ASSERT_TRUE(c.earlierCopy ? corekit_test::storeCopy(archive.get(), name, earlier)
                              : store(archive.get(), name, earlier,
                                      fileOptions(c.earlierBlocks, 1, c.earlierSingle)));
    ASSERT_EQ(loadByName(archive.get(), name), earlier);
    const std::map<std::string, std::string> others = [&] {
      std::map<std::string, std::string> entries = corekit_test::entriesBelow(root());
      for (auto it = entries.begin(); it != entries.end();) {
        it = it->first.compare(0, name.size(), name) == 0 || it->first == "manifest.json"
                 ? entries.erase(it)
                 : std::next(it);
      }
      return entries;
    }();

    const std::string later = patternBytes(150, n + 100);
    ASSERT_TRUE(store(archive.get(), name, later, fileOptions(c.blocks, 1, c.single)))
        << mCapture.logger().errorText();
    EXPECT_TRUE(mCapture.logger().errors().empty()) << mCapture.logger().errorText();

    RefPtr<IEncryptedFileArchive> reopened = openArchive(root(), contract);
    ASSERT_TRUE(reopened);
    for (IEncryptedFileArchive* tree : {archive.get(), reopened.get()}) {
      EXPECT_EQ(loadByName(tree, name), later);
      EXPECT_TRUE(tree->isEncryptedResource(name));
      EXPECT_EQ(tree->getBlockFiles(name).size(), c.blocks);
      EXPECT_EQ(loadByName(tree, "keep"), "kept bytes");
    }
    // On disk: the new form's files and nothing else of the resource.
    const std::map<std::string, std::string> after = corekit_test::entriesBelow(root());
    std::map<std::string, std::string> expected = others;
    expected["manifest.json"] = readFile(root() + "/manifest.json");
    if (c.single) {
      expected[name] = readFile(root() + "/" + name);
      EXPECT_EQ(contentByIndex(decodeBlocks(expected[name])), later);
      EXPECT_EQ(contentByIndex(decodeBlocks(expected[name]), 2), contract);
    } else {
      expected[name + "/"];
      std::vector<std::string> files = reopened->getBlockFiles(name);
      char number[16];
      std::snprintf(number, sizeof number, "%08x", static_cast<unsigned>(files.size()));
      files.push_back(md5Hex(name + "/" + number));  // the contract's block file
      for (const std::string& file : files) {
        const std::string relative = name + "/" + file;
        expected[relative] = readFile(root() + "/" + relative);
      }
      EXPECT_EQ(decodeStored(reopened.get(), name), later);
    }
    EXPECT_EQ(after, expected);
  }
}

// Packing used to leave the block files of an earlier version stored in more
// blocks beside the new ones, listed nowhere: storing the resource again
// takes them with the earlier version. A resource below it that is named
// like a block file is not one of them.
TEST_F(PackingTest, StoringAgainRemovesBlockFilesAnEarlierPackingLeft) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  const std::string nested = "s/" + md5Hex("nested");
  ASSERT_TRUE(store(archive.get(), "s", "0123456789", fileOptions(4, 1)));
  ASSERT_TRUE(store(archive.get(), nested, "nested bytes", fileOptions(4, 1, true)));
  const std::string left = root() + "/s/" + md5Hex("s/00000009");
  writeFile(left, readFile(root() + "/s/" + archive->getBlockFiles("s").front()));

  ASSERT_TRUE(store(archive.get(), "s", "abcdefghij", fileOptions(3, 1)));
  EXPECT_FALSE(exists(left));
  EXPECT_EQ(loadByName(archive.get(), "s"), "abcdefghij");
  EXPECT_EQ(loadByName(archive.get(), nested), "nested bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(root() + "/s"), fs::directory_iterator()), 4);

  writeFile(left, readFile(root() + "/s/" + archive->getBlockFiles("s").front()));
  ASSERT_TRUE(store(archive.get(), nested, "a single file again", fileOptions(4, 1, true)));
  EXPECT_TRUE(exists(left));  // not the nested resource's
  EXPECT_TRUE(mCapture.logger().errors().empty()) << mCapture.logger().errorText();
}

// An earlier version whose files are gone from disk is simply replaced.
TEST_F(PackingTest, StoringAgainAResourceWhoseFilesAreGone) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "CONTR");
  ASSERT_TRUE(archive);
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single file" : "block files");
    const std::string name = single ? "gone.single" : "gone.blocks";
    ASSERT_TRUE(store(archive.get(), name, "0123456789", fileOptions(4, 1, single)));
    fs::remove_all(root() + "/" + name);
    ASSERT_TRUE(store(archive.get(), name, "abcdefghij", fileOptions(4, 1, single)));
    EXPECT_EQ(loadByName(archive.get(), name), "abcdefghij");
  }
  EXPECT_TRUE(mCapture.logger().errors().empty()) << mCapture.logger().errorText();
}

// A resource stored below another one is part of neither's earlier version.
TEST_F(PackingTest, StoringAgainKeepsTheResourcesBelow) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "d/inner", "inner bytes", fileOptions(5, 1)));
  ASSERT_TRUE(store(archive.get(), "d", "outer bytes", fileOptions(3, 1)));
  ASSERT_TRUE(store(archive.get(), "d", "outer again", fileOptions(4, 1)));
  EXPECT_EQ(loadByName(archive.get(), "d"), "outer again");

  // A single file cannot stand where a directory holds another resource:
  // the earlier block files keep serving.
  mCapture.logger().clear();
  EXPECT_FALSE(store(archive.get(), "d", "single file", fileOptions(4, 1, true)));
  EXPECT_TRUE(hasError(mCapture, "Encrypt resource from stream failed, due to remove directory '" +
                                     root() + "/d' failed"));

  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  for (IEncryptedFileArchive* tree : {archive.get(), reopened.get()}) {
    EXPECT_EQ(loadByName(tree, "d/inner"), "inner bytes");
    EXPECT_EQ(tree->getBlockFiles("d/inner").size(), 5u);
    EXPECT_EQ(loadByName(tree, "d"), "outer again");
    EXPECT_EQ(tree->getBlockFiles("d").size(), 4u);
  }
  // Nothing is left beside the resource.
  std::set<std::string> top;
  for (const auto& entry : corekit_test::entriesBelow(root())) {
    top.insert(entry.first.substr(0, entry.first.find('/')));
  }
  EXPECT_EQ(top, (std::set<std::string>{"d", "manifest.json"}));
}

// Block files stored again are written beside the earlier ones in their
// directory, under names of their own ("{file}.~{n}"), and never under a
// name that a resource below already has there: that resource keeps its
// bytes. The store shows its number to a failing move, so the test can give
// a resource the next one.
TEST_F(PackingTest, BlockFilesWrittenBesideTheEarlierOnesTakeNoOtherResourcesName) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "d", "earlier bytes", fileOptions(4, 1)));
  ASSERT_TRUE(corekit_test::storeCopy(archive.get(), "d/inner", "inner bytes"));
  std::string suffix;
  {
    corekit_test::InjectedFileFault fault(
        corekit_test::FileOperation::Rename, [&suffix](const std::string& path) {
          const size_t at = path.rfind(".~");
          if (at == std::string::npos || at < path.find_last_of('/')) return false;
          suffix = path.substr(at, path.find('.', at + 1) - at);
          return true;
        });
    EXPECT_FALSE(store(archive.get(), "d", "failed bytes", fileOptions(4, 1)));
  }
  ASSERT_FALSE(suffix.empty());
  const std::string next = fmt::format(".~{0:x}", std::stoul(suffix.substr(2), nullptr, 16) + 1);
  const std::string taken = "d/" + md5Hex("d/00000000") + next;
  ASSERT_TRUE(corekit_test::storeCopy(archive.get(), taken, "bytes of another"));

  mCapture.logger().clear();
  ASSERT_TRUE(store(archive.get(), "d", "later bytes", fileOptions(4, 1)))
      << mCapture.logger().errorText();
  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  for (IEncryptedFileArchive* tree : {archive.get(), reopened.get()}) {
    EXPECT_EQ(loadByName(tree, "d"), "later bytes");
    EXPECT_EQ(loadByName(tree, taken), "bytes of another");
    EXPECT_EQ(loadByName(tree, "d/inner"), "inner bytes");
  }
}

// A fake-fill callback that, the first time it runs after arm(), waits until
// release(): the store that uses it stays between writing its blocks and
// putting them in place for as long as the test wants.
class StoreGate {
 public:
  static void arm() {
    sEntered = std::promise<void>();
    sOpen = std::promise<void>();
    sArmed = true;
  }
  static void waitUntilEntered() { sEntered.get_future().wait(); }
  static void release() { sOpen.set_value(); }
  static void fill(IEncryptedFileArchive*, uint8_t* buffer, uint32_t length) {
    std::memset(buffer, 0x5a, length);
    if (!sArmed.exchange(false)) return;
    sEntered.set_value();
    sOpen.get_future().wait();
  }

 private:
  static inline std::atomic<bool> sArmed{false};
  static inline std::promise<void> sEntered;
  static inline std::promise<void> sOpen;
};

// A single file takes the place of a directory of block files by moving the
// directory aside whole, but never while another store writes below it, nor
// after one has since the store began: that store's files would go along.
// The single file then cannot take the place, its store fails, and the
// resource below keeps its files, whichever store started first.
TEST_F(PackingTest, ADirectoryDoesNotMoveWhileAStoreBelowItWrites) {
  const std::string earlier = "earlier block files";
  const std::string below = "bytes below";
  for (bool belowFirst : {true, false}) {
    SCOPED_TRACE(belowFirst ? "the store below starts first" : "the store below starts later");
    const std::string top = mTemp.file(belowFirst ? "first" : "later");
    RefPtr<IEncryptedFileArchive> archive = openArchive(top);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(store(archive.get(), "d", earlier, fileOptions(4, 1)));
    FileOptions gated = fileOptions(4, 1, !belowFirst);
    gated.fakeDataCallback = StoreGate::fill;
    StoreGate::arm();
    bool belowStored = false;
    bool singleStored = false;
    auto storeBelow = [&](const FileOptions& options) {
      belowStored = store(archive.get(), "d/x", below, options);
    };
    auto storeSingle = [&](const FileOptions& options) {
      singleStored = store(archive.get(), "d", "a single file", options);
    };
    std::thread waiting([&] { belowFirst ? storeBelow(gated) : storeSingle(gated); });
    StoreGate::waitUntilEntered();
    belowFirst ? storeSingle(fileOptions(4, 1, true)) : storeBelow(fileOptions(4, 1));
    StoreGate::release();
    waiting.join();
    EXPECT_TRUE(belowStored);
    EXPECT_FALSE(singleStored);
    EXPECT_TRUE(hasError(
        mCapture,
        "Encrypt resource from stream failed, due to remove directory '" + top + "/d' failed"));

    RefPtr<IEncryptedFileArchive> reopened = openArchive(top);
    ASSERT_TRUE(reopened);
    for (IEncryptedFileArchive* tree : {archive.get(), reopened.get()}) {
      EXPECT_EQ(loadByName(tree, "d"), earlier);
      EXPECT_EQ(loadByName(tree, "d/x"), below);
    }
    std::set<std::string> topLevel;
    for (const auto& entry : corekit_test::entriesBelow(top)) {
      topLevel.insert(entry.first.substr(0, entry.first.find('/')));
    }
    EXPECT_EQ(topLevel, (std::set<std::string>{"d", "manifest.json"}));
    mCapture.logger().clear();
  }
}

// Whatever left it there, a packed stream below the root that the manifest
// does not list is no plain resource; a plain copy is served as it was
// stored, whatever its bytes look like.
TEST_F(PackingTest, UnlistedPackedFilesAreNotServedAsPlainBytes) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  const std::string packed = corekit_test::pack(archive.get(), "secret bytes", fileOptions(4, 1));
  ASSERT_FALSE(packed.empty());
  writeFile(root() + "/left.bin", packed);
  writeFile(root() + "/plain.bin", "plain bytes");
  ASSERT_TRUE(corekit_test::storeCopy(archive.get(), "served.bin", packed));

  EXPECT_EQ(loadByName(archive.get(), "left.bin"), corekit_test::kNull);
  EXPECT_TRUE(hasError(mCapture,
                       "Load resource 'left.bin' failed due to it is an encrypted "
                       "resource the manifest does not list"));
  EXPECT_EQ(loadByName(archive.get(), "plain.bin"), "plain bytes");
  EXPECT_EQ(loadByName(archive.get(), "served.bin"), packed);
}

// The manifest file nests two JSON levels per directory and its reader takes
// a bounded depth: a resource nested deeper is refused, and the tree stays
// readable.
TEST_F(PackingTest, ResourcesNestedDeeperThanTheManifestReadsBackAreRefused) {
  SKIP_ON_WINDOWS(
      "paths of a thousand characters, beyond what the Windows file functions take (260)");
  auto nameOf = [](size_t parts, const std::string& leaf) {
    std::string name;
    for (size_t i = 1; i < parts; ++i) name += "d/";
    return name + leaf;
  };
  const std::string deepest = nameOf(497, "deepest.bin");
  const std::string tooDeep = nameOf(498, "too-deep.bin");
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "top.bin", "top", fileOptions(4, 1)));
  ASSERT_TRUE(store(archive.get(), deepest, "deepest", fileOptions(4, 1)));
  EXPECT_FALSE(store(archive.get(), tooDeep, "too deep", fileOptions(4, 1)));
  EXPECT_FALSE(corekit_test::storeCopy(archive.get(), tooDeep, "too deep"));
  EXPECT_TRUE(hasError(
      mCapture, "Resource name '" + tooDeep + "' is nested too deep(498 levels, at most 497)"));
  EXPECT_FALSE(exists(root() + "/" + tooDeep));

  // Read back, the tree nests its resources one level deeper than it was
  // written; written and read again, it still loads.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    archive = openArchive(root());
    ASSERT_TRUE(archive) << mCapture.logger().errorText();
    EXPECT_EQ(loadByName(archive.get(), deepest), "deepest");
    EXPECT_EQ(loadByName(archive.get(), "top.bin"), "top");
    EXPECT_FALSE(store(archive.get(), tooDeep, "too deep", fileOptions(4, 1)));
    ASSERT_TRUE(store(archive.get(), "next" + std::to_string(round), "next", fileOptions(4, 1)));
  }
}

// A write, flush, rename or directory move that fails on the way to the disk
// fails the call that made it, and leaves the tree as it was before, byte
// for byte: every earlier resource loads whole, from this archive and from a
// fresh one, nothing of the failed one is listed or left where it was to go
// (nor any directory it made), and "manifest.json" keeps its bytes, with no
// temporary file left beside it. When "new" had an earlier version, in
// either form, it keeps serving that, whichever form the failed call stored,
// and wherever the call failed: writing the blocks beside it, moving the
// earlier version aside and the new one into place (whole, or file by file
// when a resource below shares its directory), or rewriting the manifest
// after that.
TEST_F(PackingTest, FailingWritesFailTheCallAndKeepTheOldTree) {
  const std::map<std::string, std::string> old = {
      {"old/blocks.bin", patternBytes(300, 1)},
      {"old/single.bin", patternBytes(200, 2)},
      {"old/copy.txt", "copied bytes"},
  };
  const std::string earlier = patternBytes(60, 8);
  const std::string source = patternBytes(40, 9);
  auto storeBlocks = [&](IEncryptedFileArchive* archive) {
    return store(archive, "new", source, fileOptions(4, 1));
  };
  auto storeSingle = [&](IEncryptedFileArchive* archive) {
    return store(archive, "new", source, fileOptions(4, 1, true));
  };
  auto copyNew = [&](IEncryptedFileArchive* archive) {
    RefPtr<IStreamWriter> writer = archive->createResource("new");
    return writer && corekit_test::writeAll(writer.get(), source) && writer->flush();
  };
  using corekit_test::blockFiles;
  using corekit_test::FileFault;
  using corekit_test::fileNamed;
  using corekit_test::FileOperation;
  // What "new" held before the call; SharedBlocks: block files in a
  // directory that also holds the resource "new/inner".
  enum class Earlier { None, Blocks, Single, SharedBlocks };
  const std::string inner = "inner bytes";
  // The moves of what was written beside the earlier version ("new.~{n}",
  // or "{block file}.~{n}" in its directory) into place, and not those of
  // the earlier files aside ("....~{n}.old").
  const corekit_test::PathMatch writtenBeside = [](const std::string& path) {
    const std::string last = path.substr(path.find_last_of('/') + 1);
    return last.find(".~") != std::string::npos && last.compare(last.size() - 4, 4, ".old") != 0;
  };
  struct Case {
    const char* what;
    Earlier earlier;
    FileOperation operation;
    corekit_test::PathMatch match;
    FileFault fault;
    std::function<bool(IEncryptedFileArchive*)> call;
  };
  const Case cases[] = {
      {"the first block file", Earlier::None, FileOperation::WholeFileWrite, blockFiles(),
       FileFault::CutShort, storeBlocks},
      // The fake block (index 3) follows the three data blocks.
      {"a block file after others", Earlier::None, FileOperation::WholeFileWrite,
       fileNamed(md5Hex("new/00000003")), FileFault::FailsAtClose, storeBlocks},
      {"a write of a single file", Earlier::None, FileOperation::Write, fileNamed("new"),
       FileFault::Fails, storeSingle},
      {"the flush of a single file", Earlier::None, FileOperation::Flush, fileNamed("new"),
       FileFault::Fails, storeSingle},
      {"a write of a plain copy", Earlier::None, FileOperation::Write, fileNamed("new"),
       FileFault::CutShort, copyNew},
      {"the flush of a plain copy", Earlier::None, FileOperation::Flush, fileNamed("new"),
       FileFault::Fails, copyNew},
      {"the write of manifest.json", Earlier::None, FileOperation::WholeFileWrite,
       fileNamed("manifest.json"), FileFault::CutShort, storeBlocks},
      {"the flush of manifest.json", Earlier::None, FileOperation::WholeFileWrite,
       fileNamed("manifest.json"), FileFault::FailsAtClose, storeSingle},
      {"the rename of manifest.json", Earlier::None, FileOperation::Rename,
       fileNamed("manifest.json"), FileFault::Fails, storeBlocks},
      {"the rename of manifest.json for a plain copy", Earlier::None, FileOperation::Rename,
       fileNamed("manifest.json"), FileFault::Fails, copyNew},
      // Storing again, in the other form or the same one.
      {"block files over a single file: the first block file", Earlier::Single,
       FileOperation::WholeFileWrite, blockFiles(), FileFault::CutShort, storeBlocks},
      {"a single file over block files: a write", Earlier::Blocks, FileOperation::Write,
       fileNamed("new"), FileFault::Fails, storeSingle},
      {"block files over block files: a block file after others", Earlier::Blocks,
       FileOperation::WholeFileWrite, fileNamed(md5Hex("new/00000003")), FileFault::FailsAtClose,
       storeBlocks},
      {"a single file over a single file: the flush", Earlier::Single, FileOperation::Flush,
       fileNamed("new"), FileFault::Fails, storeSingle},
      // The two moves of the other form, each failing, both ways.
      {"a single file over block files: moving the earlier directory aside", Earlier::Blocks,
       FileOperation::MoveDirectory, fileNamed("new"), FileFault::Fails, storeSingle},
      {"a single file over block files: moving the single file into place", Earlier::Blocks,
       FileOperation::Rename, fileNamed("new"), FileFault::Fails, storeSingle},
      {"block files over a single file: moving the single file aside", Earlier::Single,
       FileOperation::Rename, fileNamed("new"), FileFault::Fails, storeBlocks},
      {"block files over a single file: moving the directory into place", Earlier::Single,
       FileOperation::MoveDirectory, fileNamed("new"), FileFault::Fails, storeBlocks},
      {"a single file over a single file: moving it into place", Earlier::Single,
       FileOperation::Rename, writtenBeside, FileFault::Fails, storeSingle},
      // Block files over block files move one by one in their directory,
      // where a resource below keeps its place.
      {"block files over block files: moving an earlier block file aside", Earlier::Blocks,
       FileOperation::Rename, blockFiles(), FileFault::Fails, storeBlocks},
      {"block files over block files: moving a block file into place", Earlier::Blocks,
       FileOperation::Rename, writtenBeside, FileFault::Fails, storeBlocks},
      {"block files over shared block files: moving an earlier block file aside",
       Earlier::SharedBlocks, FileOperation::Rename, blockFiles(), FileFault::Fails, storeBlocks},
      {"block files over shared block files: moving a block file into place", Earlier::SharedBlocks,
       FileOperation::Rename, writtenBeside, FileFault::Fails, storeBlocks},
      {"block files over shared block files: the rename of manifest.json", Earlier::SharedBlocks,
       FileOperation::Rename, fileNamed("manifest.json"), FileFault::Fails, storeBlocks},
      {"block files over a single file: the rename of manifest.json", Earlier::Single,
       FileOperation::Rename, fileNamed("manifest.json"), FileFault::Fails, storeBlocks},
      {"a single file over block files: the rename of manifest.json", Earlier::Blocks,
       FileOperation::Rename, fileNamed("manifest.json"), FileFault::Fails, storeSingle},
      {"block files over block files: the rename of manifest.json", Earlier::Blocks,
       FileOperation::Rename, fileNamed("manifest.json"), FileFault::Fails, storeBlocks},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = mTemp.file("case" + std::to_string(n++));
    RefPtr<IEncryptedFileArchive> archive = openArchive(top);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(
        store(archive.get(), "old/blocks.bin", old.at("old/blocks.bin"), fileOptions(4, 1)));
    ASSERT_TRUE(
        store(archive.get(), "old/single.bin", old.at("old/single.bin"), fileOptions(4, 1, true)));
    ASSERT_TRUE(corekit_test::storeCopy(archive.get(), "old/copy.txt", old.at("old/copy.txt")));
    if (c.earlier != Earlier::None) {
      ASSERT_TRUE(
          store(archive.get(), "new", earlier, fileOptions(5, 1, c.earlier == Earlier::Single)));
    }
    if (c.earlier == Earlier::SharedBlocks) {
      ASSERT_TRUE(store(archive.get(), "new/inner", inner, fileOptions(3, 1, true)));
    }
    const std::string expected = c.earlier == Earlier::None ? corekit_test::kNull : earlier;
    const std::vector<std::string> blockFilesBefore = archive->getBlockFiles("new");
    const std::string manifest = readFile(top + "/manifest.json");
    const std::map<std::string, std::string> tree = corekit_test::entriesBelow(top);
    mCapture.logger().clear();
    bool succeeded = true;
    {
      corekit_test::InjectedFileFault fault(c.operation, c.match, c.fault);
      succeeded = c.call(archive.get());
      EXPECT_GE(fault.hits(), 1);
    }
    EXPECT_FALSE(succeeded);
    EXPECT_FALSE(mCapture.logger().errors().empty());
    EXPECT_EQ(readFile(top + "/manifest.json"), manifest);
    EXPECT_FALSE(exists(top + "/manifest.json.tmp"));
    EXPECT_EQ(corekit_test::entriesBelow(top), tree);

    RefPtr<IEncryptedFileArchive> reopened = openArchive(top);
    ASSERT_TRUE(reopened);
    for (IEncryptedFileArchive* tree : {archive.get(), reopened.get()}) {
      for (const auto& [name, bytes] : old) EXPECT_EQ(loadByName(tree, name), bytes) << name;
      EXPECT_EQ(loadByName(tree, "new"), expected);
      EXPECT_EQ(tree->getBlockFiles("new"), blockFilesBefore);
      if (c.earlier == Earlier::SharedBlocks) {
        EXPECT_EQ(loadByName(tree, "new/inner"), inner);
      }
    }
    if (c.earlier == Earlier::None) {
      EXPECT_FALSE(exists(top + "/new"));
    }
  }
}

// A store that fails removes the directories it made on the way to its
// files, and only those: a level that stood before stays.
TEST_F(PackingTest, FailedStoreRemovesTheDirectoriesItMade) {
  using corekit_test::FileFault;
  using corekit_test::FileOperation;
  struct Case {
    const char* what;
    std::string name;
    bool single;
    FileOperation operation;
  };
  const Case cases[] = {
      {"block files below new levels", "a/b/c/new", false, FileOperation::WholeFileWrite},
      {"a single file below new levels", "a/x/y/new", true, FileOperation::Write},
      {"block files below no new level", "a/new", false, FileOperation::WholeFileWrite},
      {"block files of a name with new levels only", "p/q/new", false,
       FileOperation::WholeFileWrite},
  };
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "a/keep", "kept bytes", fileOptions(4, 1)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, std::string> before = corekit_test::entriesBelow(root());
    {
      // The new resource's own files: its single file or its block files.
      corekit_test::InjectedFileFault fault(c.operation, [](const std::string& path) {
        return path.find("/new/") != std::string::npos ||
               (path.size() >= 4 && path.compare(path.size() - 4, 4, "/new") == 0);
      });
      EXPECT_FALSE(store(archive.get(), c.name, "0123456789", fileOptions(4, 1, c.single)));
      EXPECT_GE(fault.hits(), 1);
    }
    EXPECT_EQ(corekit_test::entriesBelow(root()), before);
    EXPECT_EQ(loadByName(archive.get(), "a/keep"), "kept bytes");
  }
}

// Stores that fail in directories they made while other stores write into
// the same directories: every store that should succeed does, and what the
// failed ones made and no other store filled is gone when they are done.
TEST_F(PackingTest, FailedStoresLeaveTheDirectoriesOfOthersInPlace) {
  constexpr int kThreads = 4;
  constexpr int kDirectories = 25;
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  // Each directory "s<i>" gets two stores that fail and two that succeed;
  // each "f<i>" only stores that fail.
  auto nameOf = [](const char* directory, int i, const char* kind, int t) {
    return std::string(directory) + std::to_string(i) + "/" + kind + std::to_string(t);
  };
  std::atomic<int> unexpected{0};
  {
    corekit_test::InjectedFileFault fault(
        corekit_test::FileOperation::WholeFileWrite, [top = root() + "/"](const std::string& path) {
          return path.compare(0, top.size(), top) == 0 &&
                 path.find("/bad", top.size() - 1) != std::string::npos;
        });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kDirectories; ++i) {
          const bool good = t % 2 == 0;
          const std::string shared = nameOf("s", i, good ? "good" : "bad", t);
          if (store(archive.get(), shared, patternBytes(64, i * kThreads + t), fileOptions(3, 1)) !=
              good) {
            ++unexpected;
          }
          if (store(archive.get(), nameOf("f", i, "bad", t), "doomed", fileOptions(3, 1))) {
            ++unexpected;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(unexpected.load(), 0);
  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  for (int i = 0; i < kDirectories; ++i) {
    EXPECT_FALSE(exists(root() + "/f" + std::to_string(i)));
    for (int t = 0; t < kThreads; ++t) {
      if (t % 2 == 0) {
        EXPECT_EQ(loadByName(reopened.get(), nameOf("s", i, "good", t)),
                  patternBytes(64, i * kThreads + t));
      } else {
        EXPECT_FALSE(exists(root() + "/" + nameOf("s", i, "bad", t)));
      }
    }
  }
}

// A reader that claims more bytes than it has, so a block runs short.
class LyingReader : public MemStreamReader {
 public:
  LyingReader(uint8_t* data, uint32_t size) : MemStreamReader(data, size, false) {}
  uint32_t getSize() override { return MemStreamReader::getSize() + 8; }
};

TEST_F(PackingTest, ShortSourceFailsWithoutLeavingAnything) {
  std::string bytes = "0123456789";
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  {
    RefPtr<IStreamReader> reader(
        PassRefPtr<IStreamReader>(new LyingReader(reinterpret_cast<uint8_t*>(&bytes[0]), 10)));
    EXPECT_FALSE(archive->encryptResourceFromStream("short", reader.get(), fileOptions(4, 1)));
  }
  EXPECT_FALSE(archive->isEncryptedResource("short"));
  EXPECT_EQ(manifestText().find("\"short\""), std::string::npos);

  // The packed stream's growing block is freed on failure (checked by the
  // sanitizer builds).
  {
    RefPtr<IStreamReader> reader(
        PassRefPtr<IStreamReader>(new LyingReader(reinterpret_cast<uint8_t*>(&bytes[0]), 10)));
    EXPECT_FALSE(archive->packResource(reader.get(), fileOptions(4, 1)));
  }
  EXPECT_TRUE(hasError(mCapture, "Pack resource from stream failed, due to encrypt items failed"));
}

TEST_F(PackingTest, OptionsAreCheckedFirst) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  RefPtr<IStreamReader> reader = readerOver("0123456789");
  const std::string fakeMessage =
      "The max fake blocks number should be less than max blocks number";

  EXPECT_FALSE(archive->encryptResourceFromStream("a", nullptr, fileOptions(4, 1)));
  EXPECT_FALSE(archive->encryptResourceFromStream("a", reader.get(), fileOptions(0, 0)));
  EXPECT_FALSE(archive->packResource(nullptr, fileOptions(4, 1)));
  EXPECT_FALSE(archive->packResource(reader.get(), fileOptions(0, 0)));
  EXPECT_TRUE(mCapture.logger().errors().empty());

  for (uint32_t fakes : {4u, 5u}) {
    mCapture.logger().clear();
    EXPECT_FALSE(archive->encryptResourceFromStream("a", reader.get(), fileOptions(4, fakes)));
    EXPECT_TRUE(hasError(mCapture, fakeMessage));
    mCapture.logger().clear();
    EXPECT_FALSE(archive->packResource(reader.get(), fileOptions(4, fakes)));
    EXPECT_TRUE(hasError(mCapture, fakeMessage));
  }

  RefPtr<IStreamReader> empty = readerOver("");
  EXPECT_FALSE(archive->encryptResourceFromStream("a", empty.get(), fileOptions(4, 1)));
  EXPECT_TRUE(
      hasError(mCapture, "Encrypt resource from stream failed, due to the stream size is 0"));
  EXPECT_FALSE(archive->packResource(empty.get(), fileOptions(4, 1)));
  EXPECT_TRUE(hasError(mCapture, "Pack resource from stream failed, due to the stream size is 0"));
  EXPECT_FALSE(archive->isEncryptedResource("a"));

  // No fakes and a single block are accepted.
  mCapture.logger().clear();
  EXPECT_TRUE(archive->encryptResourceFromStream("a", reader.get(), fileOptions(1, 0)));
  reader->seek(0, Begin);
  RefPtr<IStreamReader> packed = archive->packResource(reader.get(), fileOptions(1, 0));
  ASSERT_TRUE(packed);
  EXPECT_EQ(decodeBlocks(readAll(packed.get())).size(), 1u);
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

// Stored as one file, a resource of a single block (no fake block, no
// contract, one data block) would be a packed stream of one block, which no
// reader takes: the store is refused and leaves nothing. A contract or a
// fake block makes it two blocks, and block files read each block alone.
TEST_F(PackingTest, SingleFileOfOneBlockIsRefused) {
  const std::string source = patternBytes(7, 7);
  {
    RefPtr<IEncryptedFileArchive> archive = openArchive(root());
    ASSERT_TRUE(archive);
    for (const FileOptions& options : {fileOptions(1, 0, true), fileOptions(8, 0, true)}) {
      mCapture.logger().clear();
      EXPECT_FALSE(store(archive.get(), "one", source, options));
      EXPECT_TRUE(hasError(mCapture,
                           "Encrypt resource from stream failed, due to a single file of one "
                           "block cannot be read back"));
      EXPECT_FALSE(archive->isEncryptedResource("one"));
      EXPECT_FALSE(exists(root() + "/one"));
    }
    EXPECT_TRUE(store(archive.get(), "fake", source, fileOptions(2, 1, true)));
    EXPECT_TRUE(store(archive.get(), "files", source, fileOptions(1, 0)));
  }
  RefPtr<IEncryptedFileArchive> contracted = openArchive(root(), "C");
  ASSERT_TRUE(contracted);
  EXPECT_TRUE(store(contracted.get(), "contract", source, fileOptions(1, 0, true)));
  for (const char* name : {"fake", "files", "contract"}) {
    EXPECT_EQ(loadByName(contracted.get(), name), source) << name;
  }
}

TEST_F(PackingTest, BlockCountsThatIndexesCannotHoldAreRefused) {
  RefPtr<IEncryptedFileArchive> archive = openArchive("");
  ASSERT_TRUE(archive);
  // 15 data blocks and billions of fakes: refused before anything is planned.
  RefPtr<IStreamReader> small = readerOver(patternBytes(100, 1));
  EXPECT_FALSE(archive->packResource(small.get(), fileOptions(0xFFFFFFFFu, 0xFFFFFFF0u)));
  EXPECT_TRUE(hasError(mCapture, "Pack resource from stream failed, due to too many blocks("));

  // More data blocks than indexes below the fake range.
  std::vector<uint8_t> big(0x1000001);
  RefPtr<IStreamReader> large(getFactory()->createStreamReaderFromMemory(
      big.data(), static_cast<uint32_t>(big.size()), false));
  mCapture.logger().clear();
  EXPECT_FALSE(archive->packResource(large.get(), fileOptions(0x1000001, 0)));
  EXPECT_TRUE(hasError(mCapture, "Pack resource from stream failed, due to too many blocks("));

  RefPtr<IEncryptedFileArchive> stored = openArchive(root());
  ASSERT_TRUE(stored);
  mCapture.logger().clear();
  EXPECT_FALSE(stored->encryptResourceFromStream("many", small.get(),
                                                 fileOptions(0xFFFFFFFFu, 0xFFFFFFF0u)));
  EXPECT_TRUE(hasError(mCapture, "Encrypt resource from stream failed, due to too many blocks("));
  EXPECT_FALSE(stored->isEncryptedResource("many"));
}

TEST_F(PackingTest, NamesStayInsideTheRoot) {
  const std::string rootPath = mTemp.file("a/b");
  RefPtr<IEncryptedFileArchive> archive = openArchive(rootPath);
  ASSERT_TRUE(archive);
  writeFile(mTemp.file("x"), "sentinel");
  const std::string leaves = "leaves the archive root";
  const std::string reserved = "is reserved for the manifest file";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../../x", leaves},
      {"../b2/x", leaves},
      {"/abs", leaves},
      {"manifest.json", reserved},
      {"./manifest.json/y", reserved},
      {"", "names no resource"},
      {".", "names no resource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    for (bool single : {false, true}) {
      mCapture.logger().clear();
      EXPECT_FALSE(store(archive.get(), c.first, "0123456789", fileOptions(4, 1, single)));
      EXPECT_TRUE(hasError(mCapture, "Resource name '" + c.first + "' " + c.second));
    }
  }
  EXPECT_EQ(readFile(mTemp.file("x")), "sentinel");
  EXPECT_FALSE(exists(mTemp.file("a/b2")));
  EXPECT_FALSE(exists(rootPath + "/manifest.json"));
}

// ---- Queries --------------------------------------------------------------

TEST_F(PackingTest, ExportSizeCountsTheRealExternalBlock) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "img/a.png", "0123456789", fileOptions(4, 1)));
  RefPtr<IStreamReader> contract = readerOver("12345");
  // Four blocks of 24 bytes, and a contract block of 5 + 20 rounded up to 28.
  EXPECT_EQ(archive->getExportResourceSize("img/a.png", contract.get()), 124u);
  EXPECT_EQ(archive->getExportResourceSize("img/a.png", nullptr), 96u);
  EXPECT_TRUE(mCapture.logger().errors().empty());

  EXPECT_EQ(archive->getExportResourceSize("nothing", contract.get()), 0u);
  EXPECT_TRUE(
      hasError(mCapture, "Get block files failed, due to 'nothing' is not encrypted resource"));

  ASSERT_TRUE(store(archive.get(), "one", "0123456789", fileOptions(4, 1, true)));
  EXPECT_EQ(archive->getExportResourceSize("one", contract.get()), 0u);

  RefPtr<IEncryptedFileArchive> memoryOnly = openArchive("");
  ASSERT_TRUE(memoryOnly);
  mCapture.logger().clear();
  EXPECT_EQ(memoryOnly->getExportResourceSize("img/a.png", contract.get()), 0u);
  EXPECT_EQ(mCapture.logger().errors().size(), 1u);
}

TEST_F(PackingTest, BlockFilesAreTheResourcesOwnItems) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "d", "0123456789", fileOptions(3, 1)));
  ASSERT_TRUE(store(archive.get(), "d/inner", "abcdefghij", fileOptions(5, 1)));
  EXPECT_EQ(archive->getBlockFiles("d").size(), 3u);
  EXPECT_EQ(archive->getBlockFiles("d/inner").size(), 5u);
  EXPECT_EQ(decodeStored(archive.get(), "d"), "0123456789");
  EXPECT_TRUE(archive->getBlockFiles("unknown").empty());
}

TEST_F(PackingTest, DumpManifestListsEveryItem) {
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "img/a.png", "0123456789", fileOptions(4, 1)));
  mCapture.logger().clear();
  impl(archive.get())->dumpManifest();
  const std::vector<std::string> lines = mCapture.logger().lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines.front().find("[Debug] Start to dump manifest"), std::string::npos);
  EXPECT_NE(lines.back().find("[Debug] End to dump manifest"), std::string::npos);
  const std::vector<std::string> files = archive->getBlockFiles("img/a.png");
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_NE(lines[i + 1].find("img/a.png/" + files[i]), std::string::npos) << lines[i + 1];
  }
}

// ---- Threads --------------------------------------------------------------

// Every stored resource rewrites the whole manifest, so the resources stay
// small in blocks: one block and the contract, or one data and one fake
// block in a single file.
FileOptions optionsFor(int i) {
  return i % 2 == 1 ? fileOptions(2, 1, true) : fileOptions(1, 0);
}

TEST_F(PackingTest, ThreadsStoreResourcesIntoOneArchive) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 50;
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "shared contract");
  ASSERT_TRUE(archive);
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = "t" + std::to_string(t) + "/r" + std::to_string(i);
        const std::string source = patternBytes(1 + (t * kPerThread + i) % 97, t * 1000 + i);
        RefPtr<IStreamReader> reader = readerOver(source);
        if (archive->encryptResourceFromStream(name, reader.get(), optionsFor(i))) {
          ++stored;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), kThreads * kPerThread);

  RefPtr<IEncryptedFileArchive> reopened = openArchive(root(), "shared contract");
  ASSERT_TRUE(reopened);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = "t" + std::to_string(t) + "/r" + std::to_string(i);
      SCOPED_TRACE(name);
      const std::string source = patternBytes(1 + (t * kPerThread + i) % 97, t * 1000 + i);
      ASSERT_TRUE(reopened->isEncryptedResource(name));
      const size_t blocks = reopened->getBlockFiles(name).size();
      EXPECT_EQ(blocks, i % 2 == 1 ? 2u : 1u);
      EXPECT_EQ(decodeStored(reopened.get(), name), source);
      EXPECT_EQ(loadByName(reopened.get(), name), source);
    }
  }
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(PackingTest, StoresFromSeveralThreadsAreOnDiskWhenEachReturns) {
  // Each store rewrites the manifest from a text taken outside the archive
  // lock; whichever thread's text lands last, a store that returned is in the
  // file, and the file is always whole.
  RefPtr<IEncryptedFileArchive> archive = openArchive(root());
  ASSERT_TRUE(archive);
  constexpr int kThreads = 4;
  constexpr int kStores = 12;
  std::atomic<int> missing{0};
  std::atomic<int> failed{0};
  // On Windows the file cannot be opened for a moment while a rewrite
  // replaces it; a reader then tries again.
  auto readWholeManifestText = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::string text = readManifestText(root());
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      text = readManifestText(root());
    }
    return text;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kStores; ++i) {
        const std::string name = "t" + std::to_string(t) + "/r" + std::to_string(i);
        if (!store(archive.get(), name, patternBytes(64 + i, t), fileOptions(4, 1))) {
          ++failed;
          continue;
        }
        RefPtr<IManifest> onDisk = corekit_test::makeManifest();
        if (!onDisk->fromJSON(readWholeManifestText()) ||
            onDisk->getDirectoryAttributes(name) == 0) {
          ++missing;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(missing.load(), 0);

  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kStores; ++i) {
      const std::string name = "t" + std::to_string(t) + "/r" + std::to_string(i);
      EXPECT_EQ(decodeStored(reopened.get(), name), patternBytes(64 + i, t)) << name;
    }
  }
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(PackingTest, DeferredArchiveWritesItsManifestByTheTimeItIsReleased) {
  constexpr uint32_t kDeferManifestWrites = 2;
  constexpr int kResources = 30;
  auto nameOf = [](int i) { return "r" + std::to_string(i); };
  RefPtr<IEncryptedFileArchive> archive = openArchive(root(), "", kDeferManifestWrites);
  ASSERT_TRUE(archive);
  for (int i = 0; i < kResources; ++i) {
    ASSERT_TRUE(store(archive.get(), nameOf(i), patternBytes(40 + i, i), optionsFor(i)));
  }

  // Meanwhile the file on disk is always a whole manifest, if a late one.
  RefPtr<IEncryptedFileArchive> early = openArchive(root());
  ASSERT_TRUE(early);
  EXPECT_TRUE(early->isEncryptedResource(nameOf(0)));

  archive = nullptr;
  RefPtr<IEncryptedFileArchive> reopened = openArchive(root());
  ASSERT_TRUE(reopened);
  for (int i = 0; i < kResources; ++i) {
    SCOPED_TRACE(nameOf(i));
    ASSERT_TRUE(reopened->isEncryptedResource(nameOf(i)));
    EXPECT_EQ(decodeStored(reopened.get(), nameOf(i)), patternBytes(40 + i, i));
  }
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

}  // namespace
}  // namespace ORNEL
