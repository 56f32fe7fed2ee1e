/*
 * Tests the POSIX platform layer inside a scratch TempDir. The file hooks pass an opaque void*
 * stream handle through open, read, write, seek, flush and close. Also covered are the directory
 * helpers that create, remove, probe and list entries, and the queries for the working directory
 * and absolute paths. The hooks are expected to report failure as kError or false, to accept null
 * handles, and to refuse positions that do not fit 32 bits. Tests that need sparse files or a full
 * device skip when those are absent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "framework/platform/directories.h"
#include "framework/platform/file_hooks.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

// The all-ones uint32_t that the read, write and seek hooks return on failure in these tests.
constexpr uint32_t kError = 0xFFFFFFFF;

// Closes a file handle at the end of a test, whatever the checks did.
class OpenFile {
 public:
  OpenFile(const std::string& path, const char* mode)
      : mHandle(Platform::onOpenFile(path.c_str(), mode)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // This also runs when the open failed; onCloseFile accepts a null handle, as a later test shows.
  ~OpenFile() { Platform::onCloseFile(mHandle); }
  void* get() const { return mHandle; }

 private:
  void* mHandle;
};

TEST(PosixFileHooks, IsFileAcceptsFilesAndDirectories) {
  TempDir dir;
  writeFile(dir.file("a.bin"), "x");
  EXPECT_TRUE(Platform::onIsFile(dir.file("a.bin").c_str()));
  // A directory also yields true, so a true result does not tell a file from a directory.
  EXPECT_TRUE(Platform::onIsFile(dir.path().c_str()));
  EXPECT_FALSE(Platform::onIsFile(dir.file("missing").c_str()));
  EXPECT_FALSE(Platform::onIsFile(static_cast<const char*>(nullptr)));

  std::string path = dir.file("a.bin");
  std::wstring wide(path.begin(), path.end());
  EXPECT_TRUE(Platform::onIsFile(wide.c_str()));
  EXPECT_FALSE(Platform::onIsFile((wide + L"x").c_str()));
}

TEST(PosixFileHooks, WriteSeekReadRoundTrip) {
  TempDir dir;
  std::string path = dir.file("data.bin");
  {
    OpenFile file(path, "w+b");
    ASSERT_NE(file.get(), nullptr);
    EXPECT_EQ(Platform::onWriteFile(file.get(), "0123456789", 10), 10u);
    // The flush pushes the buffered bytes to the file, so readFile, which opens the path on its
    // own, sees all ten.
    EXPECT_TRUE(Platform::onFlushFile(file.get()));
    EXPECT_EQ(readFile(path), "0123456789");

    EXPECT_EQ(Platform::onSeekFile(file.get(), 2, SeekFlag::Begin), 2u);
    char buffer[16] = {};
    EXPECT_EQ(Platform::onReadFile(file.get(), buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "234");
    // Reading past the end gives the bytes that are there.
    EXPECT_EQ(Platform::onReadFile(file.get(), buffer, sizeof(buffer)), 5u);
    EXPECT_EQ(std::string(buffer, 5), "56789");
  }
  std::wstring widePath(path.begin(), path.end());
  void* wide = Platform::onOpenFile(widePath.c_str(), L"rb");
  ASSERT_NE(wide, nullptr);
  char buffer[10];
  EXPECT_EQ(Platform::onReadFile(wide, buffer, 10), 10u);
  Platform::onCloseFile(wide);
}

TEST(PosixFileHooks, SeekOrigins) {
  TempDir dir;
  writeFile(dir.file("f"), "0123456789");
  OpenFile file(dir.file("f"), "r+b");
  ASSERT_NE(file.get(), nullptr);
  struct Case {
    long start;
    long offset;
    SeekFlag origin;
    uint32_t expected;
  };
  // Each case starts at 5, and the result is the new absolute offset. Current gives 5 + 2 = 7 and
  // End gives 10 - 4 = 6. The unknown origin 7 acts as Begin and gives 4. A negative absolute
  // offset fails.
  const Case cases[] = {
      {5, 3, SeekFlag::Begin, 3},       {5, 2, SeekFlag::Current, 7},
      {5, -4, SeekFlag::End, 6},        {5, 4, static_cast<SeekFlag>(7), 4},
      {5, -1, SeekFlag::Begin, kError},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Platform::onSeekFile(file.get(), c.start, SeekFlag::Begin), uint32_t(c.start));
    EXPECT_EQ(Platform::onSeekFile(file.get(), c.offset, c.origin), c.expected)
        << "offset " << c.offset << " origin " << c.origin;
  }
}

TEST(PosixFileHooks, PositionsBeyond32BitsAreRefusedInPlace) {
  TempDir dir;
  std::string path = dir.file("sparse");
  writeFile(path, "");
  // Setting the length to 2^32 + 1 puts the file's end past what a uint32_t holds, without writing
  // the data.
  if (::truncate(path.c_str(), (1L << 32) + 1) != 0) GTEST_SKIP() << "no sparse files here";
  OpenFile file(path, "rb");
  ASSERT_NE(file.get(), nullptr);
  ASSERT_EQ(Platform::onSeekFile(file.get(), 100, SeekFlag::Begin), 100u);
  EXPECT_EQ(Platform::onSeekFile(file.get(), 0, SeekFlag::End), kError);
  // The position is still 100, so a refused seek leaves the stream where it was.
  EXPECT_EQ(Platform::onSeekFile(file.get(), 0, SeekFlag::Current), 100u);
  EXPECT_EQ(Platform::onSeekFile(file.get(), 0xFFFFFFFEL, SeekFlag::Begin), 0xFFFFFFFEu);
  // Here 0xFFFFFFFE + 1 would equal kError, and End - 1 would be 2^32. Both are refused, and the
  // final check shows the position still at 0xFFFFFFFE.
  EXPECT_EQ(Platform::onSeekFile(file.get(), 1, SeekFlag::Current), kError);
  EXPECT_EQ(Platform::onSeekFile(file.get(), -1, SeekFlag::End), kError);
  EXPECT_EQ(Platform::onSeekFile(file.get(), 0, SeekFlag::Current), 0xFFFFFFFEu);
}

TEST(PosixFileHooks, StreamErrorsAndNullHandles) {
  TempDir dir;
  writeFile(dir.file("f"), "abc");
  char buffer[4];
  {
    OpenFile readOnly(dir.file("f"), "rb");
    // Writing through a handle opened "rb", or reading through one opened "ab", gives kError
    // rather than a short count.
    EXPECT_EQ(Platform::onWriteFile(readOnly.get(), "x", 1), kError);
  }
  {
    OpenFile writeOnly(dir.file("f"), "ab");
    EXPECT_EQ(Platform::onReadFile(writeOnly.get(), buffer, 1), kError);
  }
  EXPECT_EQ(Platform::onOpenFile(dir.file("missing").c_str(), "r+b"), nullptr);
  // With a null handle, seek, read and write return kError, flush returns false, and close simply
  // returns.
  EXPECT_EQ(Platform::onSeekFile(nullptr, 0, SeekFlag::Begin), kError);
  EXPECT_EQ(Platform::onReadFile(nullptr, buffer, 1), kError);
  EXPECT_EQ(Platform::onWriteFile(nullptr, "x", 1), kError);
  EXPECT_FALSE(Platform::onFlushFile(nullptr));
  Platform::onCloseFile(nullptr);
}

// The device whose every write fails for want of room: the bodies tell each
// failure, whether it shows at the write, the flush or the close.
TEST(PosixFileHooks, WritesThatFindNoRoomFail) {
  const std::string full = "/dev/full";
  if (!Platform::onIsFile(full.c_str())) GTEST_SKIP() << "no /dev/full here";
  {
    OpenFile file(full, "w+b");
    ASSERT_NE(file.get(), nullptr);
    // A few bytes wait in the stream's buffer; the flush finds no room.
    EXPECT_EQ(Platform::onWriteFile(file.get(), "12345", 5), 5u);
    EXPECT_FALSE(Platform::onFlushFile(file.get()));
  }
  {
    // More than the buffer holds goes to the device at once.
    OpenFile file(full, "w+b");
    ASSERT_NE(file.get(), nullptr);
    // At 1 << 20 bytes, the failure comes back from onWriteFile itself as kError.
    const std::string big(1 << 20, 'b');
    EXPECT_EQ(Platform::onWriteFile(file.get(), big.data(), static_cast<uint32_t>(big.size())),
              kError);
  }
  // onWriteWholeFile reports the count written, which is 0 here, not kError.
  EXPECT_EQ(Platform::onWriteWholeFile(full.c_str(), "12345", 5), 0u);
}

TEST(PosixDirectories, CreateRemoveAndProbe) {
  TempDir dir;
  std::string sub = dir.file("sub");
  // A second create of an existing directory succeeds, but a missing parent is not made, so the
  // nested create fails.
  EXPECT_TRUE(Platform::createDirectory(sub.c_str()));
  EXPECT_TRUE(Platform::createDirectory(sub.c_str()));
  EXPECT_FALSE(Platform::createDirectory(dir.file("missing/child").c_str()));
  EXPECT_TRUE(Platform::isDirectory(sub.c_str()));

  writeFile(dir.file("file"), "x");
  EXPECT_FALSE(Platform::isDirectory(dir.file("file").c_str()));
  EXPECT_FALSE(Platform::isDirectory(nullptr));
  // removeDirectory refuses a plain file, and it refuses a non-empty directory below as well;
  // removeFile fails once the file is gone.
  EXPECT_FALSE(Platform::removeDirectory(dir.file("file").c_str()));
  EXPECT_TRUE(Platform::removeFile(dir.file("file").c_str()));
  EXPECT_FALSE(Platform::removeFile(dir.file("file").c_str()));

  writeFile(dir.file("sub/inner"), "x");
  EXPECT_FALSE(Platform::removeDirectory(sub.c_str()));
  EXPECT_TRUE(Platform::removeFile(dir.file("sub/inner").c_str()));
  EXPECT_TRUE(Platform::removeDirectory(sub.c_str()));
  EXPECT_FALSE(Platform::isDirectory(sub.c_str()));
}

TEST(PosixDirectories, OpenMissingDirectoryLogsTheReason) {
  TempDir dir;
  std::string missing = dir.file("missing");
  // The capture must begin before the call, because openDirectory prints its failure, with the
  // path and the strerror text, to stdout.
  testing::internal::CaptureStdout();
  void* handle = Platform::openDirectory(missing.c_str());
  std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, nullptr);
  EXPECT_NE(output.find("[Error] Open '" + missing +
                        "' directory failed, err:No such file or directory\n"),
            std::string::npos)
      << output;
}

template <class C>
std::vector<TFileFinderData<C>> readAll(void* handle) {
  std::vector<TFileFinderData<C>> entries;
  TFileFinderData<C> entry;
  entry.relativePath.assign(3, C('r'));
  entry.fullPath.assign(3, C('f'));
  entry.size = 9;
  while (Platform::readDirectory(handle, entry)) {
    entries.push_back(entry);
    entry.relativePath.assign(3, C('r'));
    entry.fullPath.assign(3, C('f'));
    entry.size = 9;
  }
  // The end clears the record too.
  EXPECT_TRUE(entry.name.empty());
  EXPECT_TRUE(entry.fullPath.empty());
  return entries;
}

TEST(PosixDirectories, ReadDirectoryDeliversEntriesWithoutDots) {
  TempDir dir;
  void* empty = Platform::openDirectory(dir.path().c_str());
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(readAll<char>(empty).empty());
  Platform::closeDirectory(empty);

  writeFile(dir.file("file.txt"), "x");
  // Although this name begins with two dots, it must still be listed.
  writeFile(dir.file("..hidden"), "x");
  ASSERT_TRUE(Platform::createDirectory(dir.file("sub").c_str()));
  ASSERT_EQ(::symlink("sub", dir.file("link").c_str()), 0);

  void* handle = Platform::openDirectory(dir.path().c_str());
  ASSERT_NE(handle, nullptr);
  std::set<std::pair<std::string, uint32_t>> seen;
  for (const auto& entry : readAll<char>(handle)) {
    // Each record delivered has relativePath and fullPath cleared and size 0, replacing readAll's
    // junk.
    EXPECT_TRUE(entry.relativePath.empty());
    EXPECT_TRUE(entry.fullPath.empty());
    EXPECT_EQ(entry.size, 0u);
    seen.emplace(entry.name, entry.attributes);
  }
  Platform::closeDirectory(handle);
  // A link is reported as what it is, not as what it points to.
  std::set<std::pair<std::string, uint32_t>> expected = {
      {"file.txt", 0}, {"..hidden", 0}, {"sub", 16}, {"link", 0}};
  EXPECT_EQ(seen, expected);
}

TEST(PosixDirectories, WideReadDirectory) {
  TempDir dir;
  writeFile(dir.file("a"), "x");
  ASSERT_TRUE(Platform::createDirectory(dir.file("d").c_str()));
  std::wstring widePath(dir.path().begin(), dir.path().end());
  void* handle = Platform::openDirectory(widePath.c_str());
  ASSERT_NE(handle, nullptr);
  std::set<std::pair<std::wstring, uint32_t>> seen;
  for (const auto& entry : readAll<wchar_t>(handle)) seen.emplace(entry.name, entry.attributes);
  Platform::closeDirectory(handle);
  std::set<std::pair<std::wstring, uint32_t>> expected = {{L"a", 0}, {L"d", 16}};
  EXPECT_EQ(seen, expected);

  TFileFinderData<char> entry;
  EXPECT_FALSE(Platform::readDirectory(nullptr, entry));
}

TEST(PosixDirectories, WideReadNeverDeliversAnEmptyName) {
  TempDir dir;
  writeFile(dir.file("ok"), "x");
  // Not valid in a UTF-8 locale: such a name must not turn into an empty one,
  // which would make the entry's path that of the directory itself.
  writeFile(dir.file("bad\xff"), "x");
  std::wstring widePath(dir.path().begin(), dir.path().end());
  void* handle = Platform::openDirectory(widePath.c_str());
  ASSERT_NE(handle, nullptr);
  // The capture keeps whatever is printed while the odd name is walked out of the test log; its
  // text is not checked.
  testing::internal::CaptureStdout();
  std::vector<TFileFinderData<wchar_t>> entries = readAll<wchar_t>(handle);
  testing::internal::GetCapturedStdout();
  Platform::closeDirectory(handle);
  bool sawOk = false;
  // The bad name may be dropped or converted, but no entry may have an empty name, and "ok" must
  // still arrive.
  for (const auto& entry : entries) {
    EXPECT_FALSE(entry.name.empty());
    sawOk = sawOk || entry.name == L"ok";
  }
  EXPECT_TRUE(sawOk);
  Platform::closeDirectory(nullptr);
}

// Runs the test body in another working directory and always comes back.
class WorkingDirectory : public testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer and size 0, getcwd allocates a buffer of the needed size, which is freed
    // once copied.
    char* path = ::getcwd(nullptr, 0);
    ASSERT_NE(path, nullptr);
    mSaved = path;
    std::free(path);
  }
  // Restoring the directory even after a failed body keeps later tests from starting inside a
  // removed or temporary directory.
  void TearDown() override { ASSERT_EQ(::chdir(mSaved.c_str()), 0); }

  std::string mSaved;
};

TEST_F(WorkingDirectory, CurrentDirectoryDeepAndRemoved) {
  TempDir dir;
  // The temp path is resolved first, because getCurrentDirectory is compared against the resolved
  // form.
  std::string real = Platform::getAbsolutePath(dir.path());
  ASSERT_FALSE(real.empty());
  ASSERT_EQ(::chdir(real.c_str()), 0);
  EXPECT_EQ(Platform::getCurrentDirectory(), real);

  // Deeper than a 1024-byte buffer holds.
  std::string deep = real;
  // Each step adds 101 characters until the path reaches 1500, past any 1024-byte buffer, and
  // getCurrentDirectory must still return it whole.
  while (deep.size() < 1500) {
    deep += "/" + std::string(100, 'd');
    ASSERT_TRUE(Platform::createDirectory(deep.c_str()));
  }
  ASSERT_EQ(::chdir(deep.c_str()), 0);
  EXPECT_EQ(Platform::getCurrentDirectory(), deep);

  ASSERT_TRUE(Platform::createDirectory((real + "/gone").c_str()));
  ASSERT_EQ(::chdir((real + "/gone").c_str()), 0);
  ASSERT_TRUE(Platform::removeDirectory((real + "/gone").c_str()));
  // Once the current directory has been removed, the query returns an empty string rather than a
  // stale path.
  EXPECT_EQ(Platform::getCurrentDirectory(), "");
}

TEST(PosixDirectories, AbsolutePath) {
  TempDir dir;
  writeFile(dir.file("sub/f"), "x");
  std::string real = Platform::getAbsolutePath(dir.path());
  ASSERT_FALSE(real.empty());
  EXPECT_EQ(real.front(), '/');
  // The "." and ".." parts are resolved, and a path that does not exist gives an empty string.
  EXPECT_EQ(Platform::getAbsolutePath(dir.file("sub/../sub/./f")), real + "/sub/f");
  EXPECT_EQ(Platform::getAbsolutePath(dir.file("missing")), "");
}

}  // namespace
}  // namespace ORNEL
