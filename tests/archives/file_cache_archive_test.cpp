/*
 * Tests FileCacheArchive, an archive that keeps loaded files in memory on top of an inner
 * FileArchive. A cached entry's elapsed time is advanced by update and reset on each hit, and the
 * entry is removed once that time reaches its cacheTime. A file is cached only if the bytes
 * already used plus its size stay strictly below maxBytes. Writing through createResource or
 * writeResource drops every cached copy of the file under any spelling of its name, and removeAll
 * drops them all. Tests tell a cached copy from a fresh read by rewriting the file with onDisk.
 * Hit readers are separate streams whose bytes outlive expiry, clearCaches and the archive itself.
 */
#include "archives/file_cache_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archives/file_archive.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "support/archive_listing.h"
#include "support/capturing_logger.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using corekit_test::Listed;
using corekit_test::listFiles;
using corekit_test::readAll;
using corekit_test::readFile;
using corekit_test::relativePaths;
using corekit_test::ScopedWorkingDirectory;
using corekit_test::TempDir;
using corekit_test::writeFile;
using ORNEL::FileCacheArchive;
using ORNEL::IArchive;
using ORNEL::IFileCacheArchive;
using ORNEL::IStreamReader;
using ORNEL::IStreamWriter;
using ORNEL::PassRefPtr;
using ORNEL::RefPtr;

// Used as maxBytes it lifts the size limit, and as cacheTime it stops expiry.
constexpr uint32_t kForever = IFileCacheArchive::kForever;

// The content of one load, read whole; "<null>" when the load failed.
std::string loadText(IArchive* archive, const std::string& name) {
  RefPtr<IStreamReader> reader(archive->loadResource(name));
  return reader ? readAll(reader.get()) : "<null>";
}

// Builds the archive through the factory, downcasts it for the calls the tests make on
// FileCacheArchive, and sets cacheTime. A null archive is returned as is.
RefPtr<FileCacheArchive> makeCache(const std::string& root, uint32_t maxBytes, uint32_t cacheTime) {
  PassRefPtr<IFileCacheArchive> made = ::getFactory()->createFileCacheArchive(root, maxBytes);
  RefPtr<FileCacheArchive> archive(static_cast<FileCacheArchive*>(made.get()));
  // Replaces the factory's starting cacheTime before any load happens.
  if (archive) archive->setConfig({cacheTime});
  return archive;
}

class FileCacheArchiveTest : public ::testing::Test {
 protected:
  // Rewrites a file behind the archive's back, so a cached copy and a fresh
  // read can be told apart by their content.
  void onDisk(const std::string& name, const std::string& bytes) {
    writeFile(mDir.file(name), bytes);
  }

  size_t errorCount() { return mCapture.logger().errors().size(); }

  TempDir mDir;
  corekit_test::ScopedCapture mCapture;
};

// The factory starts the archive with cacheTime kForever, and setConfig replaces it.
TEST_F(FileCacheArchiveTest, FactoryMakesAnInitialisedArchive) {
  RefPtr<IFileCacheArchive> archive(::getFactory()->createFileCacheArchive(mDir.path(), kForever));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->getRefCount(), 1u);
  EXPECT_EQ(archive->getConfig().cacheTime, kForever);
  archive->setConfig({120000});
  EXPECT_EQ(archive->getConfig().cacheTime, 120000u);
}

// With cacheTime 1000, an entry goes once its elapsed time reaches 1000, and each hit sets that
// time back to 0. Two updates of 999 with a hit between them never reach 1000, while a single
// update of 1000 removes the entry and its bytes.
TEST_F(FileCacheArchiveTest, EntryLivesUntilItsTimeRunsOutAndEveryHitRestartsIt) {
  onDisk("a.txt", "version 1");
  auto archive = makeCache(mDir.path(), kForever, 1000);

  EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 1");  // read from the file
  onDisk("a.txt", "version 2");
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 1");  // from memory

  archive->update(999);
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 1");  // still a hit; time restarts
  archive->update(999);
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 1");  // 999 after the restart
  EXPECT_EQ(archive->getCacheCount(), 1u);

  archive->update(1000);
  EXPECT_EQ(archive->getCacheCount(), 0u);
  EXPECT_EQ(archive->getUsedBytes(), 0u);
  // After expiry the load goes to disk and caches the new content, so version 3 stays unseen.
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 2");  // read from the file again
  onDisk("a.txt", "version 3");
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 2");  // and cached anew
}

// An entry takes its cacheTime when it is cached or hit, not when update runs.
TEST_F(FileCacheArchiveTest, AgeingRules) {
  onDisk("a.txt", "old a");
  onDisk("b.txt", "old b");
  auto archive = makeCache(mDir.path(), kForever, 0);
  // cacheTime 0: gone at the next update, however little time passed.
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "old a");
  // Elapsed 0 already reaches a cacheTime of 0.
  archive->update(0);
  EXPECT_EQ(archive->getCacheCount(), 0u);

  // Entries cached under kForever never expire; a new cacheTime leaves the
  // entries already cached alone until their next hit.
  archive->setConfig({kForever});
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "old a");
  archive->setConfig({100});
  EXPECT_EQ(loadText(archive.get(), "b.txt"), "old b");
  onDisk("a.txt", "new a");
  onDisk("b.txt", "new b");
  // One very large step expires b, cached under 100, but not a, cached under kForever.
  archive->update(0xFFFFFFFE);
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "old a");  // kForever entry; now 100 ms
  EXPECT_EQ(loadText(archive.get(), "b.txt"), "new b");
  archive->update(100);
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "new a");
}

// The 10-byte file is cached under a limit of 11 but not under 10 or 0. The load returns the
// content either way.
TEST_F(FileCacheArchiveTest, SizeLimitIsStrict) {
  onDisk("ten.bin", "0123456789");
  const struct {
    uint32_t maxBytes;
    bool cached;
  } cases[] = {{kForever, true}, {11, true}, {10, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBytes);
    auto archive = makeCache(mDir.path(), c.maxBytes, kForever);
    EXPECT_EQ(loadText(archive.get(), "ten.bin"), "0123456789");
    EXPECT_EQ(archive->getCacheCount(), c.cached ? 1u : 0u);
    EXPECT_EQ(archive->getUsedBytes(), c.cached ? 10u : 0u);
  }
}

// With a limit of 25, a and b use 20 bytes. Adding c would make 30, which is not below 25, so c is
// served uncached and every later load reads the file again.
TEST_F(FileCacheArchiveTest, UsedBytesAddUpAcrossEntries) {
  onDisk("a", std::string(10, 'a'));
  onDisk("b", std::string(10, 'b'));
  onDisk("c", std::string(10, 'c'));
  auto archive = makeCache(mDir.path(), 25, kForever);
  EXPECT_EQ(loadText(archive.get(), "a"), std::string(10, 'a'));
  EXPECT_EQ(loadText(archive.get(), "b"), std::string(10, 'b'));
  EXPECT_EQ(loadText(archive.get(), "c"), std::string(10, 'c'));  // 30 would not fit
  EXPECT_EQ(archive->getUsedBytes(), 20u);
  EXPECT_EQ(archive->getCacheCount(), 2u);
  onDisk("c", "changed");
  EXPECT_EQ(loadText(archive.get(), "c"), "changed");  // served from the file every time

  // clearCaches empties the cache and resets the byte count.
  archive->clearCaches();
  EXPECT_EQ(archive->getUsedBytes(), 0u);
  EXPECT_EQ(archive->getCacheCount(), 0u);
}

// The reader from a miss starts at offset 0, even though the archive also cached the file's bytes.
TEST_F(FileCacheArchiveTest, MissReaderStartsAtTheBeginning) {
  onDisk("a.txt", "whole content");
  auto archive = makeCache(mDir.path(), kForever, kForever);
  RefPtr<IStreamReader> miss(archive->loadResource("a.txt"));
  ASSERT_TRUE(miss);
  EXPECT_EQ(miss->getOffset(), 0u);
  EXPECT_EQ(readAll(miss.get()), "whole content");

  // Hit readers are independent of each other.
  RefPtr<IStreamReader> first(archive->loadResource("a.txt"));
  RefPtr<IStreamReader> second(archive->loadResource("a.txt"));
  ASSERT_TRUE(first && second);
  char head[5] = {};
  // Reading 5 bytes from one hit reader leaves the other at offset 0 with the whole content.
  ASSERT_EQ(first->readBuffer(head, 5), 5u);
  EXPECT_EQ(std::string(head, 5), "whole");
  EXPECT_EQ(second->getOffset(), 0u);
  EXPECT_EQ(readAll(second.get()), "whole content");
}

// A failed load caches nothing and uses no bytes.
TEST_F(FileCacheArchiveTest, MissingNameIsNullAndCachesNothing) {
  auto archive = makeCache(mDir.path(), kForever, kForever);
  EXPECT_FALSE(archive->loadResource("missing.bin"));
  EXPECT_EQ(archive->getCacheCount(), 0u);
  EXPECT_EQ(archive->getUsedBytes(), 0u);
}

// A zero-byte file still becomes an entry, and its hit reader is empty and already at its end.
TEST_F(FileCacheArchiveTest, EmptyFileIsCachedAndServed) {
  onDisk("empty", "");
  auto archive = makeCache(mDir.path(), kForever, kForever);
  EXPECT_EQ(loadText(archive.get(), "empty"), "");
  EXPECT_EQ(archive->getCacheCount(), 1u);
  RefPtr<IStreamReader> hit(archive->loadResource("empty"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->getSize(), 0u);
  EXPECT_TRUE(hit->reachEnd());
}

// Three hit readers taken while the entry is live must still read all 4096 bytes after the entry
// expires, after clearCaches, and after the archive's last test reference is dropped.
TEST_F(FileCacheArchiveTest, HitReaderOutlivesItsEntry) {
  onDisk("a.bin", corekit_test::patternBytes(4096, 7));
  const std::string expected = readFile(mDir.file("a.bin"));
  auto archive = makeCache(mDir.path(), kForever, 10);
  EXPECT_EQ(loadText(archive.get(), "a.bin"), expected);

  RefPtr<IStreamReader> afterExpiry(archive->loadResource("a.bin"));
  RefPtr<IStreamReader> afterClear(archive->loadResource("a.bin"));
  RefPtr<IStreamReader> afterDestruction(archive->loadResource("a.bin"));
  ASSERT_TRUE(afterExpiry && afterClear && afterDestruction);

  archive->update(10);
  ASSERT_EQ(archive->getCacheCount(), 0u);
  EXPECT_EQ(readAll(afterExpiry.get()), expected);

  // Reloads to refill the cache, so clearCaches has an entry to drop.
  EXPECT_EQ(loadText(archive.get(), "a.bin"), expected);
  archive->clearCaches();
  EXPECT_EQ(readAll(afterClear.get()), expected);

  // Drops the test's reference to the archive while the reader is still held.
  archive = nullptr;
  EXPECT_EQ(readAll(afterDestruction.get()), expected);
}

// Entries are keyed by the name as given, so "img/a.png" and "./img//a.png" are two entries.
// Creating the file drops both and keeps b. The 5 used bytes afterwards are b.png's "other".
TEST_F(FileCacheArchiveTest, WritingAResourceDropsItsCachedCopy) {
  onDisk("img/a.png", "old");
  onDisk("img/b.png", "other");
  auto archive = makeCache(mDir.path(), kForever, kForever);
  EXPECT_EQ(loadText(archive.get(), "img/a.png"), "old");
  EXPECT_EQ(loadText(archive.get(), "./img//a.png"), "old");  // same file, second entry
  EXPECT_EQ(loadText(archive.get(), "img/b.png"), "other");
  ASSERT_EQ(archive->getCacheCount(), 3u);
  // A hit reader taken before the write.
  RefPtr<IStreamReader> held(archive->loadResource("img/a.png"));

  {
    RefPtr<IStreamWriter> writer(archive->createResource("img/a.png"));
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->writeBuffer("new!", 4), 4u);
  }
  EXPECT_EQ(archive->getCacheCount(), 1u);  // both names of the file dropped
  EXPECT_EQ(archive->getUsedBytes(), 5u);
  EXPECT_EQ(loadText(archive.get(), "img/a.png"), "new!");
  EXPECT_EQ(loadText(archive.get(), "./img//a.png"), "new!");
  EXPECT_EQ(readAll(held.get()), "old");  // a reader already handed out keeps its bytes
}

// writeResource writes the whole buffer and returns the count written, or kStreamError on failure.
// Like createResource, it drops both cached spellings of the name.
TEST_F(FileCacheArchiveTest, WritingAWholeResourceDropsItsCachedCopyAndMakesItsDirectories) {
  onDisk("img/a.png", "old");
  auto archive = makeCache(mDir.path(), kForever, kForever);
  EXPECT_EQ(loadText(archive.get(), "img/a.png"), "old");
  EXPECT_EQ(loadText(archive.get(), "./img//a.png"), "old");

  const uint8_t fresh[] = {'n', 'e', 'w', '!'};
  EXPECT_EQ(archive->writeResource("img/a.png", fresh, 4), 4u);
  // Both entries for img/a.png are gone.
  EXPECT_EQ(archive->getCacheCount(), 0u);
  EXPECT_EQ(loadText(archive.get(), "./img//a.png"), "new!");
  // Directories that are missing are made; an empty resource is a file too.
  EXPECT_EQ(archive->writeResource("deep/er/b.bin", fresh, 2), 2u);
  EXPECT_EQ(readFile(mDir.file("deep/er/b.bin")), "ne");
  EXPECT_EQ(archive->writeResource("deep/empty", nullptr, 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(mDir.file("deep/empty")));

  // A file where a directory must go, and a name outside the root.
  onDisk("blocked", "a file");
  // A regular file named "blocked" stands where a directory must be made, so the write fails.
  EXPECT_EQ(archive->writeResource("blocked/c.bin", fresh, 4), ORNEL::kStreamError);
  // Refused, and nothing is written above the root.
  EXPECT_EQ(archive->writeResource("../outside.bin", fresh, 4), ORNEL::kStreamError);
  EXPECT_FALSE(fs::exists(mDir.file("../outside.bin")));
}

// removeAll empties the root but keeps it, and drops all entries, so a.txt is no longer served
// from memory afterwards.
TEST_F(FileCacheArchiveTest, RemoveAllDropsEveryCachedCopy) {
  onDisk("root/a.txt", "a");
  onDisk("root/img/b.png", "b");
  auto archive = makeCache(mDir.file("root"), kForever, kForever);
  EXPECT_EQ(loadText(archive.get(), "a.txt"), "a");
  EXPECT_EQ(loadText(archive.get(), "img/b.png"), "b");
  EXPECT_TRUE(archive->removeAll());
  EXPECT_EQ(archive->getCacheCount(), 0u);
  EXPECT_EQ(archive->getUsedBytes(), 0u);
  EXPECT_FALSE(archive->loadResource("a.txt"));
  EXPECT_TRUE(fs::is_directory(mDir.file("root")));
}

// The cache archive applies FileArchive's root check: "/" and "." (here mDir) are refused with one
// error each, and nothing is removed.
TEST_F(FileCacheArchiveTest, RemoveAllRefusesTheFileSystemRootAndTheWorkingDirectory) {
  // Checked first, so a wrong answer stops the test before any real removal of "/" is tried.
  ASSERT_FALSE(ORNEL::FileArchive::isRemovableRoot("/"));
  ASSERT_FALSE(ORNEL::FileArchive::isRemovableRoot("."));
  onDisk("keep.txt", "keep");
  ScopedWorkingDirectory inside(mDir.path());
  for (const char* root : {"/", "."}) {
    SCOPED_TRACE(root);
    auto archive = makeCache(root, kForever, kForever);
    ASSERT_TRUE(archive);
    const size_t before = errorCount();
    EXPECT_FALSE(archive->removeAll());
    EXPECT_EQ(errorCount(), before + 1);
  }
  EXPECT_EQ(readFile(mDir.file("keep.txt")), "keep");
}

// Load and create each refuse climbing and absolute names with one error per call, and nothing
// gets cached.
TEST_F(FileCacheArchiveTest, NamesThatLeaveTheRootAreRefused) {
  onDisk("outside.txt", "secret");
  onDisk("root/a.txt", "a");
  auto archive = makeCache(mDir.file("root"), kForever, kForever);
  const std::string names[] = {"../outside.txt", "a/../../outside.txt", "../../root/a.txt",
                               mDir.file("outside.txt")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const size_t before = errorCount();
    EXPECT_FALSE(archive->loadResource(name));
    EXPECT_FALSE(archive->createResource(name));
    EXPECT_EQ(errorCount(), before + 2);
  }
  EXPECT_EQ(archive->getCacheCount(), 0u);
  EXPECT_EQ(readFile(mDir.file("outside.txt")), "secret");
}

// Traversal callbacks receive the FileArchive inside the cache rather than the cache itself, and
// the same one for every file.
TEST_F(FileCacheArchiveTest, TraverseHandsTheInnerArchiveToTheCallback) {
  onDisk("a.txt", "a");
  onDisk("img/b.png", "b");
  onDisk("img/deep/c.png", "c");
  auto archive = makeCache(mDir.path(), kForever, kForever);
  const std::vector<Listed> listed = listFiles(archive.get(), ".");
  EXPECT_EQ(relativePaths(listed),
            (std::vector<std::string>{"a.txt", "img/b.png", "img/deep/c.png"}));

  ASSERT_FALSE(listed.empty());
  IArchive* inner = listed.front().archive;
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, static_cast<IArchive*>(archive.get()));
  EXPECT_EQ(dynamic_cast<ORNEL::FileArchive*>(inner) != nullptr, true);
  for (const Listed& item : listed) EXPECT_EQ(item.archive, inner);
  // The inner archive serves the same root, bypassing the cache.
  EXPECT_EQ(loadText(inner, "img/b.png"), "b");
}

// getRoot keeps "." as given. Loads are cached, and a created file lands in the working directory.
TEST_F(FileCacheArchiveTest, DotRootWorksInTheWorkingDirectory) {
  onDisk("a.txt", "version 1");
  ScopedWorkingDirectory inside(mDir.path());
  {
    auto archive = makeCache(".", kForever, kForever);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->getRoot(), ".");
    EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 1");
    onDisk("a.txt", "version 2");
    EXPECT_EQ(loadText(archive.get(), "a.txt"), "version 1");
    {
      RefPtr<IStreamWriter> writer(archive->createResource("b.txt"));
      ASSERT_TRUE(writer);
      ASSERT_EQ(writer->writeBuffer("bee", 3), 3u);
    }
    // Two files: a.txt and the newly created b.txt.
    EXPECT_EQ(listFiles(archive.get(), ".").size(), 2u);
  }
  // Checked after the archive's scope has ended, by reading the file directly.
  EXPECT_EQ(readFile(mDir.file("b.txt")), "bee");
}

}  // namespace
