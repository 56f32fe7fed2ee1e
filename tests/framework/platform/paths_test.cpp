/*
 * Tests three path helpers: cleanupPath, which collapses slashes and resolves "." and ".." parts;
 * buildFilePath, which joins two parts with one slash; and splitString, which cuts text on a set
 * of delimiter characters. Null and empty inputs are included, and splitString is run on wide text
 * too.
 */
#include "framework/platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ORNEL {
namespace Platform {
namespace {

struct CleanupCase {
  const char* path;
  // When set, the leading slash is dropped, so "/" becomes "" and "/a//b/" becomes "a/b".
  bool rootless;
  const char* expected;
};

TEST(CleanupPath, NormalisesSlashDotAndDotDotComponents) {
  // Only '/' separates components, so in "a\\b/../c" the name "a\\b" is cancelled whole and "c"
  // remains. A ".." with nothing left to cancel survives, even under a root as "/..". A lone "."
  // and any trailing slash vanish.
  const CleanupCase cases[] = {
      {"", false, ""},
      {"/", false, "/"},
      {"/", true, ""},
      {"/a//b/", false, "/a/b"},
      {"/a//b/", true, "a/b"},
      {"a/./b", false, "a/b"},
      {"a/b/../c", false, "a/c"},
      {"a/b/../../c", false, "c"},
      {"../a", false, "../a"},
      {"a/../../b", false, "../b"},
      // ".." resolves before "." parts go, so it takes the "." away.
      {"a/./../b", false, "a/b"},
      {"./../x", false, "x"},
      // A leading ".." stays only while nothing stands before it.
      {"../../x", false, "x"},
      {"../../../x", false, "../x"},
      {"a\\b/../c", false, "c"},
      {"a\\b\\c", false, "a\\b\\c"},
      {".", false, ""},
      {"/..", false, "/.."},
      {"/a/..", false, "/"},
      {"out/res/../../etc/passwd", false, "etc/passwd"},
      {"/srv/res/../../../etc/passwd", false, "/../etc/passwd"},
      {"/srv/res/../../../etc/passwd", true, "../etc/passwd"},
      {"x/./y/../z", false, "x/z"},
      // Clean paths come back as they are; names that only begin with dots
      // are names.
      {"/a/b", false, "/a/b"},
      {"/a/b", true, "a/b"},
      {"a/b/", false, "a/b"},
      {"a/.b/..c/.../d.", false, "a/.b/..c/.../d."},
      {"a/..", true, ""},
  };
  // The const char* and std::string overloads must agree on every case.
  for (const CleanupCase& c : cases) {
    EXPECT_EQ(cleanupPath(c.path, c.rootless), c.expected)
        << "path '" << c.path << "' rootless " << c.rootless;
    EXPECT_EQ(cleanupPath(std::string(c.path), c.rootless), c.expected) << c.path;
  }
}

TEST(BuildFilePath, JoinsWithExactlyOneSlash) {
  struct Case {
    const char* left;
    const char* right;
    const char* expected;
  };
  // Trailing slash or backslash runs on the left, and leading ones on the right, are dropped
  // before one '/' joins the parts, so "a//\\" + "\\//b/" gives "a/b/". A null or empty side
  // returns the other part as it is, backslash included.
  const Case cases[] = {
      {"a/", "/b", "a/b"},
      {"a\\", "b", "a/b"},
      {"a", "b", "a/b"},
      {"/", "x", "/x"},
      {"a", "/", "a/"},
      {"a//\\", "\\//b/", "a/b/"},
      {"", "b/c", "b/c"},
      {"a/", "", "a/"},
      {nullptr, "/b", "/b"},
      {"a\\", nullptr, "a\\"},
      {"", "", ""},
      {nullptr, nullptr, ""},
      {"host:8080", "/p", "host:8080/p"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildFilePath(c.left, c.right), c.expected)
        << (c.left ? c.left : "(null)") << " + " << (c.right ? c.right : "(null)");
  }
  EXPECT_EQ(buildFilePath(std::string("root/"), std::string("name")), "root/name");
}

TEST(SplitString, KeepsOnlyNonEmptyRunsBetweenAnyDelimiter) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> expected;
  };
  // Every character in the delimiter string ends a piece, and empty pieces are dropped. Leading,
  // trailing and doubled delimiters therefore leave nothing. An empty delimiter set returns the
  // whole text, and empty or null text gives no pieces.
  const Case cases[] = {
      {"a,,b;c;", ",;", {"a", "b", "c"}},
      {"//a//b//", "/", {"a", "b"}},
      {"", "/", {}},
      {nullptr, "/", {}},
      {"abc", "", {"abc"}},
      {"///", "/", {}},
      {"a;b,c", ";", {"a", "b,c"}},
      // The delimiters are a set: the sequence ",;" is not needed.
      {"a;,b", ";,", {"a", "b"}},
      {"line1\nline2\n\n", "\n", {"line1", "line2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitString(c.text, c.delimiters), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(SplitString, WideTextSplitsAlike) {
  EXPECT_EQ(splitString(L"a,,b;c;", L",;"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(splitString(L"abc", L""), (std::vector<std::wstring>{L"abc"}));
  EXPECT_TRUE(splitString(L"", L"/").empty());
}

}  // namespace
}  // namespace Platform
}  // namespace ORNEL
