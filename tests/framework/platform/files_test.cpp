/*
 * Tests the Platform file calls on real files in a temporary directory: opening read-only,
 * reading, seeking and sizing; making files and their parent directories with createFile and
 * writeWholeFile; moving directories; and the 32-bit limits on sizes and positions. Handles are
 * opaque pointers from openFile or createFile that the caller passes back to closeFile. A null
 * handle gives kFileError from calls that return counts or positions and false from flushFile.
 * Tests that need sparse files or a file size limit skip where the system offers none, and the
 * ones that need sizes of 4 GiB or more skip on Windows.
 */
#include "framework/platform/files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/limits.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace ORNEL {
namespace Platform {
namespace {

using corekit_test::exists;
using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

// Reads up to 64 bytes from the current position and moves it past them; a failed read gives
// "<error>", so it cannot be taken for the empty string of end of file.
std::string readAll(void* file) {
  std::string bytes(64, '\0');
  const uint32_t count = Platform::readFile(file, &bytes[0], static_cast<uint32_t>(bytes.size()));
  if (count == kFileError) return "<error>";
  bytes.resize(count);
  return bytes;
}

TEST(Files, OpenReadSeekAndSize) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  writeFile(path, "0123456789");

  EXPECT_TRUE(isFile(path.c_str()));
  EXPECT_TRUE(isFile(dir.path().c_str()));  // any file system object counts
  void* file = openFile(path.c_str());
  ASSERT_NE(file, nullptr);
  // A seek of 0 from Current gives the position without moving it; a new handle starts at 0.
  EXPECT_EQ(seekFilePointer(file, 0, Current), 0u);
  EXPECT_EQ(getFileSize(file), 10u);

  char four[4];
  EXPECT_EQ(Platform::readFile(file, four, 4), 4u);
  EXPECT_EQ(std::string(four, 4), "0123");
  // After reading four bytes the position is 4, and 2 more from there gives 6.
  EXPECT_EQ(seekFilePointer(file, 2, Current), 6u);
  // Asks for 64 bytes and gets the 4 that are left.
  EXPECT_EQ(readAll(file), "6789");  // fewer bytes than asked at the end
  EXPECT_EQ(readAll(file), "");
  // Example: ten bytes minus 3 from the end is position 7.
  EXPECT_EQ(seekFilePointer(file, -3, End), 7u);
  EXPECT_EQ(seekFilePointer(file, 1, Begin), 1u);
  // Any other origin seeks from the beginning.
  EXPECT_EQ(seekFilePointer(file, 5, static_cast<SeekFlag>(9)), 5u);
  // The position may go past the end; the seek still reports it.
  EXPECT_EQ(seekFilePointer(file, 100, Begin), 100u);  // past the end is allowed
  closeFile(file);
}

TEST(Files, GetFileSizeLeavesThePositionAlone) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  writeFile(path, std::string(300, 'x'));
  void* file = openFile(path.c_str());
  ASSERT_NE(file, nullptr);
  // 420 lies past the end of the 300-byte file; getFileSize must still give 300 and put the
  // position back where it found it.
  for (long position : {0L, 1L, 150L, 300L, 420L}) {
    ASSERT_EQ(seekFilePointer(file, position, Begin), static_cast<uint32_t>(position));
    EXPECT_EQ(getFileSize(file), 300u);
    EXPECT_EQ(seekFilePointer(file, 0, Current), static_cast<uint32_t>(position));
  }
  closeFile(file);
}

TEST(Files, MissingFilesAndNullHandles) {
  TempDir dir;
  const std::string missing = dir.file("missing.bin");
  EXPECT_FALSE(isFile(missing.c_str()));
  EXPECT_EQ(openFile(missing.c_str()), nullptr);
  // The wide-character path overload behaves the same way.
  EXPECT_EQ(openFile(fs::path(missing).wstring().c_str()), nullptr);
  EXPECT_FALSE(exists(missing));  // opening never creates

  char byte = 0;
  // Every call on a null handle gives its failure value without touching a file.
  EXPECT_EQ(seekFilePointer(nullptr, 0, Begin), kFileError);
  EXPECT_EQ(getFileSize(nullptr), kFileError);
  EXPECT_EQ(Platform::readFile(nullptr, &byte, 1), kFileError);
  EXPECT_EQ(Platform::writeFile(nullptr, &byte, 1), kFileError);
  EXPECT_FALSE(flushFile(nullptr));
  // closeFile accepts a null handle and does nothing with it.
  closeFile(nullptr);
}

TEST(Files, OpenFileIsReadOnly) {
  TempDir dir;
  const std::string path = dir.file("readonly.bin");
  writeFile(path, "keep");
  // No one keeps the right to write, yet the file must still open for reading.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  void* file = openFile(path.c_str());
  ASSERT_NE(file, nullptr) << "a read-only file must open for reading";
  EXPECT_EQ(readAll(file), "keep");
  // The handle does not write, whatever the caller's rights on the file.
  EXPECT_EQ(seekFilePointer(file, 0, Begin), 0u);
  const uint32_t written = Platform::writeFile(file, "XXXX", 4);
  // Both kFileError and a count of 0 are accepted as "nothing written".
  EXPECT_TRUE(written == kFileError || written == 0u) << written;
  // The flush result is not checked; the file read back afterwards shows that nothing reached the
  // disk.
  flushFile(file);
  closeFile(file);
  EXPECT_EQ(readFile(path), "keep");

  // The wide-path overload opens the same file read-only.
  void* wide = openFile(fs::path(path).wstring().c_str());
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(readAll(wide), "keep");
  closeFile(wide);
}

TEST(Files, CreateFileMakesParentsInOrder) {
  TempDir dir;
  const std::string path = dir.file("a/b/c.bin");
  void* file = createFile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(fs::is_directory(dir.file("a")));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b")));
  // A new file starts empty.
  EXPECT_EQ(getFileSize(file), 0u);

  // Opened for reading and writing.
  EXPECT_EQ(Platform::writeFile(file, "hello", 5), 5u);
  EXPECT_TRUE(flushFile(file));
  EXPECT_EQ(getFileSize(file), 5u);
  // The write left the position at 5; going back to 0 lets the same handle read the bytes back.
  EXPECT_EQ(seekFilePointer(file, 0, Begin), 0u);
  EXPECT_EQ(readAll(file), "hello");
  closeFile(file);
  EXPECT_EQ(readFile(path), "hello");

  // Existing levels are found; repeated and trailing "/" in the parent part vanish.
  void* again = createFile((dir.path() + "//a///b/d.bin").c_str());
  ASSERT_NE(again, nullptr);
  closeFile(again);
  // The second file sits beside the first in the levels that already existed.
  EXPECT_TRUE(exists(dir.file("a/b/d.bin")));
}

TEST(Files, CreateFileTruncatesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.file("x/old.bin");
  writeFile(path, "previous content");
  void* file = createFile(path.c_str());
  ASSERT_NE(file, nullptr);
  // The old 16 bytes are gone as soon as the file is made.
  EXPECT_EQ(getFileSize(file), 0u);
  closeFile(file);
  EXPECT_EQ(readFile(path), "");
}

TEST(Files, CreateFileOfABareNameUsesTheWorkingDirectory) {
  TempDir dir;
  void* file = nullptr;
  {
    corekit_test::ScopedWorkingDirectory cwd(dir.path());
    // A bare name is taken against the working directory at the time of the call; the handle stays
    // good after the scope puts the old directory back.
    file = createFile("out.bin");
  }
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Platform::writeFile(file, "1", 1), 1u);
  closeFile(file);
  EXPECT_EQ(readFile(dir.file("out.bin")), "1");
}

TEST(Files, CreateFileStopsAtALevelThatCannotBeMade) {
  TempDir dir;
  writeFile(dir.file("plain"), "a file where a directory is wanted");
  // "plain" is a file, so "plain/sub" cannot be made and the call gives a null handle.
  EXPECT_EQ(createFile(dir.file("plain/sub/x.bin").c_str()), nullptr);
  EXPECT_FALSE(exists(dir.file("plain/sub")));

  // Levels made before the failure stay.
  writeFile(dir.file("made/blocker"), "");
  EXPECT_EQ(createFile(dir.file("made/blocker/deeper/x.bin").c_str()), nullptr);
  EXPECT_TRUE(fs::is_directory(dir.file("made")));

  // A path that names a directory cannot be opened as a file.
  EXPECT_EQ(createFile((dir.path() + "/made/").c_str()), nullptr);
}

TEST(Files, WriteWholeFileMakesTheFileAndItsMissingLevels) {
  TempDir dir;
  const std::string path = dir.file("a/b/c.bin");
  EXPECT_EQ(writeWholeFile(path.c_str(), "hello", 5), 5u);
  EXPECT_EQ(readFile(path), "hello");
  // An existing file is emptied first; no bytes make an empty file.
  EXPECT_EQ(writeWholeFile(path.c_str(), "hi", 2), 2u);
  EXPECT_EQ(readFile(path), "hi");
  // Null bytes with a length of 0 still make a regular, empty file, and the call gives 0.
  EXPECT_EQ(writeWholeFile(dir.file("a/empty").c_str(), nullptr, 0), 0u);
  EXPECT_TRUE(fs::is_regular_file(dir.file("a/empty")));
  // Beside existing levels, and through repeated "/".
  EXPECT_EQ(writeWholeFile((dir.path() + "//a///d/e.bin").c_str(), "x", 1), 1u);
  EXPECT_EQ(readFile(dir.file("a/d/e.bin")), "x");
}

TEST(Files, WriteWholeFileTellsAFileNotMadeFromBytesNotWritten) {
  TempDir dir;
  writeFile(dir.file("plain"), "a file where a directory is wanted");
  // kFileError means no file was made; a count, even a short one, means the file exists.
  EXPECT_EQ(writeWholeFile(dir.file("plain/sub/x.bin").c_str(), "x", 1), kFileError);
  EXPECT_FALSE(exists(dir.file("plain/sub")));
  // The temporary directory itself cannot be written as a file.
  EXPECT_EQ(writeWholeFile(dir.path().c_str(), "x", 1), kFileError);
  EXPECT_EQ(writeWholeFile(nullptr, "x", 1), kFileError);

  // A file that cannot grow past 100 bytes takes only those.
  const std::string big(1000, 'b');
  const std::string path = dir.file("limited.bin");
  uint32_t written = 0;
  {
    // The limit holds only inside this block; where the system cannot set one, active() is false
    // and the test skips.
    corekit_test::ScopedFileSizeLimit limit(100);
    if (!limit.active()) GTEST_SKIP() << "no file size limit here";
    written = writeWholeFile(path.c_str(), big.data(), static_cast<uint32_t>(big.size()));
  }
  // The file was made, so the call gives the short count of 100 and not kFileError.
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(readFile(path), big.substr(0, 100));
}

// A directory moves with everything below it, to where nothing stands; where
// a file or a directory, empty or not, stands, nothing moves on either
// system.
TEST(Files, MoveDirectoryTakesEverythingBelowToWhereNothingStands) {
  TempDir dir;
  const std::map<std::string, std::string> tree = {{"a.bin", "a"}, {"sub/b.bin", "b"}};
  corekit_test::writeTree(dir.file("from"), tree);
  // A snapshot of every entry and its content below "from", to compare with "to" after the move.
  const std::map<std::string, std::string> entries = corekit_test::entriesBelow(dir.file("from"));
  ASSERT_TRUE(moveDirectory(dir.file("from").c_str(), dir.file("to").c_str()));
  EXPECT_FALSE(exists(dir.file("from")));
  EXPECT_EQ(corekit_test::entriesBelow(dir.file("to")), entries);

  writeFile(dir.file("file"), "in the way");
  fs::create_directory(dir.file("empty"));
  writeFile(dir.file("full/c.bin"), "c");
  // A snapshot of the whole directory; each refused move must leave it exactly as it was.
  const std::map<std::string, std::string> before = corekit_test::entriesBelow(dir.path());
  for (const char* standing : {"file", "empty", "full"}) {
    SCOPED_TRACE(standing);
    EXPECT_FALSE(moveDirectory(dir.file("to").c_str(), dir.file(standing).c_str()));
    EXPECT_EQ(corekit_test::entriesBelow(dir.path()), before);
  }
  // A missing source and a null source both give false without making "elsewhere".
  EXPECT_FALSE(moveDirectory(dir.file("missing").c_str(), dir.file("elsewhere").c_str()));
  EXPECT_FALSE(moveDirectory(nullptr, dir.file("elsewhere").c_str()));
  EXPECT_FALSE(exists(dir.file("elsewhere")));
}

// Why the tests on sparse files of 4 GiB and more skip on Windows.
constexpr const char kSparseFilesUnsized[] =
    "long is 32 bits on Windows and C stdio positions end at 2 GiB there: the 4 GiB sparse files "
    "cannot be sized";

// A sparse file of the given length (no data blocks written), or empty when
// the file system cannot make one.
std::string sparseFile(const TempDir& dir, uint64_t length) {
  // The file is made empty, then resize_file sets its length without writing data; when the file
  // system refuses, ec is set and the empty string tells the caller to skip.
  const std::string path = dir.file("huge.bin");
  writeFile(path, "");
  std::error_code ec;
  fs::resize_file(path, length, ec);
  return ec ? std::string() : path;
}

TEST(Files, SizeOfFourGigabytesOrMoreIsRefused) {
  SKIP_ON_WINDOWS(kSparseFilesUnsized);
  TempDir dir;
  // 2^32 + 1, 0xFFFFFFFF and 2^33 + 5: the last two lengths do not fit a 32-bit size once one byte
  // is reserved, and 2^32 + 1 would wrap to 1.
  for (uint64_t length : {(uint64_t{1} << 32) + 1, uint64_t{0xFFFFFFFF}, (uint64_t{1} << 33) + 5}) {
    const std::string path = sparseFile(dir, length);
    if (path.empty()) GTEST_SKIP() << "no sparse files here";
    void* file = openFile(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(seekFilePointer(file, 10, Begin), 10u);
    EXPECT_EQ(getFileSize(file), kFileError) << "length " << length << " must not wrap";
    // Even a refused size leaves the position at 10.
    EXPECT_EQ(seekFilePointer(file, 0, Current), 10u);
    closeFile(file);
  }

  const std::string path = sparseFile(dir, 0xFFFFFFFEu);
  // Sparse files worked for the loop above, so this one must be made too.
  ASSERT_FALSE(path.empty());
  void* file = openFile(path.c_str());
  ASSERT_NE(file, nullptr);
  // 0xFFFFFFFE is refused nowhere and comes back whole.
  EXPECT_EQ(getFileSize(file), 0xFFFFFFFEu);  // the largest length that can be told
  EXPECT_EQ(seekFilePointer(file, 0, Current), 0u);
  closeFile(file);
}

TEST(Files, SeekPositionsNeverWrap) {
  SKIP_ON_WINDOWS(kSparseFilesUnsized);
  TempDir dir;
  const std::string path = sparseFile(dir, (uint64_t{1} << 32) + 1);
  if (path.empty()) GTEST_SKIP() << "no sparse files here";
  void* file = openFile(path.c_str());
  ASSERT_NE(file, nullptr);
  // A position reached from End is refused when it does not fit, and is not reported modulo 2^32.
  EXPECT_EQ(seekFilePointer(file, 0, End), kFileError) << "the end at 4 GiB + 1 is not position 1";
  EXPECT_EQ(seekFilePointer(file, 0xFFFFFFFEL, Begin), 0xFFFFFFFEu);
  // One byte past 0xFFFFFFFE is refused in the same way, from Current.
  EXPECT_EQ(seekFilePointer(file, 1, Current), kFileError);
  closeFile(file);
}

}  // namespace
}  // namespace Platform
}  // namespace ORNEL
