#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "archives/file_archive.h"
#include "framework/platform/directories.h"
#include "framework/platform/file_hooks.h"
#include "framework/platform/files.h"
#include "framework/platform/text_conversion.h"
#include "framework/platform/traversal.h"
#include "framework/platform/windows/find_data_windows.h"
#include "support/capturing_logger.h"
#include "support/temp_dir.h"

namespace {

using namespace ORNEL::Platform;
using corekit_test::ScopedCapture;
using corekit_test::TempDir;
using corekit_test::writeFile;
using ORNEL::TFileFinderData;

constexpr uint32_t kDirectoryBit = 16;

std::vector<TFileFinderData<char>> listAll(const std::string& path) {
  std::vector<TFileFinderData<char>> entries;
  void* directory = openDirectory(path.c_str());
  EXPECT_NE(directory, nullptr) << path;
  TFileFinderData<char> entry;
  while (readDirectory(directory, entry)) entries.push_back(entry);
  closeDirectory(directory);
  return entries;
}

TEST(DirectoriesWindows, ListingDeliversEachEntryOnceWithoutDotEntries) {
  TempDir dir;
  writeFile(dir.file("a.txt"), "abc");
  writeFile(dir.file("-b.txt"), "");
  ASSERT_TRUE(createDirectory(dir.file("sub").c_str()));

  std::vector<TFileFinderData<char>> entries = listAll(dir.path());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "-b.txt");
  EXPECT_EQ(entries[1].name, "a.txt");
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_EQ(entries[0].attributes & kDirectoryBit, 0u);
  EXPECT_EQ(entries[1].attributes & kDirectoryBit, 0u);
  EXPECT_EQ(entries[2].attributes & kDirectoryBit, kDirectoryBit);
  // Size and times come from the search; the paths are the walk's to fill.
  EXPECT_EQ(entries[1].size, 3u);
  EXPECT_NE(entries[1].lastWriteTime, 0u);
  EXPECT_TRUE(entries[1].fullPath.empty());
}

TEST(DirectoriesWindows, DriveRootListsItsEntries) {
  const std::vector<TFileFinderData<char>> entries = listAll("C:");
  EXPECT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    EXPECT_NE(entry.name, ".");
    EXPECT_NE(entry.name, "..");
  }
}

TEST(DirectoriesWindows, MissingDirectoryOpensNothingAndLogsNothing) {
  TempDir dir;
  ScopedCapture capture;
  EXPECT_EQ(openDirectory(dir.file("missing").c_str()), nullptr);
  EXPECT_EQ(openDirectory(dir.file("missing").c_str()), nullptr);
  EXPECT_TRUE(capture.logger().lines().empty());
  TFileFinderData<char> entry;
  EXPECT_FALSE(readDirectory(nullptr, entry));
  closeDirectory(nullptr);
}

TEST(DirectoriesWindows, CreateRemoveAndRename) {
  TempDir dir;
  const std::string sub = dir.file("sub");
  EXPECT_TRUE(createDirectory(sub.c_str()));
  EXPECT_TRUE(createDirectory(sub.c_str()));  // already there
  EXPECT_FALSE(createDirectory(dir.file("no/parent").c_str()));
  EXPECT_TRUE(isDirectory(sub.c_str()));

  writeFile(dir.file("from.txt"), "new");
  writeFile(dir.file("to.txt"), "old");
  EXPECT_TRUE(renameFile(dir.file("from.txt").c_str(), dir.file("to.txt").c_str()));
  EXPECT_EQ(corekit_test::readFile(dir.file("to.txt")), "new");
  EXPECT_FALSE(isFile(dir.file("from.txt").c_str()));

  EXPECT_TRUE(removeFile(dir.file("to.txt").c_str()));
  EXPECT_FALSE(removeFile(dir.file("to.txt").c_str()));
  EXPECT_TRUE(removeDirectory(sub.c_str()));
  EXPECT_FALSE(isDirectory(sub.c_str()));
}

// A junction or a directory symbolic link is a reparse point with the
// directory bit; a walk must not follow it out of its tree.
TEST(DirectoriesWindows, ReparsePointsAreNeverWalkedAsDirectories) {
  struct Case {
    DWORD system;
    uint32_t walked;
  };
  const Case cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT,
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY,
       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY},
  };
  for (const Case& c : cases) EXPECT_EQ(walkAttributesOf(c.system), c.walked) << c.system;

  WIN32_FIND_DATAW found{};
  found.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  found.nFileSizeHigh = 1;
  found.nFileSizeLow = 2;
  found.ftLastWriteTime.dwHighDateTime = 0x01DA0000;
  found.ftLastWriteTime.dwLowDateTime = 0x12345678;
  std::wcscpy(found.cFileName, L"junction");
  TFileFinderData<char> entry;
  fillEntry(found, entry);
  EXPECT_FALSE(entry.isDirectory());
  EXPECT_EQ(entry.size, 0x100000002ull);
  EXPECT_EQ(entry.lastWriteTime, 0x01DA000012345678ull);
  EXPECT_EQ(entry.name, "junction");
}

// Where the system can make a directory link, a walk and a clean-up of the
// tree holding it leave its target alone.
TEST(DirectoriesWindows, CleaningATreeLeavesALinkedDirectoryAlone) {
  TempDir dir;
  writeFile(dir.file("outside/keep.txt"), "keep me");
  writeFile(dir.file("tree/file.txt"), "x");
  if (!CreateSymbolicLinkA(dir.file("tree/link").c_str(), dir.file("outside").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no directory symbolic link here (error " << GetLastError() << ")";
  }
  EXPECT_TRUE(cleanDirectory(dir.file("tree").c_str()));
  EXPECT_EQ(corekit_test::readFile(dir.file("outside/keep.txt")), "keep me");
  EXPECT_FALSE(corekit_test::exists(dir.file("tree/link")));
}

TEST(DirectoriesWindows, RootsAndRootedPaths) {
  for (const char* root : {"C:/", "z:/", "//server/share", "//server/share/"}) {
    EXPECT_TRUE(isFileSystemRoot(root)) << root;
  }
  for (const char* path : {"C:/dir", "C:", "/", "//server", "//server/share/dir", "dir", ""}) {
    EXPECT_FALSE(isFileSystemRoot(path)) << path;
  }
  for (const char* path : {"/x", "\\x", "C:x", "C:/x", "c:\\x", "\\\\server\\share"}) {
    EXPECT_TRUE(isRootedPath(path)) << path;
  }
  for (const char* path : {"x", "x/y", "x\\y", "..\\x", ""})
    EXPECT_FALSE(isRootedPath(path)) << path;
  EXPECT_EQ(withSlashSeparators("a\\b/c\\"), "a/b/c/");
}

TEST(DirectoriesWindows, AbsolutePathsUseSlashesAndNeedAnExistingPath) {
  TempDir dir;
  writeFile(dir.file("sub/x.txt"), "x");
  const std::string absolute = getAbsolutePath(dir.file("sub/../sub/"));
  EXPECT_EQ(absolute.find('\\'), std::string::npos) << absolute;
  EXPECT_EQ(absolute.substr(absolute.size() - 4), "/sub") << absolute;
  EXPECT_EQ(getAbsolutePath(dir.file("missing")), "");
  EXPECT_TRUE(isFileSystemRoot(getAbsolutePath("C:/")));
  EXPECT_FALSE(getCurrentDirectory().empty());
}

// Two names of one directory, in other letter case or through a link, give
// one absolute path: the packer compares them before it cleans a tree.
TEST(DirectoriesWindows, AbsolutePathsAreThePathsOnDisk) {
  TempDir dir;
  writeFile(dir.file("Tree/Src/a.txt"), "a");
  const std::string real = getAbsolutePath(dir.file("Tree/Src"));
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(getAbsolutePath(dir.file("TREE/src")), real);
  EXPECT_EQ(getAbsolutePath(dir.file("tree/SRC/")), real);
  if (!CreateSymbolicLinkA(dir.file("link").c_str(), dir.file("Tree/Src").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no directory symbolic link here (error " << GetLastError() << ")";
  }
  const std::string linked = getAbsolutePath(dir.file("link"));
  // Wine makes the link but cannot follow it.
  if (linked.empty()) GTEST_SKIP() << "the directory link does not resolve here";
  EXPECT_EQ(linked, real);
}

// Names that leave an archive's root on Windows: through "\", or rooted by a
// drive letter or a leading separator.
TEST(DirectoriesWindows, ArchiveNamesCannotLeaveTheRootThroughWindowsPaths) {
  ScopedCapture capture;
  const char* outside[] = {"..\\x", "a\\..\\..\\x",         "C:/x",       "C:x", "c:\\x",
                           "\\x",   "\\\\server\\share\\x", "a/..\\..\\x"};
  for (const char* name : outside) {
    EXPECT_FALSE(ORNEL::FileArchive::isNameInsideRoot(name)) << name;
  }
  for (const char* name : {"a\\b.txt", "a\\..\\b.txt", "a/b\\..\\c"}) {
    EXPECT_TRUE(ORNEL::FileArchive::isNameInsideRoot(name)) << name;
  }
  EXPECT_EQ(capture.logger().errors().size(), std::size(outside));
}

// Names that the ANSI code page cannot spell still reach the system through
// the wide operations, and each name survives the trip through UTF-8.
TEST(DirectoriesWindows, WideAndNarrowNamesRoundTripThroughUtf8) {
  TempDir dir;
  const std::wstring wideRoot = utf8ToWideString(dir.path().c_str());
  const std::wstring wideName = L"smile-\U0001F600-\u4E2D.txt";
  void* file = onOpenFile((wideRoot + L"/" + wideName).c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  onCloseFile(file);
  EXPECT_TRUE(onIsFile((wideRoot + L"/" + wideName).c_str()));

  std::vector<std::wstring> names;
  ASSERT_TRUE(traverseFiles(
      wideRoot.c_str(),
      [](const TFileFinderData<wchar_t>& entry, void* data) {
        static_cast<std::vector<std::wstring>*>(data)->push_back(entry.name);
      },
      &names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], wideName);
  std::string utf8(wideStringToUtf8(nullptr, names[0]), '\0');
  ASSERT_GT(utf8.size(), 0u);
  wideStringToUtf8(&utf8[0], names[0]);
  utf8.pop_back();
  EXPECT_EQ(utf8, "smile-\xF0\x9F\x98\x80-\xE4\xB8\xAD.txt");
  EXPECT_EQ(utf8ToWideString(utf8.c_str()), wideName);

  // A narrow name in the ANSI code page: narrow, wide, UTF-8 and back.
  if (GetACP() != 1252) GTEST_SKIP() << "the narrow case is written for code page 1252";
  const std::string narrowName = "caf\xE9-\x80.txt";  // "café-€.txt"
  writeFile(dir.file(narrowName), "narrow");
  const std::wstring wide = ansiToWideString(narrowName);
  EXPECT_EQ(wide, L"caf\u00E9-\u20AC.txt");
  std::string viaUtf8(wideStringToUtf8(nullptr, wide), '\0');
  wideStringToUtf8(&viaUtf8[0], wide);
  viaUtf8.pop_back();
  EXPECT_EQ(utf8ToAnsiString(viaUtf8.c_str()), narrowName);
  EXPECT_TRUE(isFile(dir.file(narrowName).c_str()));
  EXPECT_TRUE(onIsFile((wideRoot + L"/" + wide).c_str()));
}

}  // namespace
