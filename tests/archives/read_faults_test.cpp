// Every reader of a stored tree meets a file that fails to read, reads short,
// cannot be measured or does not open: loading a resource stored as block
// files or as one file, measuring it, re-packing it (the copy of its stored
// blocks, through the root archive's file cache) and reading
// "manifest.json". Each fails and says why in one line, and once the fault is
// gone the same call on the same archive gives the whole result: nothing read
// short was kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/ref_ptr.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/file_faults.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

namespace fs = std::filesystem;
using corekit_test::ArchivePtr;
using corekit_test::blockFiles;
using corekit_test::bytesOf;
using corekit_test::externalOf;
using corekit_test::FileFault;
using corekit_test::fileNamed;
using corekit_test::FileOperation;
using corekit_test::fileOptions;
using corekit_test::headersOf;
using corekit_test::InjectedFileFault;
using corekit_test::kNull;
using corekit_test::loadByName;
using corekit_test::loadPacked;
using corekit_test::openArchive;
using corekit_test::PathMatch;
using corekit_test::patternBytes;
using corekit_test::readerOver;
using corekit_test::readFile;
using corekit_test::ScopedCapture;
using corekit_test::store;
using corekit_test::TempDir;

constexpr const char* kContract = "contract";

// What a re-pack by name gives back: the content and the contract it
// carries, or kNull.
std::string repackAndRead(IEncryptedFileArchive* archive, const std::string& name) {
  const std::string bytes = corekit_test::repackName(archive, name, "new contract");
  if (bytes == kNull) return kNull;
  return loadPacked(archive, bytes) + "|" + externalOf(archive, bytes);
}

// What the exported size of a stored resource is; "0" when it fails.
std::string exportSize(IEncryptedFileArchive* archive, const std::string& name) {
  RefPtr<IStreamReader> external = readerOver("new contract");
  return std::to_string(archive->getExportResourceSize(name, external.get()));
}

// The contract of the resource stored as one file, read from that file.
std::string contractOfFile(const std::string& path) {
  RefPtr<IStreamReader> file = getFactory()->createStreamReaderFromFile(path);
  if (!file) return kNull;
  ArchivePtr reader = openArchive(std::string());
  return bytesOf(
      RefPtr<IStreamReader>(reader->loadResourceExternalDataFromStream(file.get())).get());
}

class ReadFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    Math::setRandomSeed(20261213);
    ArchivePtr packer = openArchive(root(), kContract);
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "blocks", mSource, fileOptions(4, 1)));
    ASSERT_TRUE(store(packer.get(), "single", mSource, fileOptions(4, 1, true)));
    ASSERT_TRUE(corekit_test::storeCopy(packer.get(), "plain.txt", mSource));
  }

  std::string root() const { return mDir.file("tree"); }
  uint32_t sizeOf(const std::string& name) const {
    return static_cast<uint32_t>(fs::file_size(root() + "/" + name));
  }

  // Where the data and fake blocks of the resource stored as one file end:
  // loading and re-packing read up to there, not the contract's block.
  uint32_t endOfResourceBlocks() {
    ArchivePtr archive = openArchive(std::string());
    uint32_t at = 0;
    uint32_t end = 0;
    for (const BlockHeaderInfo& header : headersOf(archive.get(), readFile(root() + "/single"))) {
      at += header.size;
      if (header.flags == 1) end = at;
    }
    return end;
  }

  // The Error lines logged so far, cleared.
  std::vector<std::string> takeErrors() {
    std::vector<std::string> errors = mCapture.logger().linesOf("Error");
    mCapture.logger().clear();
    return errors;
  }

  const std::string mSource = patternBytes(400, 7);
  TempDir mDir;
  ScopedCapture mCapture;
};

TEST_F(ReadFaultsTest, EveryReaderOfAStoredTreeFailsOnAShortRead) {
  const uint32_t single = sizeOf("single");
  const uint32_t resourceEnd = endOfResourceBlocks();
  ASSERT_GT(resourceEnd, 0u);
  ASSERT_LT(resourceEnd, single);
  // A block file of "blocks" holds more than a hundred bytes: 100 cuts one
  // inside its content.
  using Call = std::function<std::string(IEncryptedFileArchive*)>;
  const Call loadBlocks = [](IEncryptedFileArchive* a) { return loadByName(a, "blocks"); };
  const Call loadSingle = [](IEncryptedFileArchive* a) { return loadByName(a, "single"); };
  const Call loadCopy = [](IEncryptedFileArchive* a) { return loadByName(a, "plain.txt"); };
  const Call measureBlocks = [](IEncryptedFileArchive* a) { return exportSize(a, "blocks"); };
  const Call repackBlocks = [](IEncryptedFileArchive* a) { return repackAndRead(a, "blocks"); };
  const Call repackSingle = [](IEncryptedFileArchive* a) { return repackAndRead(a, "single"); };
  const Call contractOfSingle = [this](IEncryptedFileArchive*) {
    return contractOfFile(root() + "/single");
  };
  struct Case {
    const char* what;
    FileOperation operation;
    PathMatch match;
    FileFault fault;
    uint32_t cutAt;
    Call call;
    const char* failed;
    const char* says;  // what the failure's line tells
  };
  const char* const readBlockFile = "read block file failed";
  const char* const readBlockHeader = "read block header failed";
  const char* const readBlock = "read block failed";
  // A file that is there but cannot be measured or opened is refused by the
  // file reader, whose line says so; its caller adds none.
  const char* const measure = "Measure '";
  const char* const open = "Open '";
  const Case cases[] = {
      {"loading block files, a read fails", FileOperation::Read, blockFiles(), FileFault::Fails, 0,
       loadBlocks, kNull, readBlockFile},
      {"loading block files, one reads short", FileOperation::Read, blockFiles(),
       FileFault::CutShort, 100, loadBlocks, kNull, readBlockFile},
      {"loading block files, one reads nothing", FileOperation::Read, blockFiles(),
       FileFault::CutShort, 0, loadBlocks, kNull, readBlockFile},
      {"loading block files, one does not measure", FileOperation::Seek, blockFiles(),
       FileFault::Fails, 0, loadBlocks, kNull, measure},
      {"loading block files, one does not open", FileOperation::Open, blockFiles(),
       FileFault::Fails, 0, loadBlocks, kNull, open},
      {"loading a single file, a read fails", FileOperation::Read, fileNamed("single"),
       FileFault::Fails, 0, loadSingle, kNull, readBlockHeader},
      {"loading a single file that reads short in its offset word", FileOperation::Read,
       fileNamed("single"), FileFault::CutShort, 2, loadSingle, kNull, readBlockHeader},
      {"loading a single file that reads short in its middle", FileOperation::Read,
       fileNamed("single"), FileFault::CutShort, single / 2, loadSingle, kNull, readBlockHeader},
      {"loading a single file that reads short by one byte", FileOperation::Read,
       fileNamed("single"), FileFault::CutShort, resourceEnd - 1, loadSingle, kNull,
       readBlockHeader},
      {"loading a single file that does not measure", FileOperation::Seek, fileNamed("single"),
       FileFault::Fails, 0, loadSingle, kNull, measure},
      {"loading a single file that does not open", FileOperation::Open, fileNamed("single"),
       FileFault::Fails, 0, loadSingle, kNull, open},
      {"loading a plain copy that does not measure", FileOperation::Seek, fileNamed("plain.txt"),
       FileFault::Fails, 0, loadCopy, kNull, measure},
      {"loading a plain copy that does not open", FileOperation::Open, fileNamed("plain.txt"),
       FileFault::Fails, 0, loadCopy, kNull, open},
      {"measuring block files, one does not measure", FileOperation::Seek, blockFiles(),
       FileFault::Fails, 0, measureBlocks, "0", measure},
      {"measuring block files, one does not open", FileOperation::Open, blockFiles(),
       FileFault::Fails, 0, measureBlocks, "0", open},
      {"re-packing block files, a read fails", FileOperation::Read, blockFiles(), FileFault::Fails,
       0, repackBlocks, kNull, readBlock},
      {"re-packing block files, one reads short", FileOperation::Read, blockFiles(),
       FileFault::CutShort, 100, repackBlocks, kNull, readBlock},
      {"re-packing block files, one does not measure", FileOperation::Seek, blockFiles(),
       FileFault::Fails, 0, repackBlocks, kNull, measure},
      {"re-packing block files, one does not open", FileOperation::Open, blockFiles(),
       FileFault::Fails, 0, repackBlocks, kNull, open},
      {"re-packing a single file, a read fails", FileOperation::Read, fileNamed("single"),
       FileFault::Fails, 0, repackSingle, kNull, readBlockHeader},
      {"re-packing a single file that reads short in its middle", FileOperation::Read,
       fileNamed("single"), FileFault::CutShort, single / 2, repackSingle, kNull, readBlockHeader},
      {"re-packing a single file that reads short by one byte", FileOperation::Read,
       fileNamed("single"), FileFault::CutShort, resourceEnd - 1, repackSingle, kNull,
       readBlockHeader},
      {"re-packing a single file that does not measure", FileOperation::Seek, fileNamed("single"),
       FileFault::Fails, 0, repackSingle, kNull, measure},
      {"re-packing a single file that does not open", FileOperation::Open, fileNamed("single"),
       FileFault::Fails, 0, repackSingle, kNull, open},
      {"the contract of a single file that reads short", FileOperation::Read, fileNamed("single"),
       FileFault::CutShort, single - 1, contractOfSingle, kNull, readBlock},
  };
  // What each call gives on a tree that reads whole.
  ArchivePtr reference = openArchive(root());
  ASSERT_TRUE(reference);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ArchivePtr archive = openArchive(root());
    ASSERT_TRUE(archive);
    const std::string whole = c.call(reference.get());
    ASSERT_NE(whole, c.failed);
    mCapture.logger().clear();
    {
      InjectedFileFault fault(c.operation, c.match, c.fault, c.cutAt);
      EXPECT_EQ(c.call(archive.get()), c.failed);
      EXPECT_GE(fault.hits(), 1);
    }
    const std::vector<std::string> errors = takeErrors();
    EXPECT_EQ(errors.size(), 1u) << testing::PrintToString(errors);
    if (!errors.empty()) {
      EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    }
    // Nothing of the short read stays behind, in the archive's file cache
    // or elsewhere.
    EXPECT_EQ(c.call(archive.get()), whole);
    EXPECT_EQ(takeErrors(), std::vector<std::string>());
  }
}

// The manifest's reader says why it failed, and the archive that it did not
// open; no line blames text that was never read whole.
TEST_F(ReadFaultsTest, ManifestThatReadsShortDoesNotOpen) {
  const uint32_t size = sizeOf("manifest.json");
  const std::string path = root() + "/manifest.json";
  const std::string bytes = " of " + std::to_string(size) + " bytes read";
  struct Case {
    const char* what;
    FileOperation operation;
    FileFault fault;
    uint32_t cutAt;
    std::vector<std::string> reasons;
  };
  const Case cases[] = {
      {"a read fails",
       FileOperation::Read,
       FileFault::Fails,
       0,
       {"Read '" + path + "' failed: 0" + bytes}},
      {"it reads nothing",
       FileOperation::Read,
       FileFault::CutShort,
       0,
       {"Read '" + path + "' failed: 0" + bytes}},
      {"it reads short by one byte",
       FileOperation::Read,
       FileFault::CutShort,
       size - 1,
       {"Read '" + path + "' failed: " + std::to_string(size - 1) + bytes}},
      // The file reader says why it refuses a file that is there.
      {"it does not measure",
       FileOperation::Seek,
       FileFault::Fails,
       0,
       {"Measure '" + path + "' failed"}},
      {"it does not open",
       FileOperation::Open,
       FileFault::Fails,
       0,
       {"Open '" + path + "' failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mCapture.logger().clear();
    {
      InjectedFileFault fault(c.operation, fileNamed("manifest.json"), c.fault, c.cutAt);
      EXPECT_FALSE(openArchive(root()));
      EXPECT_GE(fault.hits(), 1);
    }
    std::vector<std::string> expected = c.reasons;
    expected.push_back("Load encrypted file archive failed, due to load manifest file failed");
    EXPECT_EQ(takeErrors(), expected);
    ArchivePtr archive = openArchive(root());
    ASSERT_TRUE(archive);
    EXPECT_EQ(loadByName(archive.get(), "blocks"), mSource);
  }
}

}  // namespace
}  // namespace ORNEL
