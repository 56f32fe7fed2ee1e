/*
 * Checks the host utility's file functions against real files in a temporary directory.
 * encryptFile and decryptFile round-trip text through a cipher file whose size matches
 * getEncodingStringSize, and readFileData and writeFileData copy whole files. Failures answer 0
 * and leave no output file. This includes writes cut short by a full device or by a file size
 * limit; the limit is checked in a forked child so that it does not reach the test process.
 */
#include <gtest/gtest.h>

#include <string>

#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"
#include "support/limits.h"
#include "support/platform_skips.h"
#include "support/temp_dir.h"

namespace {

using corekit_test::exists;
using corekit_test::HostText;
using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

class CipherFilesTest : public testing::Test {
 protected:
  void SetUp() override { init("files", 0); }
  void TearDown() override { freeGlobal(); }

  // Gives each test its own directory for the files it writes.
  TempDir mDir;
};

TEST_F(CipherFilesTest, EncryptedFilesRoundTrip) {
  // The texts range from one byte to a 100000-byte run, and include UTF-8 as well as bytes that
  // are not valid UTF-8.
  const std::string texts[] = {
      "a",
      "plain text\nwith two lines\n",
      "caf\xC3\xA9 \xE2\x82\xAC \xFF\x80",
      std::string(100000, 'q') + "\xE9" + "end",
  };
  for (const std::string& text : texts) {
    writeFile(mDir.file("plain.txt"), text);
    ASSERT_EQ(encryptFile(mDir.file("cipher.bin").c_str(), mDir.file("plain.txt").c_str()), 1);
    const std::string cipher = readFile(mDir.file("cipher.bin"));
    EXPECT_EQ(static_cast<int>(cipher.size()), getEncodingStringSize(text.c_str()));
    // The cipher must not be all zero bytes.
    EXPECT_NE(cipher.find_first_not_of('\0'), std::string::npos);
    ASSERT_EQ(decryptFile(mDir.file("back.txt").c_str(), mDir.file("cipher.bin").c_str()), 1);
    EXPECT_EQ(readFile(mDir.file("back.txt")), text);
  }
}

TEST_F(CipherFilesTest, TextEndsAtTheFirstNulByte) {
  // The source is read as text, so only abc, before the NUL, is encrypted.
  writeFile(mDir.file("binary.bin"), std::string("abc\0def", 7));
  ASSERT_EQ(encryptFile(mDir.file("cipher.bin").c_str(), mDir.file("binary.bin").c_str()), 1);
  ASSERT_EQ(decryptFile(mDir.file("back.bin").c_str(), mDir.file("cipher.bin").c_str()), 1);
  EXPECT_EQ(readFile(mDir.file("back.bin")), "abc");
}

TEST_F(CipherFilesTest, UnreadableSourcesGiveNoOutput) {
  writeFile(mDir.file("empty.txt"), "");
  const std::string out = mDir.file("out.bin");
  EXPECT_EQ(encryptFile(out.c_str(), mDir.file("missing.txt").c_str()), 0);
  EXPECT_EQ(encryptFile(out.c_str(), mDir.file("empty.txt").c_str()), 0);
  // A missing file, an empty file and a directory are all unreadable sources.
  EXPECT_EQ(encryptFile(out.c_str(), mDir.path().c_str()), 0);
  EXPECT_EQ(decryptFile(out.c_str(), mDir.file("missing.txt").c_str()), 0);
  EXPECT_EQ(decryptFile(out.c_str(), mDir.file("empty.txt").c_str()), 0);
  EXPECT_FALSE(exists(out));
}

TEST_F(CipherFilesTest, WholeFileReadsAndWrites) {
  writeFile(mDir.file("data.bin"), std::string("x\0y", 3));
  const HostText data(readFileData(mDir.file("data.bin").c_str()));
  ASSERT_NE(data, nullptr);
  // readFileData appends a NUL after the file's bytes, so 3 bytes come back as 4.
  EXPECT_EQ(std::string(data.get(), 4), std::string("x\0y\0", 4));
  writeFile(mDir.file("empty.bin"), "");
  EXPECT_EQ(HostText(readFileData(mDir.file("empty.bin").c_str())), nullptr);
  EXPECT_EQ(HostText(readFileData(mDir.file("missing.bin").c_str())), nullptr);

  EXPECT_EQ(writeFileData(mDir.file("w.bin").c_str(), "12345", 5), 1);
  EXPECT_EQ(readFile(mDir.file("w.bin")), "12345");
  // A null buffer with length 0 still creates an empty file, while a negative length fails before
  // any file is made.
  EXPECT_EQ(writeFileData(mDir.file("zero.bin").c_str(), nullptr, 0), 1);
  EXPECT_TRUE(exists(mDir.file("zero.bin")));
  EXPECT_EQ(writeFileData(mDir.file("negative.bin").c_str(), "1", -1), 0);
  EXPECT_FALSE(exists(mDir.file("negative.bin")));
  EXPECT_EQ(writeFileData(mDir.path().c_str(), "1", 1), 0);
  EXPECT_EQ(writeFileData(mDir.file("no/such/dir.bin").c_str(), "1", 1), 0);
}

TEST_F(CipherFilesTest, AFailedFlushIsAFailedWrite) {
  if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // The bytes fit the stream's buffer; only closing finds the device full.
  // A device is not a file the write made, so it stays.
  EXPECT_EQ(writeFileData("/dev/full", "12345", 5), 0);
  EXPECT_TRUE(exists("/dev/full"));
}

#if !defined(_WIN32)  // a file size limit is a POSIX resource limit
// Runs in a process of its own, whose file size limit cuts every write
// short: true when no failed write reported success or left a file.
bool writeBeyondTheFileSizeLimit(const std::string& dir) {
  // The forked child runs outside any fixture, so it initializes the library itself.
  init("files", 0);
  writeFile(dir + "/plain.txt", std::string(20000, 'p'));
  // The limit is set only after plain.txt is written, so only the writes under test are cut short;
  // the function returns false when the limit cannot be set.
  const corekit_test::ScopedFileSizeLimit limit(4096);
  if (!limit.active()) return false;
  const std::string cipher = dir + "/cipher.bin";
  const std::string plain = dir + "/plain.txt";
  const std::string bytes(8192, 'w');
  return encryptFile(cipher.c_str(), plain.c_str()) == 0 && !exists(cipher) &&
         writeFileData(cipher.c_str(), bytes.data(), 8192) == 0 && !exists(cipher);
}
#endif

TEST(CipherFilesLimitTest, AShortWriteLeavesNoFile) {
  SKIP_ON_WINDOWS("a file size limit is a POSIX resource limit");
#if !defined(_WIN32)  // runInChild forks
  const TempDir dir;
  // runInChild forks, so the file size limit and the library state stay in the child.
  EXPECT_TRUE(corekit_test::runInChild([&] { return writeBeyondTheFileSizeLimit(dir.path()); }));
#endif
}

}  // namespace
