/*
 * Checks that the file front-ends (createFile, writeFile, flushFile, openFile, readFile,
 * getFileSize, writeWholeFile, renameFile, moveDirectory) go through the shared table returned by
 * fileOperations(), which an InjectedFileFault swaps for the length of its scope. Each test makes
 * files in a TempDir, aims a fault at one file name through fileNamed, calls the front-ends, and
 * compares their results and the bytes left on disk with a table of cases. holdsTheSystemsHooks
 * checks that the table holds the on*File system hooks before and after, so a fault that outlived
 * its scope would show. fault.hits() shows that the injected hook was reached.
 */
#include "framework/platform/file_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/platform/file_hooks.h"
#include "framework/platform/files.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace Platform {
namespace {

using corekit_test::exists;
using corekit_test::FileFault;
using corekit_test::fileNamed;
using corekit_test::FileOperation;
using corekit_test::InjectedFileFault;
using corekit_test::readFile;
using corekit_test::TempDir;

// True only when every slot, read with load(), still points at the matching system hook; any slot
// left by a fault makes it false.
bool holdsTheSystemsHooks() {
  FileOperations& table = fileOperations();
  return table.open.load() == static_cast<FileOperations::Open>(&onOpenFile) &&
         table.close.load() == &onCloseFile && table.seek.load() == &onSeekFile &&
         table.read.load() == &onReadFile && table.write.load() == &onWriteFile &&
         table.flush.load() == &onFlushFile && table.writeWholeFile.load() == &onWriteWholeFile &&
         table.rename.load() == &onRenameFile && table.moveDirectory.load() == &onMoveDirectory;
}

// Writes bytes through a file writer's calls and closes the file; the
// results of the write and the flush.
std::pair<uint32_t, bool> writeAndFlush(const std::string& path, const std::string& bytes) {
  // createFile makes missing parent directories and empties an existing file, so each call starts
  // from zero bytes.
  void* file = createFile(path.c_str());
  EXPECT_NE(file, nullptr) << path;
  // Gives the count written, a smaller count when the fault cuts the write short, or kFileError
  // when it fails.
  const uint32_t written = writeFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()));
  const bool flushed = flushFile(file);
  // The file is closed even after a failed write, so it stays on disk (possibly empty) for the
  // checks that read it back.
  closeFile(file);
  return {written, flushed};
}

// A fault reaches the front-ends for the paths it names, only while it lives;
// the table holds the system's hooks before and after.
TEST(FileOperations, FaultsReachTheNamedFilesWhileTheyLive) {
  TempDir dir;
  const std::string named = dir.file("sub/named.bin");
  const std::string other = dir.file("sub/other.bin");
  EXPECT_TRUE(holdsTheSystemsHooks());
  {
    // The fault lasts until the end of this block; only writes to a file called "named.bin" go
    // through it.
    InjectedFileFault fault(FileOperation::Write, fileNamed("named.bin"));
    EXPECT_EQ(writeAndFlush(named, "abcdef"), std::make_pair(kFileError, true));
    // A sibling in the same directory is not matched, so its write goes through the system hook
    // and writes all 6 bytes.
    EXPECT_EQ(writeAndFlush(other, "abcdef"), std::make_pair(6u, true));
    // "named.binary" starts with the named file's name but is still not matched: the match is on
    // the whole name.
    EXPECT_EQ(writeAndFlush(dir.file("named.binary"), "abcdef"), std::make_pair(6u, true));
    // Only the first of the three writes reached the fault.
    EXPECT_EQ(fault.hits(), 1);
    // The failed write left the file that createFile made, with nothing in it.
    EXPECT_EQ(readFile(named), "");
    EXPECT_EQ(readFile(other), "abcdef");
  }
  // The fault's destructor has put the system hooks back.
  EXPECT_TRUE(holdsTheSystemsHooks());
  EXPECT_EQ(writeAndFlush(named, "abcdef"), std::make_pair(6u, true));
  EXPECT_EQ(readFile(named), "abcdef");
}

TEST(FileOperations, EachFaultFailsItsOperationAsItSays) {
  // result is uint32_t so that the bool results of flush, rename, directory move and open can sit
  // in the same column as 0 or 1.
  struct Case {
    const char* what;
    FileOperation operation;
    FileFault fault;
    // What the front-end call gives, and what the file holds after it.
    uint32_t result;
    // The expected content of f.bin after the call.
    const char* onDisk;  // null: no file
  };
  const Case cases[] = {
      {"write fails", FileOperation::Write, FileFault::Fails, kFileError, ""},
      {"write cut short", FileOperation::Write, FileFault::CutShort, 3, "abc"},
      // Closing the file still writes what the failed flush left behind.
      {"flush fails", FileOperation::Flush, FileFault::Fails, 0, "abcdef"},
      {"whole-file write fails", FileOperation::WholeFileWrite, FileFault::Fails, kFileError,
       nullptr},
      {"whole-file write cut short", FileOperation::WholeFileWrite, FileFault::CutShort, 3, "abc"},
      {"whole-file write fails at close", FileOperation::WholeFileWrite, FileFault::FailsAtClose, 0,
       "abcdef"},
      {"rename fails", FileOperation::Rename, FileFault::Fails, 0, nullptr},
      {"directory move fails", FileOperation::MoveDirectory, FileFault::Fails, 0, nullptr},
      // A file that is there gives no handle.
      {"open fails", FileOperation::Open, FileFault::Fails, 0, "abcdef"},
  };
  // Each case gets a fresh directory and its own fault, so no file or hook from one case reaches
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f.bin");
    InjectedFileFault fault(c.operation, fileNamed("f.bin"), c.fault);
    uint32_t result = 0;
    switch (c.operation) {
      case FileOperation::Write:
        // The write front-end's count, or kFileError.
        result = writeAndFlush(path, "abcdef").first;
        break;
      case FileOperation::Flush:
        // The flush's bool, as 1 or 0; the bytes still reach the disk when the file is closed.
        result = writeAndFlush(path, "abcdef").second;
        break;
      case FileOperation::WholeFileWrite:
        // Gives the bytes written, or kFileError when the file was not made; with FailsAtClose the
        // bytes stay on disk but the call gives 0.
        result = writeWholeFile(path.c_str(), "abcdef", 6);
        break;
      case FileOperation::Rename:
        // Qualified because, inside namespace Platform, a bare writeFile would find
        // Platform::writeFile; this one writes a whole test file.
        corekit_test::writeFile(dir.file("from"), "abcdef");
        result = renameFile(dir.file("from").c_str(), path.c_str());
        // A refused rename leaves the source where it was, with its bytes.
        EXPECT_EQ(readFile(dir.file("from")), "abcdef");
        break;
      case FileOperation::MoveDirectory:
        corekit_test::writeFile(dir.file("from/a.bin"), "abcdef");
        result = moveDirectory(dir.file("from").c_str(), path.c_str());
        // A refused move leaves the source directory and what is in it.
        EXPECT_EQ(readFile(dir.file("from/a.bin")), "abcdef");
        break;
      case FileOperation::Open: {
        // The file is written first, so only the hooked open can account for a null handle.
        corekit_test::writeFile(path, "abcdef");
        void* file = openFile(path.c_str());
        result = file != nullptr ? 1 : 0;
        if (file != nullptr) closeFile(file);
        break;
      }
      case FileOperation::Read:
      case FileOperation::Seek:
        ADD_FAILURE() << "reads and seeks have a table of their own";
        break;
    }
    EXPECT_EQ(result, c.result);
    // At least one hit, since a front-end may call its hook more than once.
    EXPECT_GE(fault.hits(), 1);
    if (c.onDisk == nullptr) {
      // A null onDisk means the call must not have made the file at all.
      EXPECT_FALSE(exists(path));
    } else {
      EXPECT_EQ(readFile(path), c.onDisk);
    }
  }
}

// A reader's calls on a file of six bytes under each fault of a read or a
// seek: the size it measures, then two reads of four bytes.
TEST(FileOperations, ReadAndSeekFaultsFailOrCutTheFileShort) {
  struct Case {
    const char* what;
    FileOperation operation;
    FileFault fault;
    // Where CutShort makes the file end for reads, in bytes from the start.
    uint32_t cutAt;
    uint32_t size;
    uint32_t firstRead;
    uint32_t secondRead;
    const char* bytesRead;
  };
  // Example, "read cut short inside" with cutAt 5: the first read of 4 gives "abcd", the second
  // asks for 4 more from offset 4 but only one byte lies before 5, so it gives 1 and "abcde" in
  // all.
  const Case cases[] = {
      {"read fails", FileOperation::Read, FileFault::Fails, 0, 6, kFileError, kFileError, ""},
      // The size is measured by seeks, so it still tells the whole file.
      {"read cut short inside", FileOperation::Read, FileFault::CutShort, 5, 6, 4, 1, "abcde"},
      {"read cut short at the start", FileOperation::Read, FileFault::CutShort, 0, 6, 0, 0, ""},
      {"read cut short past the end", FileOperation::Read, FileFault::CutShort, 9, 6, 4, 2,
       "abcdef"},
      {"seek fails", FileOperation::Seek, FileFault::Fails, 0, kFileError, 4, 2, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("f.bin");
    corekit_test::writeFile(path, "abcdef");
    InjectedFileFault fault(c.operation, fileNamed("f.bin"), c.fault, c.cutAt);
    // The file is written before the fault is installed, so only the reader's calls are hooked.
    void* file = openFile(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(getFileSize(file), c.size);
    // Eight bytes hold both reads of four.
    std::string bytes(8, '\0');
    const uint32_t first = Platform::readFile(file, &bytes[0], 4);
    EXPECT_EQ(first, c.firstRead);
    // The second read goes right after the bytes of the first; after a failed first read it starts
    // at the front.
    const uint32_t second = Platform::readFile(file, &bytes[first == kFileError ? 0 : first], 4);
    EXPECT_EQ(second, c.secondRead);
    // A kFileError result counts as no bytes read.
    const size_t total = (first == kFileError ? 0 : first) + (second == kFileError ? 0 : second);
    EXPECT_EQ(bytes.substr(0, total), c.bytesRead);
    closeFile(file);
    EXPECT_GE(fault.hits(), 1);
    // Read and seek faults never change the file itself.
    EXPECT_EQ(readFile(path), "abcdef");
  }
}

}  // namespace
}  // namespace Platform
}  // namespace ORNEL
