/*
 * Tests FileArchive, an archive over a directory tree. The tests cover how roots and resource
 * names are normalised into paths, how resources are created, loaded and overwritten, how names
 * that climb out of the root or are absolute are refused and logged, and how traversal and
 * removeAll behave. Each fixture test works in its own TempDir and captures logged errors through
 * ScopedCapture, so it can count how many refusals the archive reported. Several tests move the
 * working directory with ScopedWorkingDirectory, so that "." and empty roots resolve against a
 * known place.
 */
#include "archives/file_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "support/archive_listing.h"
#include "support/capturing_logger.h"
#include "support/objects.h"
#include "support/platform_skips.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using corekit_test::exists;
using corekit_test::Listed;
using corekit_test::listFiles;
using corekit_test::readAll;
using corekit_test::readFile;
using corekit_test::relativePaths;
using corekit_test::ScopedWorkingDirectory;
using corekit_test::TempDir;
using corekit_test::writeAll;
using corekit_test::writeFile;
using ORNEL::FileArchive;
using ORNEL::IArchive;
using ORNEL::IStreamReader;
using ORNEL::IStreamWriter;
using ORNEL::RefPtr;

// Builds a FileArchive directly on root, bypassing the factory, and returns it owned through
// corekit_test::adopt.
RefPtr<FileArchive> makeArchive(const std::string& root) {
  return corekit_test::adopt(new FileArchive(root));
}

class FileArchiveTest : public ::testing::Test {
 protected:
  // Number of errors logged so far in this test. Tests compare it before and after a call to show
  // that each refusal was reported exactly once.
  size_t errorCount() { return mCapture.logger().errors().size(); }

  // Per-test temporary directory that the archives are rooted in or below.
  TempDir mDir;
  // Captures logged messages for the lifetime of the test so errorCount can read them.
  corekit_test::ScopedCapture mCapture;
};

// Each case gives a root, the root the archive keeps after normalising it, a resource name, and
// the path buildFilePath joins from them. "." components and doubled or trailing slashes are
// dropped, and ".." cancels the component before it, so "x/./y/../z" is stored as "x/z". With an
// empty root the name is kept as given: "a/../b" stays "a/../b" and "." becomes "". A root of "./"
// is stored as "".
TEST(FileArchiveRootTest, RootsAndResourcePaths) {
  const struct {
    const char* root;
    const char* storedRoot;
    const char* name;
    const char* path;
  } cases[] = {
      {".", ".", "a", "a"},
      {".", ".", ".", "."},
      {".", ".", "img/./a.png", "img/a.png"},
      {"x/./y/../z", "x/z", "a", "x/z/a"},
      {"x/./y/../z", "x/z", ".", "x/z"},
      {"/srv//tree/", "/srv/tree", "img//a.png", "/srv/tree/img/a.png"},
      {"res", "res", "a/../b", "res/b"},
      {"", "", "a/../b", "a/../b"},
      {"", "", ".", ""},
      {"./", "", "a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " + " + c.name);
    auto archive = makeArchive(c.root);
    EXPECT_EQ(archive->getRoot(), c.storedRoot);
    EXPECT_EQ(archive->buildFilePath(c.name), c.path);
  }
}

// Goes through the global factory instead of makeArchive. It checks that the archive is held once
// and serves a file written to its root after it was made.
TEST_F(FileArchiveTest, FactoryMakesAnArchiveOnTheRoot) {
  RefPtr<IArchive> archive(::getFactory()->createFileArchive(mDir.path()));
  ASSERT_TRUE(archive);
  // Exactly one reference: the one this RefPtr holds.
  EXPECT_EQ(archive->getRefCount(), 1u);
  writeFile(mDir.file("a.txt"), "made by hand");
  RefPtr<IStreamReader> reader(archive->loadResource("a.txt"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(readAll(reader.get()), "made by hand");
}

// Creating "deep/er/a.bin" has to make the missing directories. The second create writes shorter
// content over the first, so any leftover tail of "first, longer content" would show up in the
// read.
TEST_F(FileArchiveTest, CreatesLoadsAndTruncatesResources) {
  auto archive = makeArchive(mDir.path());
  {
    // The writer lives only inside this block, so it is released before the file is read back.
    RefPtr<IStreamWriter> writer(archive->createResource("deep/er/a.bin"));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeAll(writer.get(), "first, longer content"));
  }
  EXPECT_EQ(readFile(mDir.file("deep/er/a.bin")), "first, longer content");
  {
    RefPtr<IStreamWriter> writer(archive->createResource("deep/er/a.bin"));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeAll(writer.get(), "short"));
  }
  // Loads through an uncleaned spelling of the same name, so "./" and "//" must be normalised
  // before joining.
  RefPtr<IStreamReader> reader(archive->loadResource("deep/./er//a.bin"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->getOffset(), 0u);
  EXPECT_EQ(readAll(reader.get()), "short");
  // Creating, overwriting and loading log no error.
  EXPECT_EQ(errorCount(), 0u);
}

// A missing file and a missing directory both give a null reader.
TEST_F(FileArchiveTest, MissingResourceLoadsAsNull) {
  auto archive = makeArchive(mDir.path());
  EXPECT_FALSE(archive->loadResource("missing.bin"));
  EXPECT_FALSE(archive->loadResource("missing/dir/file"));
}

// isNameInsideRoot follows the depth through every component instead of cleaning the name first.
// "a/./../b" goes to depth 1, 0, 1 and stays inside, while "a/../.." drops to -1 and is refused.
// "...", "..a", "a.." and "a/..b" are ordinary names. On POSIX a backslash is no separator, so
// "a\..\..\x" is a single component.
TEST_F(FileArchiveTest, NameCheckFollowsEveryDotDotComponent) {
  SKIP_ON_WINDOWS(
      "a backslash is a separator on Windows, so \"a\\..\\..\\x\" leaves the root there and "
      "is refused; root_confinement_windows_test checks that");
  const char* inside[] = {"a",          "a/b", "a/..", "a/./../b", "",      ".",           "./a",
                          "a//b/../..", "...", "..a",  "a..",      "a/..b", "a\\..\\..\\x"};
  for (const char* name : inside) {
    EXPECT_TRUE(FileArchive::isNameInsideRoot(name)) << name;
  }
  // Accepted names log nothing.
  EXPECT_EQ(errorCount(), 0u);
  // Cleaning alone would let "../../x" through as "x": a ".." cancels the
  // ".." before it, while the joined path climbs out of the root.
  const char* outside[] = {"..",      "../a", "../../a",     "../../../a/b",
                           "a/../..", "./..", "a/./../../b", "a/../../a",
                           "/a",      "/",    "//a"};
  for (const char* name : outside) {
    EXPECT_FALSE(FileArchive::isNameInsideRoot(name)) << name;
  }
  // Each refused name, absolute ones included, logs exactly one error.
  EXPECT_EQ(errorCount(), std::size(outside));
}

TEST_F(FileArchiveTest, NamesThatLeaveTheRootAreRefused) {
  // The root sits three levels below the temporary directory, and no name
  // climbs more than three levels: even a faulty check stays inside it.
  writeFile(mDir.file("outside.txt"), "keep me");
  writeFile(mDir.file("a/outside.txt"), "keep me");
  writeFile(mDir.file("a/b/outside.txt"), "keep me");
  writeFile(mDir.file("a/b/root/inside/b.txt"), "inside");
  // With the root at a/b/root, "../outside.txt" reaches a/b/outside.txt and "../../../outside.txt"
  // reaches the sentinel at the top of mDir.
  auto archive = makeArchive(mDir.file("a/b/root"));
  // The last name is absolute and points at the top sentinel. It is refused just like a climbing
  // name.
  const std::string names[] = {"..",
                               "../outside.txt",
                               "../../outside.txt",
                               "../../../outside.txt",
                               "inside/../../outside.txt",
                               "inside/../../../../outside.txt",
                               "./../outside.txt",
                               mDir.file("outside.txt")};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const size_t before = errorCount();
    EXPECT_FALSE(archive->loadResource(name));
    EXPECT_FALSE(archive->createResource(name));
    EXPECT_TRUE(listFiles(archive.get(), name).empty());
    // loadResource, createResource and the traversal each log one refusal, three per name.
    EXPECT_EQ(errorCount(), before + 3);
  }
  // Every sentinel keeps its content, so no refused create truncated it.
  for (const char* sentinel : {"outside.txt", "a/outside.txt", "a/b/outside.txt"}) {
    EXPECT_EQ(readFile(mDir.file(sentinel)), "keep me") << sentinel;
  }
  // No refused name produced a file inside the root under its last component either.
  EXPECT_FALSE(exists(mDir.file("a/b/root/outside.txt")));

  // A ".." that stays below the root is an ordinary name.
  RefPtr<IStreamReader> reader(archive->loadResource("inside/../inside/b.txt"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(readAll(reader.get()), "inside");
}

// With an empty root, names are taken relative to the working directory, here mDir/work. Absolute
// names and ".." are still refused, and "../outside.txt" would otherwise reach the sentinel.
TEST_F(FileArchiveTest, EmptyRootStillRefusesEscapingNames) {
  writeFile(mDir.file("outside.txt"), "keep me");
  fs::create_directories(mDir.file("work"));
  ScopedWorkingDirectory inside(mDir.file("work"));
  auto archive = makeArchive("");
  EXPECT_FALSE(archive->loadResource(mDir.file("outside.txt")));
  EXPECT_FALSE(archive->createResource(mDir.file("outside.txt")));
  EXPECT_FALSE(archive->createResource("../outside.txt"));
  // One error per refused call.
  EXPECT_EQ(errorCount(), 3u);
  EXPECT_EQ(readFile(mDir.file("outside.txt")), "keep me");
}

// Listing from "." reports files only, not the empty directory. Each file comes with this archive
// and a full path that opens it.
TEST_F(FileArchiveTest, TraverseReportsEveryFileWithThisArchive) {
  writeFile(mDir.file("a.txt"), "a");
  writeFile(mDir.file("img/b.png"), "b");
  writeFile(mDir.file("img/deep/c.png"), "c");
  fs::create_directories(mDir.file("empty"));
  auto archive = makeArchive(mDir.path());

  const std::vector<Listed> all = listFiles(archive.get(), ".");
  EXPECT_EQ(relativePaths(all), (std::vector<std::string>{"a.txt", "img/b.png", "img/deep/c.png"}));
  for (const Listed& item : all) {
    EXPECT_EQ(item.archive, archive.get());
    // Each file holds one byte, so the size check shows that fullPath names the real file.
    EXPECT_EQ(readFile(item.fullPath).size(), 1u) << item.fullPath;
  }

  // Starting from "img", paths are relative to "img", not to the root.
  EXPECT_EQ(relativePaths(listFiles(archive.get(), "img")),
            (std::vector<std::string>{"b.png", "deep/c.png"}));

  archive->traverseFiles(".", nullptr, nullptr);  // nothing to call, nothing happens
}

// removeAll deletes everything under the root but keeps the root directory itself and leaves the
// sibling beside.txt alone.
TEST_F(FileArchiveTest, RemoveAllEmptiesTheRootAndKeepsIt) {
  writeFile(mDir.file("root/a.txt"), "a");
  writeFile(mDir.file("root/img/deep/c.png"), "c");
  writeFile(mDir.file("beside.txt"), "beside");
  auto archive = makeArchive(mDir.file("root"));
  EXPECT_TRUE(archive->removeAll());
  EXPECT_TRUE(fs::is_directory(mDir.file("root")));
  EXPECT_TRUE(fs::is_empty(mDir.file("root")));
  EXPECT_EQ(readFile(mDir.file("beside.txt")), "beside");
}

// isRemovableRoot refuses any root that resolves to the file-system root or to the working
// directory or one of its ancestors. "/.." and "/../.." stay at "/"; "", "." and "a/.." mean the
// working directory; ".." and "../.." are above it. A root naming some other directory, such as
// "../a", is allowed.
TEST_F(FileArchiveTest, RemoveAllRefusesTheWorkingDirectoryAndTheFileSystemRoot) {
  writeFile(mDir.file("work/keep.txt"), "keep");
  writeFile(mDir.file("keep-above.txt"), "keep");
  const char* roots[] = {"/", "//", "/..", "/../..", ".", "./", "", "a/..", "..", "../.."};
  // Checked first, so that a fault here never reaches a real removal of "/".
  for (const char* root : roots) {
    ASSERT_FALSE(FileArchive::isRemovableRoot(root)) << root;
  }
  EXPECT_TRUE(FileArchive::isRemovableRoot("a"));
  EXPECT_TRUE(FileArchive::isRemovableRoot("../a"));
  EXPECT_TRUE(FileArchive::isRemovableRoot("/tmp"));

  // With the working directory at mDir/work, a wrongly accepted removal would take keep.txt, and
  // ".." or "../.." would also reach keep-above.txt.
  ScopedWorkingDirectory inside(mDir.file("work"));
  for (const char* root : roots) {
    SCOPED_TRACE(root);
    const size_t before = errorCount();
    EXPECT_FALSE(makeArchive(root)->removeAll());
    // Each refused removal logs exactly one error.
    EXPECT_EQ(errorCount(), before + 1);
  }
  EXPECT_EQ(readFile(mDir.file("work/keep.txt")), "keep");
  EXPECT_EQ(readFile(mDir.file("keep-above.txt")), "keep");
}

// Root "." resolves against the working directory, here mDir, for creating, loading and listing.
// "../a.txt" still climbs out and is refused.
TEST_F(FileArchiveTest, DotRootResolvesAgainstTheWorkingDirectory) {
  ScopedWorkingDirectory inside(mDir.path());
  auto archive = makeArchive(".");
  {
    RefPtr<IStreamWriter> writer(archive->createResource("a.txt"));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writeAll(writer.get(), "top"));
    RefPtr<IStreamWriter> nested(archive->createResource("img/b.png"));
    ASSERT_TRUE(nested);
    ASSERT_TRUE(writeAll(nested.get(), "nested"));
  }
  EXPECT_EQ(readFile(mDir.file("a.txt")), "top");
  EXPECT_EQ(readFile(mDir.file("img/b.png")), "nested");

  RefPtr<IStreamReader> reader(archive->loadResource("./a.txt"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(readAll(reader.get()), "top");

  // Listing from "." gives paths without a "./" prefix.
  EXPECT_EQ(relativePaths(listFiles(archive.get(), ".")),
            (std::vector<std::string>{"a.txt", "img/b.png"}));
  EXPECT_FALSE(archive->loadResource("../a.txt"));
}

}  // namespace
