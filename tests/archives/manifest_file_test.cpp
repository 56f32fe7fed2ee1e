/*
 * Checks the functions that keep a manifest on disk as one RC4-enciphered file. writeManifestFile
 * enciphers the manifest's JSON text, writes it to the path plus ".tmp", then puts that file in
 * the path's place. readManifestFile deciphers the file and hands the text to the manifest. The
 * fixture gives each test its own temporary directory, a manifest path inside it and a cipher
 * built from the resource key. The tests pin the exact bytes of the empty manifest and check round
 * trips, a missing or empty file, a wrong key and refused content, and what is left on disk when
 * the temporary file cannot be written or cannot take the final name.
 */
#include "archives/manifest_file.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "archives/crypto_interface.h"
#include "archives/manifest_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/directories.h"
#include "framework/ref_ptr.h"
#include "generated/resource_key.h"
#include "support/capturing_logger.h"
#include "support/manifests.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::blockName;
using corekit_test::exists;
using corekit_test::kEmptyManifestText;
using corekit_test::makeManifest;
using corekit_test::readFile;
using corekit_test::ScopedCapture;
using corekit_test::TempDir;
using corekit_test::toHex;
using corekit_test::Visit;
using corekit_test::visits;
using corekit_test::writeFile;
using Item = IManifest::ItemData;

// Builds a new RC4 cipher from the generated resource key. The tests run one such object through
// several writes and hand-made decipherings and expect the same bytes each time, so each encrypt
// call is taken to start from the key.
RefPtr<IRC4Crypto> resourceCipher() {
  return RefPtr<IRC4Crypto>(
      getFactory()->createRC4Crypto(SHARE::cResourceKey, SHARE::cResourceKeyLength));
}

// A second cipher under an unrelated 8-byte key. It is used only to show that text enciphered
// under the resource key does not load under another key.
RefPtr<IRC4Crypto> otherCipher() {
  const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  return RefPtr<IRC4Crypto>(getFactory()->createRC4Crypto(key, sizeof key));
}

// RC4 is its own inverse, so this enciphers and deciphers alike.
std::string cipher(ICrypto* crypto, const std::string& bytes) {
  // The output is exactly as long as the input, byte for byte. That is why the empty manifest's
  // file has the same 27-byte length as its text.
  std::string out(bytes.size(), '\0');
  crypto->encrypt(reinterpret_cast<uint8_t*>(&out[0]),
                  reinterpret_cast<const uint8_t*>(bytes.data()),
                  static_cast<uint32_t>(bytes.size()));
  return out;
}

// A small tree as the archive leaves it: a resource in block files, a
// resource in one file and a plain copy.
RefPtr<IManifest> sampleTree() {
  RefPtr<IManifest> manifest = makeManifest();
  manifest->setDirectoryAttributes("img/a.png", 1);
  // Block 2 is added before block 1. The round trip compares traversal visits, so the stored order
  // is what counts, not the order of the calls.
  manifest->addItem("img/a.png", Item{blockName(2), "", 700, 1024, 0});
  manifest->addItem("img/a.png", Item{blockName(1), "", 1000, 1024, 0});
  // 4294967295 is the largest uint32. It has to survive the trip through the JSON text and back
  // unchanged.
  manifest->addItem("img/a.png", Item{blockName(3), "", 512, 640, 4294967295u});
  manifest->setDirectoryAttributes("data/all.bin", 2);
  // 2147483648 is 2^31, one past the signed 32-bit maximum, so reading it as signed would show up
  // in the round trip.
  manifest->addItem("data/all.bin", Item{blockName(9), "", 2147483648u, 7, 0});
  // readme.txt gets an item but no attributes, so its directory reads back 0.
  manifest->addItem("readme.txt", Item{"__COPY__", "", 0, 0, 0});
  return manifest;
}

// mDir is declared before mPath because members are initialized in declaration order and mPath is
// built from mDir.
class ManifestFileTest : public ::testing::Test {
 protected:
  TempDir mDir;
  std::string mPath = mDir.file("manifest.json");
  // One cipher object serves both the writes and the checks that decipher the file by hand.
  RefPtr<IRC4Crypto> mCipher = resourceCipher();
};

TEST_F(ManifestFileTest, EmptyManifestFileIsTheEnciphered27ByteRootObject) {
  RefPtr<IManifest> manifest = makeManifest();
  // Writing a fresh manifest enciphers kEmptyManifestText, the text of the lone root object.
  ASSERT_TRUE(writeManifestFile(manifest.get(), mCipher.get(), mPath));
  const std::string bytes = readFile(mPath);
  EXPECT_EQ(bytes.size(), 27u);
  // The exact ciphertext pins both the key and the cipher: a change to either changes these bytes.
  EXPECT_EQ(toHex(bytes), "467d9d525d96d2a17d0a3cef7ff5fdc7e7f1769b15b7b2fb22785b");
  EXPECT_EQ(cipher(mCipher.get(), bytes), kEmptyManifestText);
  // After a successful write the temporary file has taken the manifest's name, so none is left
  // behind.
  EXPECT_FALSE(exists(mPath + ".tmp"));

  RefPtr<IManifest> loaded = makeManifest();
  // The manifest is seeded first, so the read can be seen to replace what it held rather than
  // merge into it.
  ASSERT_TRUE(loaded->addItem("old", Item{"__COPY__", "", 0, 0, 0}));
  ASSERT_TRUE(readManifestFile(loaded.get(), mCipher.get(), mPath));
  EXPECT_TRUE(visits(loaded.get()).empty());
  EXPECT_FALSE(loaded->hasDirectory("old"));
}

TEST_F(ManifestFileTest, FileHoldsTheEncipheredTextAndReadsBackTheTree) {
  RefPtr<IManifest> manifest = sampleTree();
  const std::string path = mDir.file("tree/below/manifest.json");  // parents are made
  ASSERT_TRUE(writeManifestFile(manifest.get(), mCipher.get(), path));
  // The file holds exactly the cipher of toJSON's text, with nothing added before or after it.
  EXPECT_EQ(cipher(mCipher.get(), readFile(path)), manifest->toJSON().toString());
  EXPECT_FALSE(exists(path + ".tmp"));

  RefPtr<IManifest> loaded = makeManifest();
  ASSERT_TRUE(readManifestFile(loaded.get(), mCipher.get(), path));
  EXPECT_EQ(visits(loaded.get()), visits(manifest.get()));
  EXPECT_EQ(loaded->getDirectoryAttributes("img/a.png"), 1u);
  EXPECT_EQ(loaded->getDirectoryAttributes("data/all.bin"), 2u);
  EXPECT_EQ(loaded->getDirectoryAttributes("readme.txt"), 0u);
  const Item* big = loaded->getItem("data/all.bin/" + blockName(9));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->size, 2147483648u);
  const Item* decoy = loaded->getItem("img/a.png/" + blockName(3));
  ASSERT_NE(decoy, nullptr);
  EXPECT_EQ(decoy->userData2, 4294967295u);
}

// The first reading adds the directory with the empty key (it carries the
// root object's attributes); from the second writing on the file is stable.
TEST_F(ManifestFileTest, WriteReadWriteIsStableFromTheSecondWriting) {
  const std::string first = mDir.file("1.json");
  const std::string second = mDir.file("2.json");
  const std::string third = mDir.file("3.json");
  ASSERT_TRUE(writeManifestFile(sampleTree().get(), mCipher.get(), first));

  RefPtr<IManifest> a = makeManifest();
  ASSERT_TRUE(readManifestFile(a.get(), mCipher.get(), first));
  ASSERT_TRUE(writeManifestFile(a.get(), mCipher.get(), second));
  const std::string secondText = cipher(mCipher.get(), readFile(second));
  // rfind with a start position of 0 can only match at index 0, so this is a starts-with check.
  // After one reading, the root's first child is the directory with the empty name.
  EXPECT_EQ(secondText.rfind(R"({"name":".","attributes":0,"children":[{"name":"",)", 0), 0u)
      << secondText;

  RefPtr<IManifest> b = makeManifest();
  ASSERT_TRUE(readManifestFile(b.get(), mCipher.get(), second));
  ASSERT_TRUE(writeManifestFile(b.get(), mCipher.get(), third));
  // The files are compared as raw bytes: the second and third writings are identical.
  EXPECT_EQ(readFile(third), readFile(second));
  EXPECT_EQ(visits(b.get()), visits(sampleTree().get()));
}

TEST_F(ManifestFileTest, MissingOrEmptyFileLeavesTheManifestAsItWas) {
  ScopedCapture capture;
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(manifest->addItem("keep", Item{"__COPY__", "", 0, 0, 0}));

  // A missing file reads as success and leaves the manifest as it was. A file that is present
  // instead replaces the manifest's content.
  EXPECT_TRUE(readManifestFile(manifest.get(), mCipher.get(), mPath));
  EXPECT_TRUE(manifest->hasItem("keep/__COPY__"));

  // An empty file gets the same treatment, and neither case logs an error.
  writeFile(mPath, "");
  EXPECT_TRUE(readManifestFile(manifest.get(), mCipher.get(), mPath));
  EXPECT_TRUE(manifest->hasItem("keep/__COPY__"));
  EXPECT_TRUE(capture.logger().errors().empty());
}

TEST_F(ManifestFileTest, WrongKeyFailsToLoad) {
  ASSERT_TRUE(writeManifestFile(sampleTree().get(), mCipher.get(), mPath));
  RefPtr<IManifest> manifest = makeManifest();
  RefPtr<IRC4Crypto> wrong = otherCipher();
  ScopedCapture capture;
  // Under the wrong key the deciphered bytes do not parse, so the read fails and nothing of the
  // tree gets in.
  EXPECT_FALSE(readManifestFile(manifest.get(), wrong.get(), mPath));
  EXPECT_TRUE(visits(manifest.get()).empty());
  EXPECT_FALSE(manifest->hasDirectory("img"));
  // Even the empty manifest's short text does not pass under another key.
  ASSERT_TRUE(writeManifestFile(makeManifest().get(), mCipher.get(), mPath));
  EXPECT_FALSE(readManifestFile(manifest.get(), wrong.get(), mPath));
}

TEST_F(ManifestFileTest, ContentThatIsNotASoundManifestDoesNotLoad) {
  const std::string block = blockName(5);
  // Each text is enciphered with the right key before it is written, so only parsing and the name
  // checks can refuse it. The texts cover trailing text, an array, ".." as a name, a path inside a
  // name and two items with one file name.
  const std::vector<std::string> texts = {
      "not json at all",
      kEmptyManifestText + " trailing",
      kEmptyManifestText + "\0"[0] + "x",  // a NUL cannot end the text early
      "[" + kEmptyManifestText + "]",
      R"({"name":".","children":[{"name":"..","attributes":1}]})",
      R"({"name":".","children":[{"name":"img","children":[{"name":"../x","attributes":1}]}]})",
      R"({"name":".","children":[{"name":"r","items":[{"fileName":"../../etc/passwd"}]}]})",
      R"({"name":".","children":[{"name":"r","items":[{"fileName":")" + block +
          R"("},{"fileName":")" + block + R"("}]}]})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    writeFile(mPath, cipher(mCipher.get(), text));
    // A fresh manifest for each text, so one refusal cannot affect the next.
    RefPtr<IManifest> manifest = makeManifest();
    EXPECT_FALSE(readManifestFile(manifest.get(), mCipher.get(), mPath));
  }
}

TEST_F(ManifestFileTest, FailedWriteKeepsTheOldFile) {
  RefPtr<IManifest> manifest = sampleTree();
  ASSERT_TRUE(writeManifestFile(manifest.get(), mCipher.get(), mPath));
  // The sound file's bytes, kept to compare after the failed write.
  const std::string before = readFile(mPath);

  // A directory where the temporary file goes: the new text cannot be written.
  const std::string temporary = mPath + ".tmp";
  // Writing a file inside mPath.tmp makes mPath.tmp a directory.
  writeFile(temporary + "/inside", "x");
  ASSERT_TRUE(manifest->addItem("new", Item{"__COPY__", "", 0, 0, 0}));
  {
    ScopedCapture capture;
    // The write fails and logs an error, and mPath is not touched.
    EXPECT_FALSE(writeManifestFile(manifest.get(), mCipher.get(), mPath));
    EXPECT_FALSE(capture.logger().errors().empty());
  }
  EXPECT_EQ(readFile(mPath), before);
  EXPECT_EQ(readFile(temporary + "/inside"), "x");  // what stood there is left alone

  // Once the way is clear the new text replaces the old.
  std::remove((temporary + "/inside").c_str());
  // With the blocking directory gone, the same manifest writes through and the temporary name is
  // free again afterwards.
  ASSERT_TRUE(Platform::removeDirectory(temporary.c_str()));
  ASSERT_TRUE(writeManifestFile(manifest.get(), mCipher.get(), mPath));
  EXPECT_EQ(cipher(mCipher.get(), readFile(mPath)), manifest->toJSON().toString());
  EXPECT_FALSE(exists(temporary));
}

TEST_F(ManifestFileTest, FailedRenameRemovesTheTemporaryFile) {
  // A directory with something in it cannot be replaced by a file.
  writeFile(mPath + "/inside", "x");
  ScopedCapture capture;
  // The temporary file can be written, but it cannot take the place of the non-empty directory at
  // mPath. The write fails, and the temporary file is removed.
  EXPECT_FALSE(writeManifestFile(sampleTree().get(), mCipher.get(), mPath));
  EXPECT_FALSE(capture.logger().errors().empty());
  EXPECT_FALSE(exists(mPath + ".tmp"));
  EXPECT_EQ(readFile(mPath + "/inside"), "x");
}

TEST_F(ManifestFileTest, LeftoverTemporaryFileIsReplaced) {
  writeFile(mPath, "old bytes");
  // The leftover is longer than the new text. A writer that did not truncate it would leave its
  // tail behind, so the deciphered file must equal the empty text exactly.
  writeFile(mPath + ".tmp", "a half-written file from an earlier crash, longer than the text");
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(writeManifestFile(manifest.get(), mCipher.get(), mPath));
  EXPECT_EQ(cipher(mCipher.get(), readFile(mPath)), kEmptyManifestText);
  EXPECT_FALSE(exists(mPath + ".tmp"));
}

TEST_F(ManifestFileTest, MissingManifestOrCipherIsAnError) {
  RefPtr<IManifest> manifest = makeManifest();
  ScopedCapture capture;
  // Each of the four null arguments is refused with one logged error, four in all, and no file is
  // created.
  EXPECT_FALSE(writeManifestFile(nullptr, mCipher.get(), mPath));
  EXPECT_FALSE(writeManifestFile(manifest.get(), nullptr, mPath));
  EXPECT_FALSE(readManifestFile(nullptr, mCipher.get(), mPath));
  EXPECT_FALSE(readManifestFile(manifest.get(), nullptr, mPath));
  EXPECT_EQ(capture.logger().errors().size(), 4u);
  EXPECT_FALSE(exists(mPath));
}

}  // namespace
}  // namespace ORNEL
