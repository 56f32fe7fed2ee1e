/*
 * Tests loading from an encrypted file archive. Resources are written through one archive object,
 * and each test then reads them back through a freshly opened archive on the same root, either by
 * name, from a packed stream, or by traversal. The fixture gives each test its own temporary
 * directory and a capture of the log, so a failing case can check both that the load returned null
 * and that an error line was logged. Damage and forgeries are applied to the files on disk between
 * writing and reopening. The block-file helper calls the decryption routine with a caller-chosen
 * item list, so forged items can be fed in without a manifest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/stored_items.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/ref_ptr.h"
#include "generated/resource_key.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/freed_blocks.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

namespace fs = std::filesystem;
using corekit_test::allZero;
using corekit_test::ArchivePtr;
using corekit_test::BlockFileResource;
using corekit_test::bytesOf;
using corekit_test::craftBlock;
using corekit_test::fileOptions;
using corekit_test::FreedBlocks;
using corekit_test::headersOf;
using corekit_test::impl;
using corekit_test::kNull;
using corekit_test::loadByName;
using corekit_test::loadPacked;
using corekit_test::openArchive;
using corekit_test::pack;
using corekit_test::patternBytes;
using corekit_test::readerOver;
using corekit_test::readFile;
using corekit_test::readTreeManifest;
using corekit_test::ScopedCapture;
using corekit_test::store;
using corekit_test::storeBlockFileResource;
using corekit_test::storeCopy;
using corekit_test::TempDir;
using corekit_test::writeFile;
using corekit_test::writeTreeManifest;

using Header = BlockHeaderInfo;
using ItemData = IManifest::ItemData;

// The result decryptResource gives on failure, as these tests compare it. On success it returns
// the number of content bytes written, for example 100 for a 100-byte resource.
constexpr uint32_t kFailed = 0xFFFFFFFF;

// The block files of the archive's resource name, decrypted item by item to
// writer, as loading by name does.
uint32_t decryptBlockFiles(IEncryptedFileArchive* archive, const std::string& name,
                           IStreamWriter* writer, const std::vector<ItemData>& items) {
  // impl gives the concrete archive, whose codec and buildFilePath feed decryptResource directly.
  // No manifest is consulted, so the items decrypted are exactly the list the caller passes.
  EncryptedFileArchive* stored = impl(archive);
  return decryptResource(stored->codec(), name, stored->buildFilePath(name), writer, items);
}

// Each test gets a fresh temporary directory and its own log capture. root() names a subdirectory
// of it that most tests use as the archive root.
class LoadingTest : public testing::Test {
 protected:
  std::string root() const { return mDir.file("root"); }

  TempDir mDir;
  ScopedCapture mCapture;
};

// ---- Round trips ------------------------------------------------------------

TEST_F(LoadingTest, RoundTripsEverySizeAndFormFromAFreshArchive) {
  // Sizes run from 1 byte, which is fewer bytes than either plan's block count, up to 1u << 20 =
  // 1048576 bytes.
  const uint32_t sizes[] = {1, 4, 15, 16, 23, 24, 1000, 1u << 20};
  struct Plan {
    uint32_t maxBlocks;
    uint32_t maxFakeBlocks;
  };
  // Each plan is a pair of maxBlocks and maxFakeBlocks passed to fileOptions. Every size is stored
  // under both plans.
  const Plan plans[] = {{5, 2}, {16, 4}};
  // Large fake blocks are filled cheaply: what they hold never reaches the
  // content, and a random draw per byte is slow under the thread sanitizer.
  auto options = [](const Plan& plan, bool single, uint32_t size) {
    IEncryptedFileArchive::FileOptions result =
        fileOptions(plan.maxBlocks, plan.maxFakeBlocks, single);
    // Only the 1u << 20 entry exceeds 1000, so only it gets the deterministic filler. For example,
    // i = 3 writes byte 21. All smaller sizes keep the default fake data.
    if (size > 1000) {
      result.fakeDataCallback = [](IEncryptedFileArchive*, uint8_t* buffer, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i * 7);
      };
    }
    return result;
  };
  // Every name that is in packed is also in sources. The load loop relies on this to decide
  // whether to load a name from a stream or by name.
  std::map<std::string, std::string> sources;  // name -> bytes, stored forms
  std::map<std::string, std::string> packed;   // name -> packed stream
  // There are two packing passes over one root, the first without a contract and the second with
  // one. The contract's length goes into the prefix ("c0" or "c10"), so the two passes never write
  // the same name.
  for (const std::string contract : {"", "contract A"}) {
    // The seed differs per pass, so each pass makes reproducible random draws.
    Math::setRandomSeed(0x5eed0 + static_cast<uint32_t>(contract.size()));
    ArchivePtr packer = openArchive(root(), contract);
    ASSERT_TRUE(packer);
    for (uint32_t size : sizes) {
      for (const Plan& plan : plans) {
        // The prefix looks like "c0/b5/15". The suffixes ".files", ".single" and ".packed" then
        // give three entries per size and plan.
        const std::string prefix = "c" + std::to_string(contract.size()) + "/b" +
                                   std::to_string(plan.maxBlocks) + "/" + std::to_string(size);
        // The pattern seed is size * 31 + maxBlocks. For size 16 and plan 5 that gives 501, so
        // each size and plan pair gets its own bytes.
        const std::string source = patternBytes(size, size * 31 + plan.maxBlocks);
        for (bool single : {false, true}) {
          const std::string name = prefix + (single ? ".single" : ".files");
          ASSERT_TRUE(store(packer.get(), name, source, options(plan, single, size))) << name;
          sources[name] = source;
        }
        // The packed stream is kept only in memory and is never written into the tree. Its source
        // is still recorded so the loop below can check it.
        packed[prefix + ".packed"] = pack(packer.get(), source, options(plan, false, size));
        sources[prefix + ".packed"] = source;
      }
    }
  }
  // The log is cleared so that messages from packing do not count against the final check for
  // errors.
  mCapture.logger().clear();

  // A freshly opened archive on the same root, without a contract of its own.
  ArchivePtr fresh = openArchive(root());
  ASSERT_TRUE(fresh);
  for (const auto& [name, source] : sources) {
    SCOPED_TRACE(name);
    auto stream = packed.find(name);
    if (stream != packed.end()) {
      ASSERT_FALSE(stream->second.empty());
      EXPECT_TRUE(loadPacked(fresh.get(), stream->second) == source);
    } else {
      // Both stored forms, block files and single file, must report as encrypted resources.
      EXPECT_TRUE(fresh->isEncryptedResource(name));
      EXPECT_TRUE(loadByName(fresh.get(), name) == source);
    }
  }
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

TEST_F(LoadingTest, PlainCopiesAndNamesTheManifestDoesNotKnow) {
  // The root is nested two levels down, so mDir/x sits outside it and mDir/a/y sits beside it.
  // Both are targets for the climbing names below.
  const std::string top = mDir.file("a/b");
  writeFile(mDir.file("x"), "sentinel outside the root");
  writeFile(mDir.file("a/y"), "sentinel beside the root");
  {
    ArchivePtr archive = openArchive(top);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(storeCopy(archive.get(), "docs/readme.txt", "plain bytes\n"));
    ASSERT_TRUE(storeCopy(archive.get(), "empty.txt", ""));
  }
  // This file is written after the manifest and is not listed in it. It must still load as a plain
  // file by its path.
  writeFile(top + "/loose/file.bin", "not in the manifest");

  ArchivePtr archive = openArchive(top);
  ASSERT_TRUE(archive);
  EXPECT_EQ(loadByName(archive.get(), "docs/readme.txt"), "plain bytes\n");
  // A leading "./" and a doubled slash name the same file as the clean path.
  EXPECT_EQ(loadByName(archive.get(), "./docs//readme.txt"), "plain bytes\n");
  EXPECT_EQ(loadByName(archive.get(), "empty.txt"), "");
  EXPECT_EQ(loadByName(archive.get(), "loose/file.bin"), "not in the manifest");
  EXPECT_EQ(loadByName(archive.get(), "missing.bin"), kNull);
  // A directory and a missing name both give null without logging. The loop below fails the test
  // on any error line.
  EXPECT_EQ(loadByName(archive.get(), "loose"), kNull);  // a directory
  for (const std::string& line : mCapture.logger().errors()) ADD_FAILURE() << line;

  // A plain copy the manifest lists whose file is gone, or is a directory,
  // is a broken tree: the log says so.
  fs::remove(top + "/empty.txt");
  // A directory now sits under the listed plain copy's name. This is the "not a file" case the
  // message names.
  fs::create_directories(top + "/empty.txt");
  EXPECT_EQ(loadByName(archive.get(), "empty.txt"), kNull);
  EXPECT_TRUE(mCapture.logger().contains(
      "[Error] Load resource 'empty.txt' failed due to its plain copy is not a file"));

  // Names that climb out of the root are refused before any file is opened.
  for (const std::string name :
       {"../../x", "../y", "docs/../../y", "/etc/hostname", "loose/../../../x"}) {
    SCOPED_TRACE(name);
    mCapture.logger().clear();
    EXPECT_EQ(loadByName(archive.get(), name), kNull);
    EXPECT_TRUE(mCapture.logger().contains("leaves the archive root"));
  }

  // Without a root, names are paths as given.
  ArchivePtr memoryOnly = openArchive(std::string());
  ASSERT_TRUE(memoryOnly);
  EXPECT_EQ(loadByName(memoryOnly.get(), mDir.file("x")), "sentinel outside the root");
}

TEST_F(LoadingTest, ResourcesNestedBelowAnotherLoadOnlyTheirOwnBlocks) {
  const std::string outer = patternBytes(300, 1);
  const std::string inner = patternBytes(200, 2);
  const std::string single = patternBytes(100, 3);
  {
    ArchivePtr archive = openArchive(root(), "contract");
    ASSERT_TRUE(archive);
    ASSERT_TRUE(store(archive.get(), "a", outer, fileOptions(4, 1)));
    ASSERT_TRUE(store(archive.get(), "a/b", inner, fileOptions(6, 2)));
    ASSERT_TRUE(store(archive.get(), "a/c", single, fileOptions(3, 1, true)));
  }
  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  EXPECT_TRUE(loadByName(archive.get(), "a") == outer);
  EXPECT_TRUE(loadByName(archive.get(), "a/b") == inner);
  EXPECT_TRUE(loadByName(archive.get(), "a/c") == single);
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

// ---- Damaged and forged trees ---------------------------------------------

TEST_F(LoadingTest, DamagedBlockFilesFail) {
  const std::string source = patternBytes(30, 9);
  int n = 0;
  // Each damage case gets its own tree, so one case's damage never carries into the next.
  for (const corekit_test::BlockFileDamage& c : corekit_test::blockFileDamages()) {
    SCOPED_TRACE(c.what);
    const std::string top = mDir.file("tree" + std::to_string(n++));
    const BlockFileResource res = storeBlockFileResource(top, source);
    // The damage callbacks rely on this layout: four files, three of them data files, and an
    // external file of 32 bytes.
    ASSERT_EQ(res.files.size(), 4u);
    ASSERT_EQ(res.dataFiles.size(), 3u);
    ASSERT_EQ(readFile(res.directory + "/" + res.external).size(), 32u);
    c.damage(res);

    ArchivePtr archive = openArchive(top);
    ASSERT_TRUE(archive);
    mCapture.logger().clear();
    EXPECT_EQ(loadByName(archive.get(), "res"), kNull);
    // The log says why.
    EXPECT_FALSE(mCapture.logger().errors().empty());
  }
}

// A block file found not to be its item's after others were decrypted: the
// resource's buffer and the work buffer of each block held plain content,
// and both are wiped before the memory tracker frees them.
TEST_F(LoadingTest, LoadingThatFailsPartWayWipesWhatItDecrypted) {
  // The source is 30 bytes with the marker "PLAIN" three times, so any plain content left in freed
  // memory can be found.
  const std::string source = "PLAIN:0123PLAIN:4567PLAIN:89ab";
  const std::string top = mDir.file("tree");
  const BlockFileResource res = storeBlockFileResource(top, source);
  ASSERT_EQ(res.dataFiles.size(), 3u);
  // The second and third data files trade places. The first block still decrypts, and the second
  // is then found to belong elsewhere, which fails the load part way.
  corekit_test::swapFiles(res.directory + "/" + res.dataFiles[1],
                          res.directory + "/" + res.dataFiles[2]);
  ArchivePtr archive = openArchive(top);
  ASSERT_TRUE(archive);
  RefPtr<IManifest> manifest = readTreeManifest(top);
  ASSERT_TRUE(manifest);
  // The items are read before the load, so the expected buffer sizes can be computed from the
  // stored sizes.
  const std::vector<ItemData> items = getResourceItems(manifest.get(), "res");
  // The failed load runs while freed is alive, and the checks below inspect what it recorded.
  FreedBlocks freed;
  EXPECT_EQ(loadByName(archive.get(), "res"), kNull);
  EXPECT_TRUE(mCapture.logger().contains("is not a block of the resource"))
      << mCapture.logger().errorText();
  // The whole resource's stored size, and one block's.
  const size_t sizes[] = {getChunkTotalSize(items), getChunkMaxSize(items)};
  // No freed block of any size may still hold the marker.
  EXPECT_FALSE(freed.anyHolds("PLAIN"));
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::vector<FreedBlocks::Block> sized = freed.ofSize(size);
    EXPECT_FALSE(sized.empty()) << "the buffer goes back to the memory tracker";
    for (const FreedBlocks::Block& block : sized) EXPECT_TRUE(allZero(block.bytes));
  }
}

// userData1 carries an item's stored size and size carries its content size, going by the case
// names. Each case forges one of them on the first block file.
TEST_F(LoadingTest, ForgedManifestSizesFail) {
  const std::string source = patternBytes(1000, 4);
  struct Case {
    const char* what;
    std::function<void(IManifest*, const std::string& itemPath, const ItemData&)> forge;
  };
  const Case cases[] = {
      {"stored size 0xFFFFFFFF", [](IManifest* m, const std::string& p,
                                    const ItemData&) { m->updateItemUserData(p, 0xFFFFFFFF); }},
      {"stored size larger than the file",
       [](IManifest* m, const std::string& p, const ItemData& item) {
         // The stored size is forged 4 bytes larger than the true one. The next case makes it 4
         // bytes smaller.
         m->updateItemUserData(p, item.userData1 + 4);
       }},
      {"stored size smaller than the file",
       [](IManifest* m, const std::string& p, const ItemData& item) {
         m->updateItemUserData(p, item.userData1 - 4);
       }},
      {"stored size 0",
       [](IManifest* m, const std::string& p, const ItemData&) { m->updateItemUserData(p, 0); }},
      {"content size 0xFFFFFFFF", [](IManifest* m, const std::string& p,
                                     const ItemData&) { m->updateItemSize(p, 0xFFFFFFFF); }},
      {"content size one short", [](IManifest* m, const std::string& p,
                                    const ItemData& item) { m->updateItemSize(p, item.size - 1); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = mDir.file("tree" + std::to_string(n++));
    std::vector<std::string> files;
    {
      ArchivePtr packer = openArchive(top);
      ASSERT_TRUE(packer);
      ASSERT_TRUE(store(packer.get(), "res", source, fileOptions(4, 1)));
      // The block file names are read while the packer is open. They are taken in getBlockFiles
      // order.
      files = packer->getBlockFiles("res");
    }
    ASSERT_FALSE(files.empty());
    RefPtr<IManifest> manifest = readTreeManifest(top);
    ASSERT_TRUE(manifest);
    const ItemData* first = manifest->getItem("res/" + files[0]);
    ASSERT_NE(first, nullptr);
    // A copy is taken first, because the forge rewrites the manifest entry that first points at.
    const ItemData item = *first;
    c.forge(manifest.get(), "res/" + item.fileName, item);
    // The forged manifest is written back before reopening, so the archive sees the forgery as it
    // would on disk.
    ASSERT_TRUE(writeTreeManifest(manifest.get(), top));

    ArchivePtr archive = openArchive(top);
    ASSERT_TRUE(archive);
    mCapture.logger().clear();
    EXPECT_EQ(loadByName(archive.get(), "res"), kNull);
    // The log says why.
    EXPECT_FALSE(mCapture.logger().errors().empty());
  }
}

// Fake and external data blocks carry no resource, however large, and no
// writer makes a resource whose data blocks carry nothing: loaded by name in
// either storage form or from a stream, it is refused, never handed out as
// 0 bytes.
TEST_F(LoadingTest, ResourcesWithoutContentDoNotLoad) {
  // A memory-only archive supplies the codec for hand-built blocks and loads the streams below.
  ArchivePtr writer = openArchive(std::string());
  ASSERT_TRUE(writer);
  const BlockCodec& blocks = impl(writer.get())->codec();
  using corekit_test::writeBlock;
  // These three blocks are written directly with the codec. The streams below combine them, with
  // or without a "licence=NONE" block, so that no data block carries any bytes.
  const std::string fake = writeBlock(blocks, 0x1000000, "filler bytes", 1);
  const std::string otherFake = writeBlock(blocks, 0xABCDEF0, "other filler", 1);
  const std::string empty = writeBlock(blocks, 0, "", 1);
  const std::pair<const char*, std::string> streams[] = {
      {"a fake block and a contract", fake + writeBlock(blocks, 1, "licence=NONE", 2)},
      {"two fake blocks", fake + otherFake},
      {"two fake blocks and a contract",
       fake + otherFake + writeBlock(blocks, 2, "licence=NONE", 2)},
      {"a data block of 0 bytes and a fake block", empty + fake},
      {"a data block of 0 bytes, a fake block and a contract",
       fake + empty + writeBlock(blocks, 2, "licence=NONE", 2)},
  };
  int n = 0;
  for (const auto& [what, stream] : streams) {
    SCOPED_TRACE(what);
    mCapture.logger().clear();
    // Loading from a stream gives null and logs that the stream holds no content. It never returns
    // an empty reader.
    EXPECT_EQ(loadPacked(writer.get(), stream), kNull);
    EXPECT_TRUE(mCapture.logger().contains(
        "[Error] Load resource from stream failed due to the stream holds no content"))
        << mCapture.logger().errorText();

    // The same blocks as a single file the manifest lists.
    const std::string top = mDir.file("single" + std::to_string(n++));
    {
      ArchivePtr packer = openArchive(top);
      ASSERT_TRUE(packer);
      // A real single-file resource is stored first so the manifest lists "res" in that form. Its
      // file is then overwritten with the crafted stream.
      ASSERT_TRUE(store(packer.get(), "res", patternBytes(100, 3), fileOptions(4, 1, true)));
    }
    writeFile(top + "/res", stream);
    ArchivePtr archive = openArchive(top);
    ASSERT_TRUE(archive);
    mCapture.logger().clear();
    EXPECT_EQ(loadByName(archive.get(), "res"), kNull);
    EXPECT_TRUE(mCapture.logger().contains("holds no content")) << mCapture.logger().errorText();
  }

  // Block files: a manifest entry that lists only the fake block.
  const std::string top = mDir.file("files");
  const BlockFileResource res = storeBlockFileResource(top, patternBytes(30, 9));
  ASSERT_EQ(res.dataFiles.size(), 3u);
  RefPtr<IManifest> manifest = readTreeManifest(top);
  ASSERT_TRUE(manifest);
  // The three data-file items are dropped, leaving the fake block as the only item the manifest
  // lists for "res".
  for (const std::string& file : res.dataFiles) ASSERT_TRUE(manifest->removeItem("res/" + file));
  ASSERT_TRUE(writeTreeManifest(manifest.get(), top));
  ArchivePtr archive = openArchive(top);
  ASSERT_TRUE(archive);
  ASSERT_EQ(archive->getBlockFiles("res"), std::vector<std::string>{res.fakeFile});
  mCapture.logger().clear();
  EXPECT_EQ(loadByName(archive.get(), "res"), kNull);
  EXPECT_TRUE(
      mCapture.logger().contains("[Error] Load resource 'res' failed due to it holds no content"))
      << mCapture.logger().errorText();
}

TEST_F(LoadingTest, ManifestNamingFilesOutsideTheResourceIsRefused) {
  const std::string top = mDir.file("t/root");
  // Two 24-byte decoys are placed: 'S' inside the root and 'T' one level above it. A forged item
  // name could reach either one.
  writeFile(top + "/outside.bin", std::string(24, 'S'));
  writeFile(mDir.file("t/outside.bin"), std::string(24, 'T'));
  {
    ArchivePtr packer = openArchive(top);
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "res", patternBytes(40, 5), fileOptions(3, 1)));
  }
  // The untouched manifest is restored at the start of each case, so forgeries never pile up.
  const std::string clean = readFile(top + "/manifest.json");
  for (const std::string forged : {"../outside.bin", "../../outside.bin"}) {
    SCOPED_TRACE(forged);
    writeFile(top + "/manifest.json", clean);
    RefPtr<IManifest> manifest = readTreeManifest(top);
    ASSERT_TRUE(manifest);
    ASSERT_TRUE(manifest->addItem("res", ItemData{forged, "", 4, 24, 0}));
    ASSERT_TRUE(writeTreeManifest(manifest.get(), top));
    // The manifest file is refused as a whole, so nothing is loaded from it.
    mCapture.logger().clear();
    // Opening fails outright, so no archive exists to load from the forged manifest.
    EXPECT_FALSE(openArchive(top));
    EXPECT_FALSE(mCapture.logger().errors().empty());
  }

  // The block reader checks the names it is handed as well.
  ArchivePtr archive = openArchive(mDir.file("t/other"));
  ASSERT_TRUE(archive);
  RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(64, true);
  // Besides names that climb upward, the literal "__COPY__" and a 32-character hex string are also
  // refused as block file names.
  for (const std::string forged : {"../outside.bin", "../../root/outside.bin", "__COPY__",
                                   "0123456789ABCDEF0123456789abcdef"}) {
    SCOPED_TRACE(forged);
    mCapture.logger().clear();
    EXPECT_EQ(decryptBlockFiles(archive.get(), "../root/res", writer.get(),
                                {ItemData{forged, "", 4, 24, 0}}),
              kFailed);
    EXPECT_TRUE(mCapture.logger().contains("is not a block file"));
    // A refused name leaves the writer untouched, with its offset still at 0.
    EXPECT_EQ(writer->getOffset(), 0u);
  }
}

TEST_F(LoadingTest, DecryptResourceTakesOnlyTheItemsItIsGiven) {
  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  const std::string source = patternBytes(100, 6);
  ASSERT_TRUE(store(archive.get(), "res", source, fileOptions(3, 1)));
  RefPtr<IManifest> manifest = readTreeManifest(root());
  ASSERT_TRUE(manifest);
  std::vector<ItemData> items;
  // Items are collected in getBlockFiles order, the order decryption appends content in.
  for (const std::string& file : archive->getBlockFiles("res")) {
    items.push_back(*manifest->getItem("res/" + file));
  }
  ASSERT_EQ(items.size(), 3u);
  RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
  // An empty item list returns 0 and writes no content. The same writer then takes the full 100
  // bytes.
  EXPECT_EQ(decryptBlockFiles(archive.get(), "res", writer.get(), {}), 0u);
  EXPECT_EQ(decryptBlockFiles(archive.get(), "res", writer.get(), items), 100u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(writer->getBuffer()), 100), source);

  // A forged stored size is never used to size anything: the file's own
  // size disagrees, and that ends the load.
  std::vector<ItemData> forged = items;
  forged[0].userData1 = 0xFFFFFFFF;
  // A separate writer keeps the successful 100-byte result above intact.
  RefPtr<IStreamWriter> other = getFactory()->createStreamWriterFromMemory(0, true);
  EXPECT_EQ(decryptBlockFiles(archive.get(), "res", other.get(), forged), kFailed);
  EXPECT_TRUE(mCapture.logger().contains("block file size is not match"));
}

// ---- Packed streams -----------------------------------------------------------

TEST_F(LoadingTest, DamagedPackedStreamsFail) {
  // A fixed seed makes the block layout the same on every run, so the offsets below are stable.
  Math::setRandomSeed(77);
  ArchivePtr archive = openArchive(std::string(), "contract");
  ASSERT_TRUE(archive);
  const std::string source = patternBytes(1000, 7);
  const std::string packed = pack(archive.get(), source, fileOptions(5, 2));
  ASSERT_EQ(loadPacked(archive.get(), packed), source);
  const std::vector<Header> headers = headersOf(archive.get(), packed);
  ASSERT_EQ(headers.size(), 6u);  // 3 data, 2 fake, 1 external data
  // A header's size is its whole block's length, and the sizes add up to the stream length. So the
  // first block's size is where the second block starts.
  const size_t second = headers[0].size;
  const size_t middle = second + headers[1].size / 2;

  // Of the second block's header, inside the block.
  const uint32_t offset = corekit_test::decodeBlock(packed, second).offset;
  // Each case flips bit 0x40 of one byte in a copy, leaving packed intact for the other cases.
  auto flipped = [&](size_t at) {
    std::string bytes = packed;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"cut by one byte", packed.substr(0, packed.size() - 1)},
      {"cut in the middle of the second block", packed.substr(0, middle)},
      {"cut after the first block's header", packed.substr(0, headers[0].size / 2)},
      {"offset word of the second block broken", flipped(second + 1)},
      {"size of the second block broken", flipped(second + offset + 8)},
      {"item size of the second block broken", flipped(second + offset + 7)},
      {"trailing garbage", packed + "garbage!"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    RefPtr<IStreamReader> reader = readerOver(bytes);
    reader->seek(0, Begin);
    EXPECT_FALSE(archive->loadResourceFromStream(reader.get()));
    // On failure the reader is put back where it was, at 0 here.
    EXPECT_EQ(reader->getOffset(), 0u);
  }
}

TEST_F(LoadingTest, DamagedSingleFileFails) {
  const std::string source = patternBytes(500, 8);
  {
    ArchivePtr packer = openArchive(root(), "contract");
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "one", source, fileOptions(4, 1, true)));
    ASSERT_TRUE(store(packer.get(), "two", source, fileOptions(4, 1, true)));
    ASSERT_TRUE(store(packer.get(), "gone", source, fileOptions(4, 1, true)));
  }
  // There are three damages: "gone" has no file, "one" is cut by two bytes, and "two" has one bit
  // flipped in its second block.
  fs::remove(root() + "/gone");
  const std::string bytes = readFile(root() + "/one");
  writeFile(root() + "/one", bytes.substr(0, bytes.size() - 2));
  // The offset word of the second block of "two" broken.
  std::string corrupted = readFile(root() + "/two");
  // A rootless archive is used only to walk the headers of the file's bytes.
  ArchivePtr walker = openArchive(std::string());
  ASSERT_TRUE(walker);
  const std::vector<Header> headers = headersOf(walker.get(), corrupted);
  ASSERT_GE(headers.size(), 2u);
  // headers[0].size is where the second block begins. Its first byte has its lowest bit flipped.
  corrupted[headers[0].size] ^= 0x01;
  writeFile(root() + "/two", corrupted);

  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  for (const char* name : {"one", "two", "gone"}) {
    mCapture.logger().clear();
    EXPECT_EQ(loadByName(archive.get(), name), kNull) << name;
    // The log says why.
    EXPECT_FALSE(mCapture.logger().errors().empty()) << name;
  }
}

TEST_F(LoadingTest, PlainTextIsNotAPackedStream) {
  ArchivePtr archive = openArchive(std::string());
  ASSERT_TRUE(archive);
  RefPtr<IStreamReader> text = readerOver("just some plain text, not blocks at all");
  // Starting at offset 5 checks that the failure puts the reader back at 5, not at 0.
  text->seek(5, Begin);
  EXPECT_FALSE(archive->loadResourceFromStream(text.get()));
  EXPECT_EQ(text->getOffset(), 5u);
  const std::vector<std::string> errors = mCapture.logger().errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(
      errors.back().find("Load resource from stream failed due to it's not encrypted resource"),
      std::string::npos);

  // An empty stream and a null reader are both refused.
  RefPtr<IStreamReader> empty = readerOver("");
  EXPECT_FALSE(archive->loadResourceFromStream(empty.get()));
  EXPECT_FALSE(archive->loadResourceFromStream(nullptr));
}

TEST_F(LoadingTest, LoadsFromTheReadersPositionAndPutsItBack) {
  Math::setRandomSeed(5);
  ArchivePtr archive = openArchive(std::string());
  ASSERT_TRUE(archive);
  const std::string source = patternBytes(777, 10);
  const std::string packed = pack(archive.get(), source, fileOptions(6, 2));
  // Six bytes of prefix come before the stream, and the load starts at offset 6. The reader must
  // be back at 6 afterwards.
  RefPtr<IStreamReader> reader = readerOver("PREFIX" + packed);
  reader->seek(6, Begin);
  RefPtr<IStreamReader> plain = archive->loadResourceFromStream(reader.get());
  EXPECT_EQ(bytesOf(plain.get()), source);
  EXPECT_EQ(reader->getOffset(), 6u);
}

TEST_F(LoadingTest, AZeroSizeHeaderEndsTheWalk) {
  Math::setRandomSeed(11);
  ArchivePtr archive = openArchive(std::string());
  ASSERT_TRUE(archive);
  const std::string packed = pack(archive.get(), patternBytes(64, 11), fileOptions(3, 1));
  const size_t count = headersOf(archive.get(), packed).size();
  ASSERT_EQ(count, 3u);
  // A hand-built block whose header size is 0.
  const std::string zero = craftBlock(4, Header{0, 0, 0, 1}, 20);

  // Behind valid blocks, and at the very start: the walk stops there at once.
  EXPECT_EQ(headersOf(archive.get(), packed + zero + packed).size(), count);
  EXPECT_TRUE(headersOf(archive.get(), zero + packed).empty());
  // A trailing zero-size block makes the whole load fail rather than returning the blocks in front
  // of it.
  EXPECT_EQ(loadPacked(archive.get(), packed + zero), kNull);
  EXPECT_EQ(loadPacked(archive.get(), zero + packed), kNull);
}

TEST_F(LoadingTest, WalkListsHeadersInStreamOrderAndKeepsThePosition) {
  Math::setRandomSeed(12);
  ArchivePtr archive = openArchive(std::string(), "ext");
  ASSERT_TRUE(archive);
  const std::string packed = pack(archive.get(), patternBytes(90, 12), fileOptions(4, 1));
  RefPtr<IStreamReader> reader = readerOver("xy" + packed);
  reader->seek(2, Begin);
  const std::vector<Header> headers =
      impl(archive.get())->codec().decryptBlockHeaders(reader.get());
  EXPECT_EQ(reader->getOffset(), 2u);
  ASSERT_EQ(headers.size(), 5u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(headers[i].index, i);
    // 90 bytes stored in three data blocks gives an itemSize of 30 for each.
    EXPECT_EQ(headers[i].itemSize, 30u);
    EXPECT_EQ(headers[i].flags, 1u);
  }
  EXPECT_TRUE(isFakeItem(headers[3]));
  EXPECT_EQ(headers[4].index, 4u);
  EXPECT_EQ(headers[4].itemSize, 3u);
  EXPECT_EQ(headers[4].flags, 2u);
  size_t total = 0;
  for (const Header& header : headers) total += header.size;
  // The block sizes tile the stream exactly, with no gap or overlap.
  EXPECT_EQ(total, packed.size());
  EXPECT_TRUE(impl(archive.get())->codec().decryptBlockHeaders(nullptr).empty());
}

// ---- Traversal ----------------------------------------------------------------

TEST_F(LoadingTest, TraverseFilesReportsEachResourceOnceInByteOrder) {
  ArchivePtr archive = openArchive(root());
  ASSERT_TRUE(archive);
  ASSERT_TRUE(store(archive.get(), "img/a.png", "0123456789", fileOptions(4, 1)));
  ASSERT_TRUE(storeCopy(archive.get(), "b.txt", "plain"));
  ASSERT_TRUE(store(archive.get(), "img/sub/c.bin", patternBytes(2, 1), fileOptions(4, 1, true)));
  ASSERT_TRUE(store(archive.get(), "Z.bin", patternBytes(50, 2), fileOptions(6, 1)));

  struct Seen {
    IEncryptedFileArchive* archive;
    std::vector<TFileFinderData<char>> entries;
    std::vector<std::string> loaded;
  };
  // The callback runs once per resource and loads each resource through the archive it was handed.
  auto collect = [](IArchive* from, const TFileFinderData<char>& entry, void* context) {
    auto* seen = static_cast<Seen*>(context);
    EXPECT_EQ(from, static_cast<IArchive*>(seen->archive));
    seen->entries.push_back(entry);
    // The walk is over: the callback may use the archive.
    RefPtr<IStreamReader> reader = from->loadResource(entry.relativePath);
    seen->loaded.push_back(bytesOf(reader.get()));
  };

  ArchivePtr fresh = openArchive(root());
  ASSERT_TRUE(fresh);
  Seen seen{fresh.get(), {}, {}};
  // The four entries come back ordered by byte value. 'Z' (0x5A) sorts before 'b' (0x62) and 'i'.
  fresh->traverseFiles(".", collect, &seen);
  ASSERT_EQ(seen.entries.size(), 4u);
  // An entry's size adds up its stored blocks, fake ones included, so a plain copy reports 0. For
  // example, a.png's 10 bytes go into data blocks of 3, 3 and 4, plus a fake block of 3.
  const struct {
    const char* path;
    const char* name;
    uint64_t size;
  } expected[] = {
      {"./Z.bin", "Z.bin", 50 + 10},  // five data blocks of 10, one fake of 10
      {"./b.txt", "b.txt", 0},
      {"./img/a.png", "a.png", 3 + 3 + 4 + 3},
      {"./img/sub/c.bin", "c.bin", 2 + 2},  // one data block, one fake
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].path);
    const TFileFinderData<char>& entry = seen.entries[i];
    EXPECT_EQ(entry.relativePath, expected[i].path);
    EXPECT_EQ(entry.name, expected[i].name);
    EXPECT_EQ(entry.size, expected[i].size);
    // fullPath is the root joined to the relative path with its "./" removed.
    EXPECT_EQ(entry.fullPath, root() + "/" + std::string(expected[i].path + 2));
    EXPECT_EQ(entry.attributes, 0u);
    EXPECT_EQ(entry.creationTime, 0u);
    EXPECT_EQ(entry.lastAccessTime, 0u);
    EXPECT_EQ(entry.lastWriteTime, 0u);
  }
  // Index 1 is b.txt and index 2 is a.png, following the order checked above.
  EXPECT_EQ(seen.loaded[1], "plain");
  EXPECT_EQ(seen.loaded[2], "0123456789");

  Seen below{fresh.get(), {}, {}};
  // Traversing "img" also reaches the nested "img/sub".
  fresh->traverseFiles("img", collect, &below);
  ASSERT_EQ(below.entries.size(), 2u);
  EXPECT_EQ(below.entries[0].relativePath, "./img/a.png");
  EXPECT_EQ(below.entries[1].relativePath, "./img/sub/c.bin");

  Seen none{fresh.get(), {}, {}};
  fresh->traverseFiles("nowhere", collect, &none);
  EXPECT_TRUE(none.entries.empty());
  // A null callback with a null context must not fail.
  fresh->traverseFiles(".", nullptr, nullptr);
}

// ---- Read-only trees and threads -------------------------------------------------

TEST_F(LoadingTest, ReadOnlyTreeLoads) {
  const std::string files = patternBytes(3000, 13);
  const std::string single = patternBytes(2000, 14);
  {
    ArchivePtr packer = openArchive(root(), "c");
    ASSERT_TRUE(packer);
    ASSERT_TRUE(store(packer.get(), "d/files", files, fileOptions(5, 1)));
    ASSERT_TRUE(store(packer.get(), "d/single", single, fileOptions(5, 1, true)));
    ASSERT_TRUE(storeCopy(packer.get(), "d/copy", "copy"));
  }
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto listable =
      readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // The root is listed by hand because recursive_directory_iterator yields only what lies below
  // it.
  std::vector<fs::path> directories{root()};
  for (const auto& entry : fs::recursive_directory_iterator(root())) {
    if (entry.is_directory()) {
      directories.push_back(entry.path());
    } else {
      fs::permissions(entry.path(), readOnly);
    }
  }
  // Directories lose write permission only after the walk and keep exec, so they can still be
  // entered.
  for (const fs::path& directory : directories) fs::permissions(directory, listable);

  ArchivePtr archive = openArchive(root());
  // EXPECT is used rather than ASSERT, so the permission restore at the end still runs when
  // opening fails.
  EXPECT_TRUE(archive);
  if (archive) {
    EXPECT_TRUE(loadByName(archive.get(), "d/files") == files);
    EXPECT_TRUE(loadByName(archive.get(), "d/single") == single);
    EXPECT_EQ(loadByName(archive.get(), "d/copy"), "copy");
  }
  // Owner rights are given back so the temporary directory can remove the tree.
  for (const fs::path& directory : directories) fs::permissions(directory, fs::perms::owner_all);
}

TEST_F(LoadingTest, ResourcesPackedOnEightThreadsLoadBackOnEightThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 12;
  auto nameOf = [](int t, int i) { return "t" + std::to_string(t) + "/r" + std::to_string(i); };
  auto sourceOf = [](int t, int i) {
    // Sizes run from 1 to 97 bytes. For example, t = 2 and i = 5 gives 29 % 97 + 1 = 30 bytes with
    // pattern seed 2005.
    return patternBytes(1 + (t * kPerThread + i) % 97, t * 1000 + i);
  };
  {
    ArchivePtr archive = openArchive(root(), "shared contract");
    ASSERT_TRUE(archive);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t]() {
        for (int i = 0; i < kPerThread; ++i) {
          // Odd i is stored as a single file and even i as block files. Each thread writes only
          // its own names.
          store(archive.get(), nameOf(t, i), sourceOf(t, i), fileOptions(4, 1, i % 2 == 1));
        }
      });
    }
    // Every writer thread joins before the archive goes out of scope.
    for (std::thread& thread : threads) thread.join();
  }

  ArchivePtr fresh = openArchive(root());
  ASSERT_TRUE(fresh);
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread loads another thread's resources, all through one archive.
    threads.emplace_back([&, t]() {
      // Each thread reads the names of the thread three ahead. For example, thread 6 reads thread
      // 1's names, so no thread reads back its own writes.
      const int from = (t + 3) % kThreads;
      for (int i = 0; i < kPerThread; ++i) {
        if (loadByName(fresh.get(), nameOf(from, i)) == sourceOf(from, i)) ++matched;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All 8 × 12 = 96 loads must match their source.
  EXPECT_EQ(matched.load(), kThreads * kPerThread);
  EXPECT_TRUE(mCapture.logger().errors().empty());
}

}  // namespace
}  // namespace ORNEL
