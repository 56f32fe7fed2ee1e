// Trees and streams written by an earlier build of the library (the files in
// tests/fixtures/stored-v1/, made once and never regenerated) must keep
// loading byte for byte: whatever the packing and loading code becomes, what
// it stored before is still read the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "packer/corekit_packer.h"
#include "support/encrypted_archives.h"
#include "support/packer_results.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace corekit_test {
namespace {

using namespace ORNEL;

const std::string kFixture = std::string(COREKIT_FIXTURES_DIR) + "/stored-v1";
const std::string kContract = "fixture-contract-v1";
const char* const kEncrypted[] = {"alpha.bin", "beta.bin", "deep/gamma.dat"};

std::string source(const std::string& name) {
  return readFile(kFixture + "/source/" + name);
}

std::string stream(const std::string& name) {
  return readFile(kFixture + "/streams/" + name);
}

// A copy of a stored tree in a temporary directory, so that nothing the
// archive does on opening can change the fixture.
class StoredTree {
 public:
  explicit StoredTree(const std::string& name) {
    std::filesystem::copy(kFixture + "/" + name, mDir.path() + "/tree",
                          std::filesystem::copy_options::recursive);
  }
  std::string root() const { return mDir.path() + "/tree"; }

 private:
  TempDir mDir;
};

// The blocks of a resource stored as block files, laid back to back in the
// order the manifest lists them and followed by its external data block: the
// packed stream they were cut from.
std::string packedFromBlockFiles(IEncryptedFileArchive* archive, const std::string& root,
                                 const std::string& name) {
  const std::vector<std::string> files = archive->getBlockFiles(name);
  std::string packed;
  for (const std::string& file : files) packed += readFile(root + "/" + name + "/" + file);
  for (const auto& entry : std::filesystem::directory_iterator(root + "/" + name)) {
    const std::string file = entry.path().filename().string();
    if (std::find(files.begin(), files.end(), file) == files.end()) {
      packed += readFile(entry.path().string());
    }
  }
  return packed;
}

class StoredFormatTest : public testing::TestWithParam<const char*> {};

TEST_P(StoredFormatTest, EveryResourceLoadsAsItsSource) {
  StoredTree tree(GetParam());
  ArchivePtr archive = openArchive(tree.root());
  ASSERT_TRUE(archive);
  for (const char* name : kEncrypted) {
    EXPECT_TRUE(archive->isEncryptedResource(name)) << name;
    EXPECT_EQ(loadByName(archive.get(), name), source(name)) << name;
  }
  EXPECT_FALSE(archive->isEncryptedResource("notes.txt"));
  EXPECT_EQ(loadByName(archive.get(), "notes.txt"), source("notes.txt"));
}

TEST_P(StoredFormatTest, EveryResourceIsServedWithANewContract) {
  StoredTree tree(GetParam());
  CorekitContractPacker* packer = loadResourceContractPacker(tree.root().c_str());
  ASSERT_NE(packer, nullptr);
  const std::string contract = "served-again";
  for (const char* name : kEncrypted) {
    EXPECT_TRUE(isEncryptedResource(packer, name)) << name;
    ResourceContract* served =
        createResourceWithContract(packer, name, asBytes(contract), sizeOf(contract));
    ASSERT_NE(served, nullptr) << name;
    const std::string bytes = corekit_test::resourceBytes(served);
    EXPECT_EQ(corekit_test::contractBytes(served), contract);
    EXPECT_EQ(loadPacked(bytes), source(name)) << name;
    EXPECT_EQ(externalOf(bytes), contract) << name;
    freeResourceContract(served);
  }
  freeResourceContractPacker(packer);
}

INSTANTIATE_TEST_SUITE_P(Trees, StoredFormatTest, testing::Values("tree-blocks", "tree-single"));

TEST(StoredFormat, BlockFilesCarryTheirContract) {
  StoredTree tree("tree-blocks");
  ArchivePtr archive = openArchive(tree.root());
  ASSERT_TRUE(archive);
  for (const char* name : kEncrypted) {
    const std::string packed = packedFromBlockFiles(archive.get(), tree.root(), name);
    EXPECT_EQ(loadPacked(packed), source(name)) << name;
    EXPECT_EQ(externalOf(packed), kContract) << name;
  }
}

TEST(StoredFormat, SingleFilesAreWholePackedStreams) {
  StoredTree tree("tree-single");
  for (const char* name : kEncrypted) {
    const std::string packed = readFile(tree.root() + "/" + name);
    EXPECT_EQ(loadPacked(packed), source(name)) << name;
    EXPECT_EQ(externalOf(packed), kNull) << name;
  }
}

TEST(StoredFormat, StreamsLoadAndStrip) {
  struct Case {
    const char* stream;
    const char* source;
    std::string contract;
  };
  const Case cases[] = {
      {"alpha-with-contract.bin", "alpha.bin", kContract},
      {"alpha-served.bin", "alpha.bin", "served-contract"},
      {"gamma-no-contract.bin", "deep/gamma.dat", kNull},
  };
  for (const Case& c : cases) {
    const std::string packed = stream(c.stream);
    EXPECT_EQ(loadPacked(packed), source(c.source)) << c.stream;
    EXPECT_EQ(externalOf(packed), c.contract) << c.stream;

    ArchivePtr archive = openArchive(std::string());
    RefPtr<IStreamReader> stripped = archive->removeResourceExternalData(readerOver(packed).get());
    ASSERT_TRUE(stripped) << c.stream;
    const std::string strippedBytes = bytesOf(stripped.get());
    EXPECT_EQ(loadPacked(strippedBytes), source(c.source)) << c.stream;
    EXPECT_EQ(externalOf(strippedBytes), kNull) << c.stream;
  }
}

}  // namespace
}  // namespace corekit_test
