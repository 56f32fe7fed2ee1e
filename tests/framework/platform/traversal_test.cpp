#include "framework/platform/traversal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/entry_points.h"
#include "support/open_files.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ORNEL {
namespace Platform {
namespace {

using corekit_test::exists;
using corekit_test::TempDir;
using corekit_test::writeFile;

struct FileCall {
  std::string name;
  std::string relativePath;
  std::string fullPath;
  uint32_t attributes;
};

void recordFile(const TFileFinderData<char>& entry, void* userData) {
  static_cast<std::vector<FileCall>*>(userData)->push_back(
      {entry.name, entry.relativePath, entry.fullPath, entry.attributes});
}

void recordWideFile(const TFileFinderData<wchar_t>& entry, void* userData) {
  static_cast<std::map<std::wstring, std::wstring>*>(userData)->emplace(entry.relativePath,
                                                                        entry.fullPath);
}

void recordDirectory(const std::string& path, void* userData) {
  static_cast<std::vector<std::string>*>(userData)->push_back(path);
}

std::map<std::string, std::string> byRelativePath(const std::vector<FileCall>& calls) {
  std::map<std::string, std::string> paths;
  for (const FileCall& call : calls) paths[call.relativePath] = call.fullPath;
  return paths;
}

// r/x.txt, r/d/y.txt and the empty directory r/d/e.
class TraversalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mRoot = mDir.file("r");
    writeFile(mRoot + "/x.txt", "x");
    writeFile(mRoot + "/d/y.txt", "y");
    fs::create_directories(mRoot + "/d/e");
    mDescriptors = corekit_test::openFileCount();
  }

  void TearDown() override {
    if (mDescriptors >= 0) {
      EXPECT_EQ(corekit_test::openFileCount(), mDescriptors) << "a directory stayed open";
    }
  }

  TempDir mDir;
  std::string mRoot;
  long mDescriptors = -1;
};

TEST_F(TraversalTest, FilesWalkReportsEveryFileWithItsPaths) {
  SKIP_ON_WINDOWS("Windows attribute bits (archive, 32) come along with every entry");
  std::vector<FileCall> calls;
  ASSERT_TRUE(traverseFiles(mRoot.c_str(), &recordFile, &calls));
  ASSERT_EQ(calls.size(), 2u);
  const std::map<std::string, std::string> expected = {
      {"x.txt", mRoot + "/x.txt"},
      {"d/y.txt", mRoot + "/d/y.txt"},
  };
  EXPECT_EQ(byRelativePath(calls), expected);
  for (const FileCall& call : calls) {
    EXPECT_EQ(call.attributes, 0u);
    EXPECT_EQ(call.name, call.relativePath.substr(call.relativePath.rfind('/') + 1));
  }

  std::vector<FileCall> again;
  ASSERT_TRUE(traverseFiles(mRoot, &recordFile, &again));
  EXPECT_EQ(byRelativePath(again), expected);
}

TEST_F(TraversalTest, RootIsUsedAsGiven) {
  std::vector<FileCall> calls;
  ASSERT_TRUE(traverseFiles(mRoot + "/", &recordFile, &calls));
  const std::map<std::string, std::string> expected = {
      {"x.txt", mRoot + "//x.txt"},
      {"d/y.txt", mRoot + "//d/y.txt"},
  };
  EXPECT_EQ(byRelativePath(calls), expected);

  std::vector<std::string> directories;
  ASSERT_TRUE(traverseDirectories((mRoot + "/").c_str(), &recordDirectory, &directories));
  EXPECT_EQ(directories, (std::vector<std::string>{mRoot + "//d/e", mRoot + "//d"}));
}

TEST_F(TraversalTest, EmptyAndMissingRoots) {
  std::vector<FileCall> calls;
  std::vector<std::string> directories;
  EXPECT_TRUE(traverseFiles(mRoot + "/d/e", &recordFile, &calls));
  EXPECT_TRUE(traverseDirectories((mRoot + "/d/e").c_str(), &recordDirectory, &directories));
  EXPECT_FALSE(traverseFiles(mRoot + "/missing", &recordFile, &calls));
  EXPECT_FALSE(traverseDirectories((mRoot + "/missing").c_str(), &recordDirectory, &directories));
  EXPECT_FALSE(traverseFiles(mRoot + "/x.txt", &recordFile, &calls));  // a file is no root
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(directories.empty());
}

TEST_F(TraversalTest, SubdirectoryIsWalkedWhereItsEntryIsRead) {
  for (const char* name : {"d/y2.txt", "d/e/z.txt", "w.txt", "v.txt"}) {
    writeFile(mRoot + "/" + name, name);
  }
  std::vector<FileCall> calls;
  ASSERT_TRUE(traverseFiles(mRoot, &recordFile, &calls));
  ASSERT_EQ(calls.size(), 6u);
  // Everything below d comes in one run, whatever the directory order.
  std::vector<bool> belowD;
  for (const FileCall& call : calls) belowD.push_back(call.relativePath.rfind("d/", 0) == 0);
  const auto first = std::find(belowD.begin(), belowD.end(), true);
  const auto afterRun = std::find(first, belowD.end(), false);
  EXPECT_EQ(std::count(afterRun, belowD.end(), true), 0);
  EXPECT_EQ(std::count(belowD.begin(), belowD.end(), true), 3);
  EXPECT_EQ(byRelativePath(calls).count("d/e/z.txt"), 1u);
  EXPECT_EQ(byRelativePath(calls)["d/e/z.txt"], mRoot + "/d/e/z.txt");
}

TEST_F(TraversalTest, WideWalkMatchesTheNarrowOne) {
  std::map<std::wstring, std::wstring> paths;
  const std::wstring root = fs::path(mRoot).wstring();
  ASSERT_TRUE(traverseFiles(root, &recordWideFile, &paths));
  const std::map<std::wstring, std::wstring> expected = {
      {L"x.txt", root + L"/x.txt"},
      {L"d/y.txt", root + L"/d/y.txt"},
  };
  EXPECT_EQ(paths, expected);
  EXPECT_FALSE(traverseFiles((root + L"/missing").c_str(), &recordWideFile, &paths));
}

TEST_F(TraversalTest, DirectoriesComeDeepestFirst) {
  fs::create_directories(mRoot + "/a/b/c");
  fs::create_directories(mRoot + "/a/f");
  std::vector<std::string> directories;
  ASSERT_TRUE(traverseDirectories(mRoot.c_str(), &recordDirectory, &directories));

  const std::set<std::string> expected = {mRoot + "/d",   mRoot + "/d/e",   mRoot + "/a",
                                          mRoot + "/a/b", mRoot + "/a/b/c", mRoot + "/a/f"};
  EXPECT_EQ(std::set<std::string>(directories.begin(), directories.end()), expected);
  EXPECT_EQ(directories.size(), expected.size());
  // Every directory is reported after everything below it.
  for (size_t i = 0; i < directories.size(); ++i) {
    for (size_t j = i + 1; j < directories.size(); ++j) {
      EXPECT_NE(directories[j].rfind(directories[i] + "/", 0), 0u)
          << directories[j] << " came after its parent " << directories[i];
    }
  }
}

TEST_F(TraversalTest, CleanDirectoryEmptiesButKeepsTheRoot) {
  EXPECT_TRUE(cleanDirectory(mRoot.c_str()));
  EXPECT_TRUE(fs::is_directory(mRoot));
  EXPECT_TRUE(fs::is_empty(mRoot));
  // Nothing left to do is a success too.
  EXPECT_TRUE(cleanDirectory(mRoot.c_str()));
}

TEST_F(TraversalTest, CleanDirectoryRemovesLinksNotTheirTargets) {
  const std::string outside = mDir.file("outside");
  writeFile(outside + "/keep.txt", "keep");
  std::error_code ec;
  fs::create_directory_symlink(outside, mRoot + "/d/link", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  EXPECT_TRUE(cleanDirectory(mRoot.c_str()));
  EXPECT_TRUE(fs::is_empty(mRoot));
  EXPECT_TRUE(exists(outside + "/keep.txt"));
}

TEST_F(TraversalTest, CleanDirectoryOfAMissingRootFails) {
  EXPECT_FALSE(cleanDirectory((mRoot + "/missing").c_str()));
  EXPECT_TRUE(exists(mRoot + "/x.txt"));
}

// A root of just under the system's path limit opens, while the paths of its
// entries are too long to open or remove. That makes a nested open and the
// removals fail even for a user whom no permission stops.
std::string rootAtPathLimit(const std::string& root) {
  std::string padded = root;
  while (padded.size() + 2 <= 4094) padded += "/.";
  if (padded.size() < 4094) padded += '/';
  std::error_code ec;
  if (!fs::is_directory(padded, ec) || padded.size() != 4094) return std::string();
  if (fs::exists(padded + "/d", ec) && !ec)
    return std::string();  // longer paths work here: no limit to use
  return padded;
}

TEST_F(TraversalTest, NestedOpenFailureEndsTheWalks) {
  const std::string root = rootAtPathLimit(mRoot);
  if (root.empty()) GTEST_SKIP() << "no path length limit to provoke a failed open";
  // The failed opens log the whole 4 KiB path each time.
  getLogger()->enable(false);

  std::vector<FileCall> calls;
  EXPECT_FALSE(traverseFiles(root, &recordFile, &calls));
  for (const FileCall& call : calls) EXPECT_EQ(call.relativePath, "x.txt");
  std::vector<std::string> directories;
  EXPECT_FALSE(traverseDirectories(root.c_str(), &recordDirectory, &directories));
  EXPECT_TRUE(directories.empty());

  EXPECT_FALSE(cleanDirectory(root.c_str()));
  getLogger()->enable(true);
  EXPECT_TRUE(exists(mRoot + "/x.txt"));
  EXPECT_TRUE(exists(mRoot + "/d/y.txt"));
}

TEST_F(TraversalTest, UnreadableSubdirectoryMakesCleaningFail) {
  const std::string locked = mRoot + "/d/locked";
  writeFile(locked + "/z.txt", "z");
  fs::permissions(locked, fs::perms::none);
  std::error_code ec;
  fs::directory_iterator probe(locked, ec);
  if (!ec) GTEST_SKIP() << "permissions do not stop this user";

  std::vector<FileCall> calls;
  EXPECT_FALSE(traverseFiles(mRoot, &recordFile, &calls));
  // The files that could be removed are gone, but the result tells that the
  // tree is not clean.
  EXPECT_FALSE(cleanDirectory(mRoot.c_str()));
  EXPECT_TRUE(fs::exists(locked));
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(exists(locked + "/z.txt"));
}

}  // namespace
}  // namespace Platform
}  // namespace ORNEL
