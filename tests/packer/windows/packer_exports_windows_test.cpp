// Two limits of the packer's exported functions that only Windows has:
// directories whose paths have 260 characters or more, which the system's
// narrow functions neither list nor make, and names that are not ASCII.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/corekit_packer.h"
#include "support/capturing_logger.h"
#include "support/temp_dir.h"

namespace {

using corekit_test::ScopedCapture;
using corekit_test::TempDir;
using corekit_test::writeFile;

// The narrow directory functions of Windows take paths of fewer than
// MAX_PATH (260) characters.
constexpr size_t kLongPath = MAX_PATH;

// path in the form the wide functions take beyond MAX_PATH: "\\?\" and
// backslashes. path is ASCII.
std::wstring longForm(const std::string& path) {
  std::wstring wide = L"\\\\?\\";
  for (char c : path) wide += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return wide;
}

// Writes a few bytes into file, a file just made, and closes it; false when
// it could not be made (GetLastError tells why).
bool fillNewFile(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, "bytes", 5, &written, nullptr);
  CloseHandle(file);
  return true;
}

// Directories nested below root until their path is at least length
// characters long; removed with the scope, the deepest first (the temporary
// directory's own removal cannot reach them).
class LongDirectories {
 public:
  LongDirectories(const std::string& root, size_t length) : mPath(root) {
    while (mPath.size() < length) {
      mPath += "/" + std::string(50, 'd');
      mMade.push_back(longForm(mPath));
      EXPECT_TRUE(CreateDirectoryW(mMade.back().c_str(), nullptr)) << GetLastError();
    }
  }
  LongDirectories(const LongDirectories&) = delete;
  LongDirectories& operator=(const LongDirectories&) = delete;
  ~LongDirectories() {
    for (auto it = mMade.rbegin(); it != mMade.rend(); ++it) RemoveDirectoryW(it->c_str());
  }

 private:
  std::string mPath;
  std::vector<std::wstring> mMade;
};

// A source directory below the tree whose path is too long cannot be listed:
// the call fails, nothing is packed.
TEST(PackerExportsWindows, SourceDirectoryOf260CharactersFailsTheCall) {
  TempDir dir;
  const std::string src = dir.file("src");
  writeFile(src + "/a.png", "short");
  LongDirectories deep(src, kLongPath);

  ScopedCapture capture;
  const std::string tree = dir.file("tree");
  EXPECT_FALSE(buildPackFromPath(src.c_str(), tree.c_str(), nullptr, 0, 3, 1, "*", nullptr, false));
  EXPECT_TRUE(capture.logger().contains("[Error] Pack resources failed, due to list '" + src + "'"))
      << capture.logger().errorText();
}

// A file whose place in the tree would take a path that is too long, while
// its source path does not: that file fails with an Error line naming it,
// the call fails, the other files are packed, and none of the directories
// made on the way to the failed file's block directory is left behind.
TEST(PackerExportsWindows, DestinationOf260CharactersFailsTheFile) {
  TempDir dir;
  const std::string src = dir.file("s");
  const std::string tree = dir.file(std::string(60, 't'));
  writeFile(src + "/a.png", "short");
  // A source path a little short of the limit: the same directories below
  // the tree, whose path is 60 characters longer, pass it.
  std::string nested = src;
  while (nested.size() + 11 + 6 < kLongPath - 5) nested += "/dddddddddd";
  const std::string deepFile = nested + "/b.png";
  writeFile(deepFile, "deep");
  ASSERT_LT(deepFile.size(), kLongPath);
  ASSERT_GE(tree.size() + nested.size() - src.size(), kLongPath);

  ScopedCapture capture;
  EXPECT_FALSE(buildPackFromPath(src.c_str(), tree.c_str(), nullptr, 0, 3, 1, "*", nullptr, false));
  EXPECT_TRUE(capture.logger().contains(
      "[Error] Pack resource failed, due to encrypt resource failed from '" + deepFile + "'"))
      << capture.logger().errorText();

  CorekitContractPacker* packer = loadResourceContractPacker(tree.c_str());
  ASSERT_NE(packer, nullptr);
  EXPECT_TRUE(isEncryptedResource(packer, "a.png"));
  EXPECT_FALSE(isEncryptedResource(packer, deepFile.substr(src.size() + 1).c_str()));
  freeResourceContractPacker(packer);
  for (const auto& entry : corekit_test::entriesBelow(tree)) {
    EXPECT_TRUE(entry.first == "manifest.json" || entry.first.compare(0, 6, "a.png/") == 0)
        << entry.first;
  }
}

// Names reach the tree as the narrow functions of Windows spell them, in the
// system's ANSI code page, where Linux has UTF-8: a tree whose names are not
// ASCII is found under other names on the other system.
TEST(PackerExportsWindows, NamesAreStoredInTheAnsiCodePage) {
  if (GetACP() != 1252) GTEST_SKIP() << "written for code page 1252";
  TempDir dir;
  const std::string src = dir.file("src");
  writeFile(src + "/a.png", "ascii");
  const std::string ansiName = "caf\xE9.png";  // "café.png" in code page 1252
  const std::string path = src + "/" + ansiName;
  ASSERT_TRUE(fillNewFile(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr)))
      << GetLastError();

  ScopedCapture capture;
  const std::string tree = dir.file("tree");
  ASSERT_TRUE(buildPackFromPath(src.c_str(), tree.c_str(), nullptr, 0, 3, 1, "*", nullptr, false))
      << capture.logger().errorText();
  CorekitContractPacker* packer = loadResourceContractPacker(tree.c_str());
  ASSERT_NE(packer, nullptr);
  EXPECT_TRUE(isEncryptedResource(packer, ansiName.c_str()));
  EXPECT_FALSE(isEncryptedResource(packer, "caf\xC3\xA9.png"));  // its UTF-8 spelling
  freeResourceContractPacker(packer);
}

// A name that the ANSI code page cannot spell reaches the packer with '?' for
// each character the code page lacks, never by best fit (which spells
// "\u03A9.png" as "O.png", the name of the file beside it), and no file opens
// under it: that file fails with one Error line naming it, the call fails,
// and the others are packed.
TEST(PackerExportsWindows, NameTheCodePageCannotSpellFailsTheFile) {
  if (GetACP() == CP_UTF8) GTEST_SKIP() << "a UTF-8 code page spells every name";
  struct Case {
    const char* what;
    const wchar_t* name;
    const char* spelled;
  };
  const Case cases[] = {
      {"a CJK character, which no single-byte page has", L"\u4E2D.png", "?.png"},
      {"Omega, which a best fit spells as O", L"\u03A9.png", "?.png"},
      {"both", L"\u03A9\u4E2D.png", "??.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string src = dir.file("src");
    writeFile(src + "/a.png", "ascii");
    writeFile(src + "/O.png", "the file beside it");
    writeFile(src + "/sub/b.png", "ascii too");
    ASSERT_TRUE(fillNewFile(CreateFileW((longForm(src) + L"\\" + c.name).c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)))
        << GetLastError();

    ScopedCapture capture;
    const std::string tree = dir.file("tree");
    EXPECT_FALSE(
        buildPackFromPath(src.c_str(), tree.c_str(), nullptr, 0, 3, 1, "*", nullptr, false));
    const std::vector<std::string> errors = capture.logger().errors();
    ASSERT_EQ(errors.size(), 1u) << capture.logger().errorText();
    EXPECT_NE(errors[0].find("'" + src + "/" + c.spelled + "'"), std::string::npos) << errors[0];

    CorekitContractPacker* packer = loadResourceContractPacker(tree.c_str());
    ASSERT_NE(packer, nullptr);
    for (const char* packed : {"a.png", "O.png", "sub/b.png"}) {
      EXPECT_TRUE(isEncryptedResource(packer, packed)) << packed;
    }
    freeResourceContractPacker(packer);
  }
}

}  // namespace
