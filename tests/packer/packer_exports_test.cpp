/*
 * Calls the packer's exported functions directly in this test program and covers several things.
 * These are packing a source directory into a tree under include and exclude extension lists,
 * packing one file alone, and packing an in-memory buffer into a stream. They also cover hashing,
 * sending the log to a file, and a packer handed out for a caller to drive. Before each fixture
 * test, one ten-file source tree is written into a temporary directory, and the log is captured so
 * a test can require that no Error line appeared. Results are checked by reopening trees with
 * loadResourceContractPacker and the test archive, and by reading copied files directly. Each
 * refusal is checked for a false or null result, for nothing created on disk, and for whether an
 * error was logged.
 */
#include "packer/packer_exports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/entry_points.h"
#include "framework/ref_ptr.h"
#include "packer/contract_exports.h"
#include "packer/corekit_packer.h"
#include "packer/resource_packer_interface.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/file_faults.h"
#include "support/packer_results.h"
#include "support/platform_skips.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace {

using corekit_test::asBytes;
using corekit_test::exists;
using corekit_test::externalOf;
using corekit_test::kNull;
using corekit_test::loadPacked;
using corekit_test::openArchive;
using corekit_test::packedBytes;
using corekit_test::patternBytes;
using corekit_test::readAll;
using corekit_test::readerOver;
using corekit_test::readFile;
using corekit_test::ScopedCapture;
using corekit_test::sizeOf;
using corekit_test::TempDir;
using corekit_test::writeFile;
using corekit_test::writeTree;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IResourcePacker;
using ORNEL::IStreamReader;
using ORNEL::RefPtr;

// The contract is exactly 16 bytes long, which matches the literal size 16 that the refusal tests
// pass with it.
const std::string kContract = "contract-16bytes";

// One source tree with every kind of name the extension rule has to handle.
const std::map<std::string, std::string>& sourceFiles() {
  // The names cover a missing extension, a leading dot, two dots, a trailing dot, an upper-case
  // extension and a nested path. The map is static, so it is built once and shared by every test.
  static const std::map<std::string, std::string> files = {
      {"a.png", patternBytes(700, 1)},    {"b.jpg", patternBytes(301, 2)},
      {"c.txt", "some text\n"},           {"d.log", patternBytes(64, 4)},
      {"README", patternBytes(129, 5)},   {".profile", "export A=1\n"},
      {"x.tar.gz", patternBytes(999, 7)}, {"y.", patternBytes(33, 8)},
      {"z.PNG", patternBytes(250, 9)},    {"sub/e.png", patternBytes(4096, 10)},
  };
  return files;
}

// Gives every source name as a sorted set, which serves as the "encrypt everything" expectation.
std::set<std::string> allNames() {
  std::set<std::string> names;
  for (const auto& file : sourceFiles()) names.insert(file.first);
  return names;
}

// Members are destroyed in reverse order, so mQuiet outlives mTemp and still captures whatever is
// logged while the temporary tree is removed.
class PackerExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mSource = mTemp.file("src");
    writeTree(mSource, sourceFiles());
  }

  // Keeps the archives' Debug lines out of the test output.
  ScopedCapture mQuiet;
  TempDir mTemp;
  std::string mSource;
};

// include and exclude are passed exactly as given, so null and "" are tested as separate inputs.
// Names not in encrypted must arrive as byte-for-byte copies.
struct FilterCase {
  const char* include;
  const char* exclude;
  std::set<std::string> encrypted;
};

TEST_F(PackerExportsTest, ExtensionListsChooseWhatIsEncryptedAndEveryFileArrives) {
  SKIP_ON_WINDOWS("Windows file systems drop a trailing dot from a file name (\"name.\")");
  const std::set<std::string> all = allNames();
  std::set<std::string> allButTextAndLog = all;
  allButTextAndLog.erase("c.txt");
  allButTextAndLog.erase("d.log");
  // The cases expect the following. Exclude beats include. A lone "*" encrypts every file, while
  // "*;png" encrypts only the png files. A null include encrypts everything and ignores exclude,
  // while an empty include encrypts nothing. Matching is case-sensitive, empty list items are
  // skipped, and only the text after the last dot counts, so "gz" matches x.tar.gz and "tar"
  // matches nothing.
  const std::vector<FilterCase> cases = {
      {"*", "txt;log", allButTextAndLog},
      {"png;jpg", nullptr, {"a.png", "b.jpg", "sub/e.png"}},
      {"png;jpg", "jpg", {"a.png", "sub/e.png"}},
      {"*;png", nullptr, {"a.png", "sub/e.png"}},
      {"", nullptr, {}},
      {"", "png", {}},
      {nullptr, nullptr, all},
      {nullptr, "png;jpg;txt", all},
      {"PNG", nullptr, {"z.PNG"}},
      {";;png;", nullptr, {"a.png", "sub/e.png"}},
      {"gz;profile;tar", nullptr, {"x.tar.gz", ".profile"}},
      {"*", "", all},
      {"*", "PNG;gz",
       [&] {
         std::set<std::string> names = all;
         names.erase("z.PNG");
         names.erase("x.tar.gz");
         return names;
       }()},
  };
  // Each case and form gets its own output directory (out0, out1 and so on), so no run packs over
  // an earlier one.
  int round = 0;
  for (const FilterCase& c : cases) {
    for (bool singleFile : {false, true}) {
      const std::string label = std::string("include ") + (c.include ? c.include : "(null)") +
                                ", exclude " + (c.exclude ? c.exclude : "(null)") +
                                (singleFile ? ", single file" : ", block files");
      SCOPED_TRACE(label);
      const std::string root = mTemp.file("out" + std::to_string(round++));
      // Uses 4 blocks and 1 fake block. The test requires only that every call succeeds.
      ASSERT_TRUE(buildPackFromPath(mSource.c_str(), root.c_str(), asBytes(kContract),
                                    sizeOf(kContract), 4, 1, c.include, c.exclude, singleFile));
      // A file that fails is only logged: no Error line means every file arrived.
      EXPECT_EQ(mQuiet.logger().errorText(), "");

      CorekitContractPacker* packer = loadResourceContractPacker(root.c_str());
      ASSERT_NE(packer, nullptr);
      RefPtr<IEncryptedFileArchive> archive = openArchive(root);
      ASSERT_TRUE(archive);
      for (const auto& file : sourceFiles()) {
        const std::string& name = file.first;
        const bool expected = c.encrypted.count(name) != 0;
        EXPECT_EQ(isEncryptedResource(packer, name.c_str()), expected) << name;
        if (expected) {
          // An encrypted resource must decrypt back to its source bytes. In single-file form, the
          // file at root/name also carries the contract.
          RefPtr<IStreamReader> plain = archive->loadResource(name);
          ASSERT_TRUE(plain) << name;
          EXPECT_EQ(readAll(plain.get()), file.second) << name;
          if (singleFile) {
            RefPtr<IStreamReader> contract = readContractFromFile((root + "/" + name).c_str());
            ASSERT_TRUE(contract) << name;
            EXPECT_EQ(readAll(contract.get()), kContract) << name;
          }
        } else {
          // A resource that is not encrypted is a plain copy at the same relative path below the
          // root.
          EXPECT_EQ(readFile(root + "/" + name), file.second) << name;
        }
      }
      freeResourceContractPacker(packer);
    }
  }
}

TEST_F(PackerExportsTest, FiltersReadTheExtensionAfterTheLastDot) {
  const std::vector<std::pair<std::string, std::string>> names = {
      {"a.png", "png"}, {"x.tar.gz", "gz"}, {".profile", "profile"},
      {"y.", ""},       {"README", ""},     {"z.PNG", "PNG"},
      {"*", ""},        {"f.*", "*"},
  };
  // The extension is the text after the last dot, and it is empty when there is no dot or the dot
  // is last. ".profile" gives "profile", case is kept, and "f.*" gives "*".
  for (const auto& name : names) EXPECT_EQ(getFileExtension(name.first), name.second) << name.first;

  const std::vector<std::string> include = {"*", "png"};
  const std::vector<std::string> exclude = {"png"};
  const std::vector<std::string> none;
  ORNEL::TFileFinderData<char> entry;
  entry.name = "f.*";
  ExtensionFilterData lists{&include, &none};
  // "f.*" is encrypted because its extension "*" is itself an item of the include list.
  EXPECT_EQ(extensionListFilter(entry, &lists), IResourcePacker::Encrypt);
  entry.name = "a.png";
  EXPECT_EQ(extensionListFilter(entry, &lists), IResourcePacker::Encrypt);
  lists.excludeList = &exclude;
  // With png excluded, a.png is copied even though the include list names png.
  EXPECT_EQ(extensionListFilter(entry, &lists), IResourcePacker::Copy);
  EXPECT_EQ(excludeListFilter(entry, &lists), IResourcePacker::Copy);
  entry.name = "b.jpg";
  EXPECT_EQ(excludeListFilter(entry, &lists), IResourcePacker::Encrypt);
  // b.jpg has the extension jpg, which the include list {"*", "png"} does not name. The "*" in
  // that list matches only a literal "*" extension, so b.jpg is copied.
  EXPECT_EQ(extensionListFilter(entry, &lists), IResourcePacker::Copy);
  // Without lists nothing is listed: every file is kept, none is dropped.
  EXPECT_EQ(excludeListFilter(entry, nullptr), IResourcePacker::Encrypt);
  EXPECT_EQ(extensionListFilter(entry, nullptr), IResourcePacker::Copy);
}

// The thread count is half the given count, rounded down, and never below 1. So 0 through 3 give
// 1, 5 gives 2, and 0xFFFFFFFF gives 0x7FFFFFFF.
TEST(PackerExportsThreadsTest, HalfTheProcessorsAndNeverNone) {
  const std::vector<std::pair<uint32_t, uint32_t>> counts = {
      {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 4}, {16, 8}, {0xFFFFFFFF, 0x7FFFFFFF}};
  for (const auto& count : counts) {
    EXPECT_EQ(getPackingThreadCount(count.first), count.second) << count.first;
  }
}

TEST_F(PackerExportsTest, RefusedPackingLeavesNothingBehind) {
  const std::string root = mTemp.file("out");
  const char* src = mSource.c_str();
  const char* dst = root.c_str();
  const uint8_t* contract = asBytes(kContract);
  // Each lambda captures nothing, so it converts to the plain function pointer in call.
  struct Refusal {
    const char* label;
    bool logged;
    bool (*call)(const char*, const char*, const uint8_t*);
  };
  const std::vector<Refusal> refusals = {
      {"null source", false,
       [](const char*, const char* d, const uint8_t* k) {
         return buildPackFromPath(nullptr, d, k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"null destination", false,
       [](const char* s, const char*, const uint8_t* k) {
         return buildPackFromPath(s, nullptr, k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"no blocks", false,
       [](const char* s, const char* d, const uint8_t* k) {
         // Zero blocks and zero fake blocks are refused without a log line, as are the null paths.
         return buildPackFromPath(s, d, k, 16, 0, 1, nullptr, nullptr, false);
       }},
      {"no fake blocks", false,
       [](const char* s, const char* d, const uint8_t* k) {
         return buildPackFromPath(s, d, k, 16, 4, 0, nullptr, nullptr, false);
       }},
      {"empty source", true,
       [](const char*, const char* d, const uint8_t* k) {
         return buildPackFromPath("", d, k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"empty destination", true,
       [](const char* s, const char*, const uint8_t* k) {
         return buildPackFromPath(s, "", k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"null contract with a size", true,
       [](const char* s, const char* d, const uint8_t*) {
         return buildPackFromPath(s, d, nullptr, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"missing source", true,
       [](const char* s, const char* d, const uint8_t* k) {
         const std::string missing = std::string(s) + "/no-such-dir";
         // A missing source is refused and logged even with an include list and single-file form,
         // and the destination is still not created.
         return buildPackFromPath(missing.c_str(), d, k, 16, 4, 1, "*", nullptr, true);
       }},
      {"utf8: null source", false,
       [](const char*, const char* d, const uint8_t* k) {
         return buildPackFromPathUtf8(nullptr, d, k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"utf8: invalid source", true,
       [](const char*, const char* d, const uint8_t* k) {
         return buildPackFromPathUtf8("\xff\xfe", d, k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"utf8: invalid destination", true,
       [](const char* s, const char*, const uint8_t* k) {
         return buildPackFromPathUtf8(s, "\xc3\x28", k, 16, 4, 1, nullptr, nullptr, false);
       }},
      {"utf8: empty destination", true,
       [](const char* s, const char*, const uint8_t* k) {
         return buildPackFromPathUtf8(s, "", k, 16, 4, 1, nullptr, nullptr, false);
       }},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.label);
    // Each refusal gets a fresh capture, so the logged check sees only that one call.
    ScopedCapture capture;
    EXPECT_FALSE(refusal.call(src, dst, contract));
    EXPECT_FALSE(exists(root));
    EXPECT_EQ(capture.logger().errors().empty(), !refusal.logged);
  }
}

// Files that cannot be packed: every other file is still packed, each failed
// file is named by one "Error" line, and the call answers false, so a build
// step never ships a tree with files missing as if it were whole.
TEST_F(PackerExportsTest, FilesThatFailArePackedAroundAndFailTheCall) {
  SKIP_ON_WINDOWS(
      "paths of a thousand characters, beyond what the Windows file functions take (260)");
  std::vector<std::string> failing;
  // A top-level file named like the manifest would overwrite it.
  writeFile(mSource + "/manifest.json", "not a manifest");
  failing.push_back(mSource + "/manifest.json");
  // Nested deeper than the tree's manifest reads back.
  std::string deep = mSource;
  // Five hundred "/d" levels add 1000 characters to the path.
  for (int level = 0; level < 500; ++level) deep += "/d";
  writeFile(deep + "/deep.png", "deep");
  failing.push_back(deep + "/deep.png");
  // A file of 4 GiB does not fit the stored format, where the file system
  // can hold one sparsely.
  std::error_code error;
  writeFile(mSource + "/huge.png", "");
  // Resizes to 2^32 bytes (4 GiB). When the file system refuses the size, the file is removed and
  // is not expected to fail.
  std::filesystem::resize_file(mSource + "/huge.png", uint64_t{1} << 32, error);
  if (error) {
    std::filesystem::remove(mSource + "/huge.png");
  } else {
    failing.push_back(mSource + "/huge.png");
  }

  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "plain");
    const std::string root = mTemp.file(utf8 ? "out8" : "out");
    // A file where a.png's block files must go: storing a.png fails.
    writeFile(root + "/a.png", "in the way");
    ScopedCapture capture;
    const auto build = utf8 ? &buildPackFromPathUtf8 : &buildPackFromPath;
    // Packs with no contract, 3 blocks, 1 fake block, "png" included, in block-file form. The call
    // must fail because some files failed.
    EXPECT_FALSE(build(mSource.c_str(), root.c_str(), nullptr, 0, 3, 1, "png", nullptr, false));
    std::vector<std::string> failed = failing;
    failed.push_back(mSource + "/a.png");
    // Each failed source path must appear, in quotes, in exactly one "Pack resource failed" error
    // line.
    for (const std::string& path : failed) {
      size_t lines = 0;
      for (const std::string& line : capture.logger().errors()) {
        if (line.find("Pack resource failed") != std::string::npos &&
            line.find("'" + path + "'") != std::string::npos) {
          ++lines;
        }
      }
      EXPECT_EQ(lines, 1u) << path << "\n" << capture.logger().errorText();
    }
    CorekitContractPacker* packer = loadResourceContractPacker(root.c_str());
    ASSERT_NE(packer, nullptr);
    // a.png is absent from the tree as an encrypted resource. Encrypted and copied files that did
    // not fail still arrive.
    EXPECT_FALSE(isEncryptedResource(packer, "a.png"));
    EXPECT_TRUE(isEncryptedResource(packer, "sub/e.png"));
    EXPECT_EQ(readFile(root + "/c.txt"), sourceFiles().at("c.txt"));
    freeResourceContractPacker(packer);
  }
  // The sparse 4 GiB source is removed here and not left for the tree cleanup.
  std::filesystem::remove(mSource + "/huge.png");
}

TEST_F(PackerExportsTest, Utf8FormPacksLikeThePlainForm) {
  const std::string root = mTemp.file("out");
  // The temporary paths are ASCII, so they are also valid UTF-8 and the call must pack just like
  // the plain form.
  ASSERT_TRUE(buildPackFromPathUtf8(mSource.c_str(), root.c_str(), asBytes(kContract),
                                    sizeOf(kContract), 4, 1, "png", nullptr, false));
  CorekitContractPacker* packer = loadResourceContractPacker(root.c_str());
  ASSERT_NE(packer, nullptr);
  EXPECT_TRUE(isEncryptedResource(packer, "a.png"));
  EXPECT_FALSE(isEncryptedResource(packer, "b.jpg"));
  freeResourceContractPacker(packer);
}

TEST_F(PackerExportsTest, PackingOverAndOverFromSeveralThreads) {
  // Every call makes and destroys its own packer, pool and archive. Packing
  // again into a tree replaces its resources, in the same storage form or
  // the other one.
  const std::string& content = sourceFiles().at("sub/e.png");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // round % 3 reuses three roots, and the single-file test switches some roots between forms.
    // For example, root "2" gets block files in round 2 and single files in round 5, since 5 % 4
    // == 1.
    const std::string root = mTemp.file("loop/" + std::to_string(round % 3));
    // The block count runs from 2 to 6. Since "jpg" is both included and excluded, only png files
    // are encrypted.
    ASSERT_TRUE(buildPackFromPath(mSource.c_str(), root.c_str(), asBytes(kContract),
                                  sizeOf(kContract), 2 + round % 5, 1, "png;jpg", "jpg",
                                  round % 3 == 1 || round % 4 == 1));
    EXPECT_EQ(mQuiet.logger().errorText(), "");
    RefPtr<IEncryptedFileArchive> archive = openArchive(root);
    ASSERT_TRUE(archive);
    RefPtr<IStreamReader> plain = archive->loadResource("sub/e.png");
    ASSERT_TRUE(plain);
    EXPECT_EQ(readAll(plain.get()), content);
  }

  std::vector<std::thread> threads;
  std::vector<int> results(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread packs its own root three times, and odd-numbered threads use single-file form.
    // results[t] is written only by thread t and read only after the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        const std::string root = mTemp.file("threads/" + std::to_string(t));
        if (buildPackFromPath(mSource.c_str(), root.c_str(), asBytes(kContract), sizeOf(kContract),
                              4, 1, "*", "txt", t % 2 == 1)) {
          ++results[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The log is checked after every thread has joined, so any failing call on any thread shows up.
  EXPECT_EQ(mQuiet.logger().errorText(), "");
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(results[t], 3) << t;
    RefPtr<IEncryptedFileArchive> archive = openArchive(mTemp.file("threads/" + std::to_string(t)));
    ASSERT_TRUE(archive);
    RefPtr<IStreamReader> plain = archive->loadResource("sub/e.png");
    ASSERT_TRUE(plain);
    EXPECT_EQ(readAll(plain.get()), content);
  }
}

// Packing a tree again into the same destination in the other storage form,
// and storing one resource again through the archive the factory makes:
// every call succeeds, every resource serves its new bytes with the new
// contract, and nothing of the earlier form is left on disk.
TEST_F(PackerExportsTest, PackingAgainInTheOtherFormReplacesEveryResource) {
  const std::string laterContract = "a later contract";
  const std::string laterBytes = patternBytes(500, 77);
  for (bool firstSingle : {false, true}) {
    const bool laterSingle = !firstSingle;
    SCOPED_TRACE(firstSingle ? "single files, then block files" : "block files, then single files");
    const std::string root = mTemp.file(firstSingle ? "single-first" : "blocks-first");
    // The first pack uses kContract with 4 blocks and 1 fake block. The second uses laterContract
    // with 6 blocks and 2 fake blocks in the other form.
    ASSERT_TRUE(buildPackFromPath(mSource.c_str(), root.c_str(), asBytes(kContract),
                                  sizeOf(kContract), 4, 1, "png;jpg", nullptr, firstSingle));
    ASSERT_TRUE(buildPackFromPath(mSource.c_str(), root.c_str(), asBytes(laterContract),
                                  sizeOf(laterContract), 6, 2, "png;jpg", nullptr, laterSingle));
    EXPECT_EQ(mQuiet.logger().errorText(), "");

    // Through the archive, "a.png" goes back to the first form.
    {
      // Opened with kContract, the archive stores laterBytes as a.png in the first form with 5
      // blocks. That leaves a.png with kContract and 5 blocks, and every other encrypted resource
      // with laterContract and 6 blocks.
      RefPtr<IEncryptedFileArchive> archive = openArchive(root, kContract);
      ASSERT_TRUE(archive);
      RefPtr<IStreamReader> reader = readerOver(laterBytes);
      ASSERT_TRUE(archive->encryptResourceFromStream("a.png", reader.get(),
                                                     corekit_test::fileOptions(5, 1, firstSingle)));
      EXPECT_EQ(mQuiet.logger().errorText(), "");
    }

    CorekitContractPacker* packer = loadResourceContractPacker(root.c_str());
    ASSERT_NE(packer, nullptr);
    RefPtr<IEncryptedFileArchive> archive = openArchive(root);
    ASSERT_TRUE(archive);
    // Each resource's files: its single file, or its directory with one file
    // per block and the contract's.
    size_t expectedFiles = 1;  // manifest.json
    for (const auto& [name, bytes] : sourceFiles()) {
      SCOPED_TRACE(name);
      const bool encrypted = isEncryptedResource(packer, name.c_str());
      if (!encrypted) {
        EXPECT_EQ(readFile(root + "/" + name), bytes);
        ++expectedFiles;
        continue;
      }
      const bool isA = name == "a.png";
      const bool single = isA ? firstSingle : laterSingle;
      RefPtr<IStreamReader> plain = archive->loadResource(name);
      ASSERT_TRUE(plain);
      EXPECT_EQ(readAll(plain.get()), isA ? laterBytes : bytes);
      const std::string path = root + "/" + name;
      EXPECT_EQ(std::filesystem::is_regular_file(path), single);
      if (single) {
        RefPtr<IStreamReader> contract = readContractFromFile(path.c_str());
        ASSERT_TRUE(contract);
        EXPECT_EQ(readAll(contract.get()), isA ? kContract : laterContract);
        ++expectedFiles;
      } else {
        const size_t blocks = archive->getBlockFiles(name).size();
        // The expected block counts are the maxBlocks given to each store, which are 5 for a.png
        // and 6 for the rest.
        EXPECT_EQ(blocks, isA ? 5u : 6u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path),
                                std::filesystem::directory_iterator()),
                  static_cast<std::ptrdiff_t>(blocks + 1));
        expectedFiles += blocks + 1;
      }
    }
    freeResourceContractPacker(packer);
    size_t files = 0;
    for (const auto& entry : corekit_test::entriesBelow(root)) {
      // Entries whose name ends in '/' are taken as directories and are not counted, so any
      // leftover file from the earlier form would break the total.
      if (entry.first.back() != '/') ++files;
    }
    EXPECT_EQ(files, expectedFiles);

    // Packed once more, with every write of "a.png" failing: that file fails
    // the call and keeps serving its earlier version; the others are packed.
    {
      ScopedCapture capture;
      // Every write to a path containing "/a.png" fails, while writes for the other resources go
      // through.
      corekit_test::InjectedFileFault fault(
          corekit_test::FileOperation::Write,
          [](const std::string& path) { return path.find("/a.png") != std::string::npos; });
      EXPECT_FALSE(buildPackFromPath(mSource.c_str(), root.c_str(), asBytes(kContract),
                                     sizeOf(kContract), 4, 1, "png;jpg", nullptr, true));
      // The error names the source path of a.png, not its place in the tree.
      EXPECT_TRUE(capture.logger().contains(
          "[Error] Pack resource failed, due to encrypt resource failed from '" + mSource +
          "/a.png'"))
          << capture.logger().errorText();
    }
    RefPtr<IEncryptedFileArchive> reopened = openArchive(root);
    ASSERT_TRUE(reopened);
    // a.png still serves laterBytes from before the failed pack, while b.jpg is repacked as a
    // single file.
    EXPECT_EQ(corekit_test::loadByName(reopened.get(), "a.png"), laterBytes);
    EXPECT_EQ(corekit_test::loadByName(reopened.get(), "b.jpg"), sourceFiles().at("b.jpg"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root + "/b.jpg"));
    // No entry whose name contains ".~" is left behind after the failed write.
    for (const auto& entry : corekit_test::entriesBelow(root)) {
      EXPECT_EQ(entry.first.find(".~"), std::string::npos) << entry.first;
    }
  }
}

TEST_F(PackerExportsTest, SingleFileModeWritesOneFileAtExactlyThePath) {
  const std::string source = mSource + "/sub/e.png";
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "utf8" : "plain");
    TempDir out;
    const std::string target = out.file("e.bin");
    // Uses 5 blocks and 2 fake blocks with the 16-byte contract. The packed file goes to exactly
    // the target path.
    const bool built =
        utf8 ? buildFileFromPathInSingleFileModeUtf8(source.c_str(), target.c_str(),
                                                     asBytes(kContract), sizeOf(kContract), 5, 2)
             : buildFileFromPathInSingleFileMode(source.c_str(), target.c_str(), asBytes(kContract),
                                                 sizeOf(kContract), 5, 2);
    ASSERT_TRUE(built) << mQuiet.logger().errorText();
    const std::string packed = readFile(target);
    EXPECT_EQ(loadPacked(packed), sourceFiles().at("sub/e.png"));
    EXPECT_EQ(externalOf(packed), kContract);
    RefPtr<IStreamReader> contract = readContractFromFile(target.c_str());
    ASSERT_TRUE(contract);
    EXPECT_EQ(readAll(contract.get()), kContract);
    // Single-file mode writes no manifest next to the target.
    EXPECT_FALSE(exists(out.file("manifest.json")));
  }

  // Without a contract the file carries none.
  TempDir out;
  const std::string target = out.file("plain.bin");
  ASSERT_TRUE(buildFileFromPathInSingleFileMode(source.c_str(), target.c_str(), nullptr, 0, 3, 1))
      << mQuiet.logger().errorText();
  EXPECT_EQ(loadPacked(readFile(target)), sourceFiles().at("sub/e.png"));
  // With a null contract and size 0, the stored contract reads back as kNull.
  EXPECT_EQ(externalOf(readFile(target)), kNull);
}

TEST_F(PackerExportsTest, SingleFileModeRefusals) {
  const std::string source = mSource + "/a.png";
  const std::string target = mTemp.file("out.bin");
  const char* src = source.c_str();
  const char* dst = target.c_str();
  const uint8_t* k = asBytes(kContract);
  // Each refusal must answer false and leave no target. It must log an error only when logged is
  // true.
  auto check = [&](const char* label, bool logged, auto call) {
    ScopedCapture capture;
    EXPECT_FALSE(call()) << label;
    EXPECT_FALSE(exists(target)) << label;
    EXPECT_EQ(capture.logger().errors().empty(), !logged) << label;
  };
  check("null source", false,
        [&] { return buildFileFromPathInSingleFileMode(nullptr, dst, k, 16, 4, 1); });
  check("null destination", false,
        [&] { return buildFileFromPathInSingleFileMode(src, nullptr, k, 16, 4, 1); });
  check("no blocks", false,
        [&] { return buildFileFromPathInSingleFileMode(src, dst, k, 16, 0, 1); });
  check("no fake blocks", false,
        [&] { return buildFileFromPathInSingleFileMode(src, dst, k, 16, 4, 0); });
  check("empty source", true,
        [&] { return buildFileFromPathInSingleFileMode("", dst, k, 16, 4, 1); });
  check("empty destination", true,
        [&] { return buildFileFromPathInSingleFileMode(src, "", k, 16, 4, 1); });
  check("null contract with a size", true,
        [&] { return buildFileFromPathInSingleFileMode(src, dst, nullptr, 3, 4, 1); });
  // Four fake blocks with four blocks is refused: the fake count must be smaller than the block
  // count.
  check("fake blocks not below blocks", true,
        [&] { return buildFileFromPathInSingleFileMode(src, dst, k, 16, 4, 4); });
  check("utf8: invalid source", true,
        [&] { return buildFileFromPathInSingleFileModeUtf8("\xff", dst, k, 16, 4, 1); });
  check("utf8: null destination", false,
        [&] { return buildFileFromPathInSingleFileModeUtf8(src, nullptr, k, 16, 4, 1); });
  // A missing source is refused when it is opened; whether the reader logs
  // that is its own business.
  EXPECT_FALSE(buildFileFromPathInSingleFileMode((mSource + "/missing").c_str(), dst, k, 16, 4, 1));
  EXPECT_FALSE(exists(target));
}

TEST(PackerExportsStreamTest, EncryptStreamRoundTrips) {
  ScopedCapture quiet;
  TempDir temp;
  CorekitContractPacker* packer = loadResourceContractPacker(temp.file("tree").c_str());
  ASSERT_NE(packer, nullptr);
  // Tests a tiny source and a 1 MiB source. Each is made with patternBytes(length, length), so the
  // two lengths give different contents.
  for (uint32_t length : {10u, 1024u * 1024u}) {
    SCOPED_TRACE(length);
    const std::string source = patternBytes(length, length);
    CorekitPackedStream* first =
        encryptStream(asBytes(source), length, asBytes(kContract), sizeOf(kContract), 4, 1);
    CorekitPackedStream* second =
        encryptStream(asBytes(source), length, asBytes(kContract), sizeOf(kContract), 4, 1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const std::string packed = packedBytes(first);
    // The packed size must be more than the source plus the contract.
    EXPECT_GT(packed.size(), source.size() + kContract.size());
    // Two packs of the same input with the same settings give different bytes, yet both decode to
    // the source.
    EXPECT_NE(packed, packedBytes(second));
    EXPECT_EQ(loadPacked(packed), source);
    EXPECT_EQ(loadPacked(packedBytes(second)), source);

    // The contract packer reads the same contract back.
    RefPtr<IStreamReader> reader = readerOver(packed);
    RefPtr<IStreamReader> contract = packer->getContract(reader.get());
    ASSERT_TRUE(contract);
    EXPECT_EQ(readAll(contract.get()), kContract);

    // The caller's buffer is only read.
    EXPECT_EQ(source, patternBytes(length, length));
    // freeStream answers 1 for each stream it frees.
    EXPECT_EQ(freeStream(first), 1);
    EXPECT_EQ(freeStream(second), 1);
  }

  // Without a contract there is none to read back.
  const std::string source = "no contract here";
  CorekitPackedStream* plain = encryptStream(asBytes(source), sizeOf(source), nullptr, 0, 3, 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(loadPacked(packedBytes(plain)), source);
  RefPtr<IStreamReader> reader = readerOver(packedBytes(plain));
  // A stream packed without a contract gives the contract packer nothing to read back.
  EXPECT_FALSE(packer->getContract(reader.get()));
  EXPECT_EQ(freeStream(plain), 1);
  freeResourceContractPacker(packer);
}

TEST(PackerExportsStreamTest, EveryResultIsAStreamTheReadingSideAccepts) {
  // Only fake blocks or a contract keep a one-block source from packing into
  // a single block, which no reader accepts: that case alone gives null.
  RefPtr<IEncryptedFileArchive> archive = openArchive(std::string());
  for (uint32_t length : {1u, 2u, 3u, 4u, 10u}) {
    for (uint32_t maxBlocks : {1u, 2u, 4u}) {
      for (uint32_t maxFakeBlocks : {0u, 1u, 3u}) {
        // Skips fake counts that are not below the block count, which are refused elsewhere.
        if (maxFakeBlocks != 0 && maxFakeBlocks >= maxBlocks) continue;
        for (bool withContract : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "length " << length << ", blocks " << maxBlocks << ", fakes "
                       << maxFakeBlocks << ", contract " << withContract);
          const std::string source = patternBytes(length, 77);
          // A single block results only with no fake blocks, no contract, and either one block or
          // fewer bytes than blocks. For example, length 3 with 4 blocks is one block and gives
          // null. Length 4 with 4 blocks packs.
          const bool oneBlock =
              maxFakeBlocks == 0 && !withContract && (maxBlocks == 1 || length < maxBlocks);
          ScopedCapture capture;
          CorekitPackedStream* stream =
              encryptStream(asBytes(source), length, withContract ? asBytes(kContract) : nullptr,
                            withContract ? sizeOf(kContract) : 0, maxBlocks, maxFakeBlocks);
          if (oneBlock) {
            EXPECT_EQ(stream, nullptr);
            // That null result comes with exactly one logged error.
            EXPECT_EQ(capture.logger().errors().size(), 1u);
            continue;
          }
          ASSERT_NE(stream, nullptr);
          RefPtr<IStreamReader> packed = readerOver(packedBytes(stream));
          // The archive opened on an empty path is used only to recognise a packed stream.
          EXPECT_TRUE(archive->isEncryptedResource(packed.get()));
          EXPECT_EQ(loadPacked(packedBytes(stream)), source);
          EXPECT_EQ(externalOf(packedBytes(stream)), withContract ? kContract : kNull);
          freeStream(stream);
        }
      }
    }
  }
}

TEST(PackerExportsStreamTest, RefusalsAndNullRecords) {
  const std::string source = patternBytes(100, 3);
  const auto refuse = [](const char* label, bool logged, auto call) {
    ScopedCapture capture;
    CorekitPackedStream* stream = call();
    EXPECT_EQ(stream, nullptr) << label;
    // freeStream is called even on null, since it answers 0 for null.
    freeStream(stream);
    EXPECT_EQ(capture.logger().errors().empty(), !logged) << label;
  };
  refuse("null data with a size", true,
         [] { return encryptStream(nullptr, 100, nullptr, 0, 4, 1); });
  refuse("no data", true, [] { return encryptStream(nullptr, 0, nullptr, 0, 4, 1); });
  refuse("null contract with a size", true,
         [&] { return encryptStream(asBytes(source), 100, nullptr, 8, 4, 1); });
  refuse("fake blocks not below blocks", true,
         [&] { return encryptStream(asBytes(source), 100, nullptr, 0, 4, 4); });
  // Zero blocks and zero fake blocks give null. This case makes no check on the log.
  EXPECT_EQ(encryptStream(asBytes(source), 100, nullptr, 0, 0, 0), nullptr);

  EXPECT_EQ(freeStream(nullptr), 0);
  EXPECT_EQ(getStreamSize(nullptr), 0u);
  EXPECT_EQ(getStreamBufferData(nullptr), nullptr);
}

TEST(PackerExportsHashTest, HashesTheTextBytes) {
  // Null and the empty string both hash to 0, and "abc" has a fixed value that the host test
  // expects too.
  EXPECT_EQ(getHash32FromString("abc"), 0x13577C9Bu);
  EXPECT_EQ(getHash32FromString(nullptr), 0u);
  EXPECT_EQ(getHash32FromString(""), 0u);
  // Bytes above 0x7F are read sign-extended, so they hash unlike their
  // unsigned values would; the result is still stable.
  EXPECT_EQ(getHash32FromString("\xe9t\xe9"), getHash32FromString("\xe9t\xe9"));
  EXPECT_NE(getHash32FromString("abc"), getHash32FromString("abd"));
}

TEST(PackerExportsLoggerTest, SendsTheLogToAFileAndKeepsTheOldOneOnFailure) {
  TempDir temp;
  ScopedCapture capture;  // puts the test's logger back afterwards
  ORNEL::ILogger* before = getLogger();

  // A null path, an empty path and a directory path that cannot be made each answer false and keep
  // the current logger.
  EXPECT_FALSE(enableFileLogger(nullptr));
  EXPECT_EQ(getLogger(), before);
  EXPECT_FALSE(enableFileLogger(""));
  EXPECT_EQ(getLogger(), before);
  // A directory cannot be made below a regular file.
  writeFile(temp.file("blocker"), "x");
  EXPECT_FALSE(enableFileLogger(temp.file("blocker/sub/packer.log").c_str()));
  EXPECT_EQ(getLogger(), before);
  // The failure to make the blocked path is logged to the logger still in place.
  EXPECT_FALSE(capture.logger().errors().empty());

  const std::string path = temp.file("logs/deep/packer.log");
  writeFile(path, "old contents that the logger truncates\n");
  // Success replaces the logger and truncates the file: the old contents are gone from the log
  // read below.
  ASSERT_TRUE(enableFileLogger(path.c_str()));
  EXPECT_NE(getLogger(), before);
  // A refused call logs its reason to the new file.
  EXPECT_FALSE(buildPackFromPath("", "x", nullptr, 0, 4, 1, nullptr, nullptr, false));
  const std::string log = readFile(path);
  EXPECT_EQ(log.find("old contents"), std::string::npos);
  EXPECT_NE(log.find("Build pack failed, due to the source path is empty"), std::string::npos)
      << log;
}

TEST_F(PackerExportsTest, CreateResourcePackerHandsOutAPackerToDrive) {
  CorekitResourcePacker* created = createResourcePacker();
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->getRefCount(), 1u);
  // Adopts the one reference; its release frees the packer.
  RefPtr<IResourcePacker> packer = ORNEL::PassRefPtr<IResourcePacker>(created);
  IResourcePacker::Config config;
  config.flags = 2;
  config.maxBlocks = 4;
  config.maxFakeBlocks = 1;
  config.srcPath = mSource + "/b.jpg";
  config.dstPath = mTemp.file("b.bin");
  // With flags 2 and a file as srcPath, the packer writes one packed file at dstPath that decodes
  // to b.jpg.
  ASSERT_TRUE(packer->start(config)) << mQuiet.logger().errorText();
  EXPECT_EQ(loadPacked(readFile(config.dstPath)), sourceFiles().at("b.jpg"));
  EXPECT_EQ(packer->getFailedFilesNumber(), 0u);

  // A run in the background through the interface tells its host how many
  // files failed: here the one whose block files find a file in their way.
  config.flags = 0;
  config.threadCount = 2;
  config.srcPath = mSource;
  config.dstPath = mTemp.file("tree");
  // A file at a.png in the destination makes that one resource fail.
  writeFile(config.dstPath + "/a.png", "in the way");
  ASSERT_TRUE(packer->startInBackground(config, nullptr, nullptr));
  // The failure count is read only after waitForComplete, because the background run may still be
  // packing when startInBackground returns.
  packer->waitForComplete();
  EXPECT_EQ(packer->getFailedFilesNumber(), 1u);
}

}  // namespace
