#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/file_stream_reader.h"
#include "framework/file_stream_writer.h"
#include "framework/ref_ptr.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

PassRefPtr<FileStreamReader> openReader(const std::string& path) {
  PassRefPtr<FileStreamReader> reader(new FileStreamReader());
  if (!reader->init(path)) return nullptr;
  return reader;
}

PassRefPtr<FileStreamWriter> createWriter(const std::string& path) {
  PassRefPtr<FileStreamWriter> writer(new FileStreamWriter());
  if (!writer->init(path)) return nullptr;
  return writer;
}

TEST(FileStreamReaderTest, GetBufferOfAnEmptyFileIsOneZeroByte) {
  TempDir dir;
  writeFile(dir.file("empty.bin"), "");
  auto reader = openReader(dir.file("empty.bin"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->getSize(), 0u);
  EXPECT_TRUE(reader->reachEnd());
  uint8_t* buffer = reader->getBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], 0);
}

TEST(FileStreamReaderTest, GetBufferKeepsThePositionAndTheCopy) {
  TempDir dir;
  writeFile(dir.file("three.bin"), "xyz");
  auto reader = openReader(dir.file("three.bin"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->seek(1, Begin), 1u);
  uint8_t* buffer = reader->getBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "xyz");
  EXPECT_EQ(reader->getOffset(), 1u);

  // The copy is made once: a changed file does not change it.
  writeFile(dir.file("three.bin"), "abc");
  EXPECT_EQ(reader->getBuffer(), buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "xyz");
}

TEST(FileStreamReaderTest, ReadsSeeksAndPeeks) {
  TempDir dir;
  writeFile(dir.file("data.bin"), "0123456789");
  auto reader = openReader(dir.file("data.bin"));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->getSize(), 10u);

  char out[16] = {};
  EXPECT_EQ(reader->readBuffer(out, 4), 4u);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(reader->getRemainBytes(), 6u);
  EXPECT_EQ(reader->peekBuffer(out, 3, 7), 3u);
  EXPECT_EQ(std::string(out, 3), "789");
  EXPECT_EQ(reader->getOffset(), 4u);
  EXPECT_EQ(reader->peekBuffer(out, 2), 2u);
  EXPECT_EQ(std::string(out, 2), "45");
  EXPECT_EQ(reader->getOffset(), 4u);

  // File seeks follow the platform: End counts forward, an unknown origin
  // counts from the beginning, and the end may be passed.
  EXPECT_EQ(reader->seek(-3, End), 7u);
  EXPECT_EQ(reader->seek(2, Current), 9u);
  EXPECT_EQ(reader->seek(5, static_cast<SeekFlag>(7)), 5u);
  EXPECT_EQ(reader->seek(4, End), 14u);
  EXPECT_TRUE(reader->reachEnd());
  EXPECT_EQ(reader->getRemainBytes(), 0u);
  EXPECT_EQ(reader->readBuffer(out, 4), 0u);
}

TEST(FileStreamReaderTest, ReadStringDoesNotTrustTheLength) {
  TempDir dir;
  writeFile(dir.file("text.bin"), std::string("\x03\x00\x00\x00"
                                              "abc"
                                              "\xFF\xFF\xFF\x7F"
                                              "de",
                                              13));
  auto reader = openReader(dir.file("text.bin"));
  ASSERT_TRUE(reader);
  std::string out;
  EXPECT_EQ(reader->readString(out), 7u);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(reader->readString(out), 6u);
  EXPECT_EQ(out, "de");
}

TEST(FileStreamReaderTest, OpensOnlyFilesThatExistAndFit) {
  SKIP_ON_WINDOWS(
      "long is 32 bits on Windows and C stdio positions end at 2 GiB there: the 4 GiB sparse files "
      "cannot be sized");
  TempDir dir;
  EXPECT_FALSE(openReader(dir.file("missing.bin")));

  // Readers only read, so a file that may not be written opens as well.
  writeFile(dir.file("locked.bin"), "ro");
  std::filesystem::permissions(dir.file("locked.bin"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::others_read);
  auto reader = openReader(dir.file("locked.bin"));
  ASSERT_TRUE(reader);
  char out[2];
  EXPECT_EQ(reader->readBuffer(out, 2), 2u);
  EXPECT_EQ(std::string(out, 2), "ro");

  // Sizes are 32-bit: a file that cannot be measured in them is refused
  // rather than read truncated. Sparse files, so nothing is written.
  for (uintmax_t size : {uintmax_t{0xFFFFFFFF}, uintmax_t{0x100000000}, uintmax_t{0x100000010}}) {
    SCOPED_TRACE(size);
    std::string path = dir.file("huge.bin");
    writeFile(path, "");
    std::filesystem::resize_file(path, size);
    EXPECT_FALSE(openReader(path));
  }
}

TEST(FileStreamReaderTest, NeverHandsOutBytesItDidNotRead) {
  // A directory opens for reading on Linux but yields no bytes: whatever size
  // the file system reports, the reader is refused or getBuffer fails.
  TempDir dir;
  auto reader = openReader(dir.path());
  if (!reader) return;
  uint32_t size = reader->getSize();
  uint8_t* buffer = reader->getBuffer();
  if (size == 0) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer[0], 0);
  } else {
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(reader->getBuffer(), nullptr);
  }
}

TEST(FileStreamWriterTest, CreatesParentsAndTruncates) {
  TempDir dir;
  std::string path = dir.file("a/b/c.bin");
  {
    auto writer = createWriter(path);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->writeBuffer("hello world", 11), 11u);
    EXPECT_EQ(writer->writeString("abc"), 7u);
    EXPECT_TRUE(writer->flush());
    EXPECT_EQ(writer->getSize(), 18u);
    EXPECT_EQ(writer->getOffset(), 18u);
  }
  EXPECT_EQ(readFile(path), std::string("hello world\x03\x00\x00\x00"
                                        "abc",
                                        18));

  {
    auto writer = createWriter(path);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->getSize(), 0u);
  }
  EXPECT_EQ(readFile(path), "");
}

TEST(FileStreamWriterTest, FileWriterHasNoBlock) {
  TempDir dir;
  std::string path = dir.file("w.bin");
  auto writer = createWriter(path);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->writeBuffer("0123456789", 10), 10u);
  EXPECT_EQ(writer->writeBuffer(nullptr, 4), 0u);
  EXPECT_EQ(writer->writeBuffer("x", 0), 0u);
  EXPECT_EQ(writer->seek(3, Begin), 3u);
  EXPECT_EQ(writer->getBuffer(), nullptr);
  EXPECT_EQ(writer->removeBuffer(0, 4), 0u);
  EXPECT_TRUE(writer->setCurOffsetAsEndPos());
  EXPECT_EQ(writer->getOffset(), 10u);
  EXPECT_TRUE(writer->flush());
  EXPECT_EQ(readFile(path), "0123456789");
}

TEST(FileStreamWriterTest, RefusesAPathThatCannotBeCreated) {
  TempDir dir;
  writeFile(dir.file("plain"), "x");
  // A parent level that is a file cannot become a directory.
  EXPECT_FALSE(createWriter(dir.file("plain/inner.bin")));
}

TEST(FileStreamTest, StringsRoundTripThroughAFile) {
  TempDir dir;
  std::string path = dir.file("strings.bin");
  {
    auto writer = createWriter(path);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->writeString(""), 4u);
    EXPECT_EQ(writer->writeString(std::string(5000, 'k')), 5004u);
  }
  auto reader = openReader(path);
  ASSERT_TRUE(reader);
  std::string out = "x";
  EXPECT_EQ(reader->readString(out), 4u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(reader->readString(out), 5004u);
  EXPECT_EQ(out, std::string(5000, 'k'));
  EXPECT_TRUE(reader->reachEnd());
}

}  // namespace
}  // namespace ORNEL
