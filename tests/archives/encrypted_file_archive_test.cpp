/*
 * Tests the encrypted file archive through the factory's createEncryptedFileArchive and the
 * IEncryptedFileArchive interface, using real directories in a per-test temporary folder. Each
 * test opens an archive with the fixture's open helper and changes it through stored copies,
 * packed resources or removeAll. It then reads the manifest back with readManifestText, parses it
 * strictly with cJSON, and walks it with findDirectory and itemNames to check what is listed.
 * Captured log lines are matched against the exact error texts the archive writes. Several tests
 * also check that refused or failing calls leave files and manifest unchanged, and that reopening
 * reloads what an earlier archive wrote.
 */
#include "archives/encrypted_file_archive.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"
#include "generated/resource_key.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/file_faults.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

namespace fs = std::filesystem;
using corekit_test::exists;
using corekit_test::fileNamed;
using corekit_test::FileOperation;
using corekit_test::InjectedFileFault;
using corekit_test::readFile;
using corekit_test::readManifestText;
using corekit_test::resourceKey;
using corekit_test::ScopedCapture;
using corekit_test::ScopedWorkingDirectory;
using corekit_test::storeCopy;
using corekit_test::TempDir;
using corekit_test::writeFile;
using corekit_test::writeManifestText;

using JSONPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// Parses with require_null_terminated set, so any bytes left after the JSON value make the parse
// fail and the pointer come back empty; a manifest deciphered with the wrong key or trailing
// garbage therefore fails the ASSERT_TRUE on the result.
JSONPtr parseStrict(const std::string& text) {
  // Receives the position where parsing stopped; the strict flag already rejects trailing bytes.
  const char* end = nullptr;
  return JSONPtr(cJSON_ParseWithOpts(text.c_str(), &end, 1), cJSON_Delete);
}

// The child directory object named part. A manifest read back from its file
// holds the root's own record in a directory with the empty name, which the
// later top-level directories hang below; that level is looked through.
const cJSON* findChild(const cJSON* directory, const std::string& part) {
  // Walks every entry of "children"; entries without a string name are skipped.
  const cJSON* child = nullptr;
  cJSON_ArrayForEach(child, cJSON_GetObjectItemCaseSensitive(directory, "children")) {
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(child, "name");
    if (!cJSON_IsString(name)) continue;
    // A direct match wins before the empty-name level is searched, so findChild(dir, "") returns
    // that empty-named record itself.
    if (part == name->valuestring) return child;
    if (name->valuestring[0] == '\0') {
      // Recursion descends only through empty-named levels, so "img" is found both below a root
      // read from disk and below one without that extra level.
      if (const cJSON* below = findChild(child, part)) return below;
    }
  }
  // Null when no child matches or the directory has no "children" array, since cJSON_ArrayForEach
  // over a null array runs no iterations.
  return nullptr;
}

// The directory object at a "/"-separated path below the root object.
const cJSON* findDirectory(const cJSON* root, const std::string& path) {
  // Each pass consumes one path segment; e.g. "img/a.txt" looks up "img", then "a.txt" below it,
  // and the break stops after the last segment.
  const cJSON* current = root;
  size_t start = 0;
  // If a segment is not found, current becomes null and the loop ends, so a missing middle
  // directory yields null rather than a later match.
  while (current) {
    const size_t slash = path.find('/', start);
    // substr with npos takes the rest of the path; a doubled slash would look up an empty segment,
    // which findChild resolves to an empty-named level, if any.
    current = findChild(current, path.substr(start, slash == std::string::npos ? std::string::npos
                                                                               : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return current;
}

// Item file names in manifest order; tests compare this order directly, e.g. {kBlockA, kBlockB}
// for block storage.
std::vector<std::string> itemNames(const cJSON* directory) {
  std::vector<std::string> names;
  const cJSON* item = nullptr;
  // A null directory gives an empty list, because the lookup yields null and the loop body never
  // runs.
  cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(directory, "items")) {
    // Expects every item to carry a string "fileName".
    names.push_back(cJSON_GetObjectItemCaseSensitive(item, "fileName")->valuestring);
  }
  return names;
}

// Expects the directory object to carry a numeric "attributes" field.
double attributesOf(const cJSON* directory) {
  return cJSON_GetObjectItemCaseSensitive(directory, "attributes")->valuedouble;
}

// Block file names that appear both as item "fileName" values in kPackedManifest and as file names
// under img/blocks.bin on disk.
const std::string kBlockA = "0123456789abcdef0123456789abcdef";
const std::string kBlockB = "fedcba9876543210fedcba9876543210";

// A tree as packing leaves it: img/single.bin stored as one file, and
// img/blocks.bin stored as block files.
const std::string kPackedManifest =
    R"({"name":".","attributes":0,"children":[{"name":"img","attributes":0,"children":[)"
    R"({"name":"single.bin","attributes":2,"items":[{"size":3,"userData1":24,"userData2":0,)"
    R"("md5":"","fileName":")" +
    kBlockA +
    R"("}]},)"
    R"({"name":"blocks.bin","attributes":1,"items":[{"size":3,"userData1":24,"userData2":0,)"
    R"("md5":"","fileName":")" +
    kBlockA + R"("},{"size":3,"userData1":24,"userData2":200,"md5":"","fileName":")" + kBlockB +
    R"("}]}]}]})";

// Writes the manifest text and then the three data files it names, so an archive opened on this
// root finds both resources stored.
void writePackedTree(const std::string& root) {
  writeManifestText(root, kPackedManifest);
  writeFile(root + "/img/single.bin", std::string(48, 'S'));
  writeFile(root + "/img/blocks.bin/" + kBlockA, std::string(24, 'A'));
  writeFile(root + "/img/blocks.bin/" + kBlockB, std::string(24, 'B'));
}

class EncryptedFileArchiveTest : public ::testing::Test {
 protected:
  // Options fields are, in order: flags, key pointer, key length, external data pointer and its
  // length; no external data is passed here. The default key is a temporary that lives until the
  // end of the caller's full expression, which covers the factory call.
  static RefPtr<IEncryptedFileArchive> open(const std::string& root, uint32_t flags = 0,
                                            const std::vector<uint8_t>& key = resourceKey()) {
    IEncryptedFileArchive::Options options{flags, key.data(), static_cast<uint32_t>(key.size()),
                                           nullptr, 0};
    // Returns an empty RefPtr when the factory refuses the root or options; tests assert on that.
    return getFactory()->createEncryptedFileArchive(root, options);
  }

  // Downcasts to read the normalised root, so it holds only for archives the factory built as
  // EncryptedFileArchive.
  static const std::string& rootOf(IEncryptedFileArchive* archive) {
    return static_cast<EncryptedFileArchive*>(archive)->getRoot();
  }

  // The texts of the Error lines.
  std::vector<std::string> errors() { return mCapture.logger().linesOf("Error"); }

  // Requires an exact match of a whole Error line, not a substring.
  bool loggedError(const std::string& text) {
    for (const std::string& line : errors()) {
      if (line == text) return true;
    }
    return false;
  }

  // Constructed before mCapture and destroyed after it; each test gets a fresh directory.
  TempDir mTemp;
  // Collects the archive's log lines for the test; tests clear it before the call whose errors
  // they count.
  ScopedCapture mCapture;
};

TEST_F(EncryptedFileArchiveTest, InitNormalisesAndCreatesTheRoot) {
  // Relative roots in the cases resolve below the temporary directory.
  ScopedWorkingDirectory cwd(mTemp.path());
  struct Case {
    std::string root;
    std::string expectedRoot;
    std::string createdDirectory;  // checked below the temporary directory
  };
  // Traced: "a/./b/../c" drops "." and folds "b/.." to give "a/c"; "deep//x/y/" loses the doubled
  // and trailing slashes; "." stays ".".
  const std::vector<Case> cases = {
      {"a/./b/../c", "a/c", "a/c"},
      {".", ".", "."},
      {"deep//x/y/", "deep/x/y", "deep/x/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    RefPtr<IEncryptedFileArchive> archive = open(c.root);
    ASSERT_TRUE(archive);
    EXPECT_EQ(rootOf(archive.get()), c.expectedRoot);
    EXPECT_TRUE(fs::is_directory(mTemp.file(c.createdDirectory)));
    // Opening writes nothing: the manifest file appears with the first change.
    EXPECT_FALSE(exists(mTemp.file(c.createdDirectory + "/manifest.json")));
  }
  // "a/b" never exists, so the root is normalised before any directory is created.
  EXPECT_FALSE(exists(mTemp.file("a/b")));
  EXPECT_TRUE(errors().empty());
}

TEST_F(EncryptedFileArchiveTest, InitOfARootWithoutANameFailsUnlessTheRootIsKept) {
  // "/" has no final name component, and the default flags make open create or require the root,
  // so it is refused with this error.
  EXPECT_FALSE(open("/"));
  EXPECT_TRUE(
      loggedError("Load encrypted file archive failed, due to create '/' root path failed"));

  mCapture.logger().clear();
  // With flag 1 the same root opens and logs nothing.
  RefPtr<IEncryptedFileArchive> kept = open("/", 1);
  EXPECT_TRUE(kept);
  EXPECT_TRUE(errors().empty());
}

TEST_F(EncryptedFileArchiveTest, KeptRootThatIsMissingOpensWithoutCreatingIt) {
  const std::string root = mTemp.file("missing/tree");
  RefPtr<IEncryptedFileArchive> archive = open(root, 1);
  ASSERT_TRUE(archive);
  // Flag 1 also leaves a missing root uncreated.
  EXPECT_FALSE(exists(mTemp.file("missing")));
  EXPECT_FALSE(archive->isEncryptedResource("img/a.txt"));
  // update has to cope with a root that does not exist on disk.
  archive->update(1000);
}

TEST_F(EncryptedFileArchiveTest, MemoryOnlyArchiveTouchesNoFile) {
  ScopedWorkingDirectory cwd(mTemp.path());
  // An empty root keeps the archive in memory; getRoot stays empty and update writes nothing into
  // the working directory.
  RefPtr<IEncryptedFileArchive> archive = open("");
  ASSERT_TRUE(archive);
  EXPECT_EQ(rootOf(archive.get()), "");
  archive->update(200000);
  EXPECT_TRUE(fs::is_empty(mTemp.path()));
}

TEST_F(EncryptedFileArchiveTest, RefusesMalformedOptions) {
  const uint8_t data[4] = {1, 2, 3, 4};
  // Each case breaks one rule about key or external-data pointers and lengths; the good options
  // below differ by giving both pointers with lengths.
  const std::vector<IEncryptedFileArchive::Options> cases = {
      {0, SHARE::cResourceKey, 0, nullptr, 0},  // empty key
      {0, nullptr, 8, nullptr, 0},              // null key with a length
      {0, SHARE::cResourceKey, 8, nullptr, 4},  // null external data with a length
      {0, nullptr, 0, data, 4},                 // no key at all
  };
  // Both a file-backed root and the empty memory-only root must refuse each case.
  for (const std::string& root : {mTemp.file("r"), std::string()}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "root '" << root << "' case " << i);
      mCapture.logger().clear();
      EXPECT_FALSE(getFactory()->createEncryptedFileArchive(root, cases[i]));
      // Exactly one error line is logged per refusal.
      EXPECT_EQ(errors().size(), 1u);
    }
  }
  IEncryptedFileArchive::Options good{0, SHARE::cResourceKey, 8, data, 4};
  EXPECT_TRUE(getFactory()->createEncryptedFileArchive(mTemp.file("r"), good));
}

TEST_F(EncryptedFileArchiveTest, ManifestFileIsTheRC4EncipheredJSON) {
  const std::string root = mTemp.file("tree");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  // A stored copy is written as plain bytes at its path below the root.
  ASSERT_TRUE(storeCopy(archive.get(), "img/a.txt", "hello"));
  EXPECT_EQ(readFile(root + "/img/a.txt"), "hello");

  // readManifestText deciphers the manifest file; strict parsing proves the deciphered text is
  // exactly one JSON value.
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json) << "manifest.json does not decipher to JSON";
  const cJSON* copy = findDirectory(json.get(), "img/a.txt");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(attributesOf(copy), 0);
  // A copy is recorded with attributes 0 and one item named "__COPY__" whose md5 is empty and
  // whose numeric fields are zero.
  EXPECT_EQ(itemNames(copy), std::vector<std::string>{"__COPY__"});
  const cJSON* item = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(copy, "items"), 0);
  EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(item, "md5")->valuestring, "");
  for (const char* field : {"size", "userData1", "userData2"}) {
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(item, field)->valuedouble, 0) << field;
  }
  // A plain copy is not reported as an encrypted resource.
  EXPECT_FALSE(archive->isEncryptedResource("img/a.txt"));
}

TEST_F(EncryptedFileArchiveTest, ReopeningReloadsTheManifest) {
  const std::string root = mTemp.file("tree");
  writePackedTree(root);
  {
    RefPtr<IEncryptedFileArchive> archive = open(root);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->isEncryptedResource("img/single.bin"));
    EXPECT_TRUE(archive->isEncryptedResource("img/blocks.bin"));
    // Lookup normalises the name, so "./" and doubled slashes find the same resource.
    EXPECT_TRUE(archive->isEncryptedResource("./img//blocks.bin"));
    // A directory that only holds resources is not a resource itself.
    EXPECT_FALSE(archive->isEncryptedResource("img"));
    EXPECT_FALSE(archive->isEncryptedResource("img/unknown.bin"));
    // Stored in the inner scope so that the write happens through the first archive before it is
    // released.
    ASSERT_TRUE(storeCopy(archive.get(), "b.txt", "b"));
  }
  RefPtr<IEncryptedFileArchive> reopened = open(root);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->isEncryptedResource("img/blocks.bin"));
  // The reloaded copy entry is listed, but as a copy, not as encrypted.
  EXPECT_FALSE(reopened->isEncryptedResource("b.txt"));
  ASSERT_TRUE(storeCopy(reopened.get(), "c.txt", "c"));

  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  EXPECT_NE(findDirectory(json.get(), "b.txt"), nullptr);
  EXPECT_NE(findDirectory(json.get(), "c.txt"), nullptr);
  const cJSON* blocks = findDirectory(json.get(), "img/blocks.bin");
  ASSERT_NE(blocks, nullptr);
  // The second archive's rewrite keeps block items as loaded, in their order.
  EXPECT_EQ(itemNames(blocks), (std::vector<std::string>{kBlockA, kBlockB}));
}

TEST_F(EncryptedFileArchiveTest, ZeroByteManifestOpensEmpty) {
  const std::string root = mTemp.file("tree");
  // A zero-byte manifest is accepted as an empty tree; the first change then writes a full one.
  writeFile(root + "/manifest.json", "");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  EXPECT_FALSE(archive->isEncryptedResource("img/single.bin"));
  ASSERT_TRUE(storeCopy(archive.get(), "a.txt", "a"));
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  EXPECT_NE(findDirectory(json.get(), "a.txt"), nullptr);
}

TEST_F(EncryptedFileArchiveTest, ManifestWrittenWithAnotherKeyFailsToOpen) {
  const std::string root = mTemp.file("tree");
  {
    RefPtr<IEncryptedFileArchive> archive = open(root);
    ASSERT_TRUE(archive);
    ASSERT_TRUE(storeCopy(archive.get(), "a.txt", "a"));
  }
  const std::string before = readFile(root + "/manifest.json");
  mCapture.logger().clear();
  // With a different key the deciphered text fails to parse and open fails.
  EXPECT_FALSE(open(root, 0, {1, 2, 3, 4, 5, 6, 7, 8}));
  const std::vector<std::string> lines = errors();
  // The last two errors come in this order: the manifest-level failure, then the archive-level
  // one.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Load manifest file failed, due to JSON format is invalid");
  EXPECT_EQ(lines.back(), "Load encrypted file archive failed, due to load manifest file failed");
  // A failed open leaves the tree as it was.
  EXPECT_EQ(readFile(root + "/manifest.json"), before);
  // The original key still opens the tree, confirming the failed open changed nothing on disk.
  EXPECT_TRUE(open(root));
}

TEST_F(EncryptedFileArchiveTest, RefusesNamesOutsideTheRootOrForTheManifest) {
  const std::string root = mTemp.file("tree");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(storeCopy(archive.get(), "keep.txt", "keep"));
  // Kept to prove that no refused name rewrites the manifest.
  const std::string manifestBefore = readFile(root + "/manifest.json");

  // Outside the root, naming nothing, or reserved for the manifest file.
  const std::vector<std::string> refused = {"../escape.txt",
                                            "a/../../escape.txt",
                                            "..",
                                            "/tmp/escape.txt",
                                            "",
                                            ".",
                                            "a/..",
                                            "manifest.json",
                                            "./manifest.json",
                                            "a/../manifest.json",
                                            "manifest.json/x.txt",
                                            "manifest.json.tmp",
                                            "manifest.json.tmp/x.txt"};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    mCapture.logger().clear();
    EXPECT_FALSE(archive->createResource(name));
    // Each refusal logs exactly one error.
    EXPECT_EQ(errors().size(), 1u);
  }
  // "escape.txt" would land in the temporary directory, one level above the root.
  EXPECT_FALSE(exists(mTemp.file("escape.txt")));
  EXPECT_EQ(readFile(root + "/manifest.json"), manifestBefore);
  // The manifest still loads after all refusals.
  EXPECT_TRUE(open(root));

  // The reserved name only matters at the top of the root.
  EXPECT_TRUE(storeCopy(archive.get(), "sub/manifest.json", "x"));
  EXPECT_TRUE(storeCopy(archive.get(), "manifest.json.txt", "x"));
}

TEST_F(EncryptedFileArchiveTest, CreatingACopyTwiceTruncatesAndListsItOnce) {
  const std::string root = mTemp.file("tree");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(storeCopy(archive.get(), "img/a.txt", "first version"));
  // "img//a.txt" normalises to the earlier name, so this reopens and truncates the same copy.
  ASSERT_TRUE(storeCopy(archive.get(), "img//a.txt", "2nd"));
  EXPECT_EQ(readFile(root + "/img/a.txt"), "2nd");
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  // The second store does not add a second "__COPY__" item.
  EXPECT_EQ(itemNames(findDirectory(json.get(), "img/a.txt")),
            std::vector<std::string>{"__COPY__"});
  EXPECT_TRUE(errors().empty());
}

TEST_F(EncryptedFileArchiveTest, CopyReplacesAnEncryptedResource) {
  const std::string root = mTemp.file("tree");
  writePackedTree(root);
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);

  // Stored as one file: the plain copy takes its place and its blocks go.
  ASSERT_TRUE(storeCopy(archive.get(), "img/single.bin", "plain"));
  EXPECT_FALSE(archive->isEncryptedResource("img/single.bin"));
  EXPECT_EQ(readFile(root + "/img/single.bin"), "plain");
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  const cJSON* single = findDirectory(json.get(), "img/single.bin");
  ASSERT_NE(single, nullptr);
  // The stored copy's record replaces the packed one: attributes 0 and a lone "__COPY__" item.
  EXPECT_EQ(attributesOf(single), 0);
  EXPECT_EQ(itemNames(single), std::vector<std::string>{"__COPY__"});

  // Stored as block files: a directory stands where the copy would go, so
  // the call fails and the resource stays listed as it was.
  mCapture.logger().clear();
  EXPECT_FALSE(archive->createResource("img/blocks.bin"));
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_TRUE(archive->isEncryptedResource("img/blocks.bin"));
  json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  const cJSON* blocks = findDirectory(json.get(), "img/blocks.bin");
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(attributesOf(blocks), 1);
  EXPECT_EQ(itemNames(blocks), (std::vector<std::string>{kBlockA, kBlockB}));
  // The block files are left untouched on disk.
  EXPECT_EQ(readFile(root + "/img/blocks.bin/" + kBlockA), std::string(24, 'A'));
}

TEST_F(EncryptedFileArchiveTest, PackedResourcesAreEncryptedUntilACopyReplacesThem) {
  const std::string root = mTemp.file("tree");
  const uint8_t contract[3] = {7, 8, 9};
  // These options carry three bytes of external data along with the resource key.
  IEncryptedFileArchive::Options options{0, SHARE::cResourceKey, SHARE::cResourceKeyLength,
                                         contract, 3};
  RefPtr<IEncryptedFileArchive> archive = getFactory()->createEncryptedFileArchive(root, options);
  ASSERT_TRUE(archive);
  const std::string source = corekit_test::patternBytes(1000, 3);
  // The two FileOptions differ only in their first field, and each resource is packed from the
  // same 1000 source bytes.
  const IEncryptedFileArchive::FileOptions singleFile{1, 4, 1, nullptr, nullptr};
  const IEncryptedFileArchive::FileOptions blockFiles{0, 4, 1, nullptr, nullptr};
  ASSERT_TRUE(archive->encryptResourceFromStream(
      "img/single.bin", corekit_test::readerOver(source).get(), singleFile));
  ASSERT_TRUE(archive->encryptResourceFromStream(
      "img/blocks.bin", corekit_test::readerOver(source).get(), blockFiles));
  EXPECT_TRUE(archive->isEncryptedResource("img/single.bin"));
  EXPECT_TRUE(archive->isEncryptedResource("img/blocks.bin"));

  // Repacking by name reads the stored blocks through the root's file cache.
  const IEncryptedFileArchive::PackResourceOptions repack{nullptr};
  // Repacking a block-stored resource by name goes through the archive's stored blocks.
  EXPECT_TRUE(archive->repackResourceWithExternalData(
      "img/blocks.bin", corekit_test::readerOver("new").get(), repack, nullptr));

  ASSERT_TRUE(storeCopy(archive.get(), "img/single.bin", "plain"));
  EXPECT_FALSE(archive->isEncryptedResource("img/single.bin"));
  RefPtr<IStreamReader> copy = archive->loadResource("img/single.bin");
  ASSERT_TRUE(copy);
  EXPECT_EQ(corekit_test::readAll(copy.get()), "plain");

  // The block-stored resource cannot be replaced by a copy and still loads, giving back the
  // original source bytes.
  EXPECT_FALSE(archive->createResource("img/blocks.bin"));
  EXPECT_TRUE(archive->isEncryptedResource("img/blocks.bin"));
  RefPtr<IStreamReader> packed = archive->loadResource("img/blocks.bin");
  ASSERT_TRUE(packed);
  EXPECT_TRUE(corekit_test::readAll(packed.get()) == source);

  // Emptying drops the cached blocks too: a resource stored again under the
  // same name (so the same block file names) repacks from its new blocks.
  // The readers go first: Windows deletes no file that is still open.
  copy = nullptr;
  packed = nullptr;
  // Both readers are released first, so no block file is still open when removeAll deletes it.
  ASSERT_TRUE(archive->removeAll());
  EXPECT_FALSE(archive->isEncryptedResource("img/blocks.bin"));
  // After emptying, the name neither counts as encrypted nor loads.
  EXPECT_FALSE(archive->loadResource("img/blocks.bin"));
  const std::string replacement = corekit_test::patternBytes(1000, 4);
  // Reuses the name with different bytes; if stale cached blocks were used, the repacked stream
  // would not give back replacement.
  ASSERT_TRUE(archive->encryptResourceFromStream(
      "img/blocks.bin", corekit_test::readerOver(replacement).get(), blockFiles));
  RefPtr<IStreamReader> repacked = archive->repackResourceWithExternalData(
      "img/blocks.bin", corekit_test::readerOver("new").get(), repack, nullptr);
  ASSERT_TRUE(repacked);
  // Decodes the repacked stream to check it holds the new bytes.
  RefPtr<IStreamReader> plain = archive->loadResourceFromStream(repacked.get());
  ASSERT_TRUE(plain);
  EXPECT_TRUE(corekit_test::readAll(plain.get()) == replacement);
}

TEST_F(EncryptedFileArchiveTest, FailedCopyIsNotListed) {
  const std::string root = mTemp.file("tree");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(storeCopy(archive.get(), "keep.txt", "keep"));
  // A directory the manifest does not know stands where the file would go.
  writeFile(root + "/taken/inner.txt", "x");

  mCapture.logger().clear();
  // One error, and the failed name is never added to the manifest.
  EXPECT_FALSE(archive->createResource("taken"));
  EXPECT_EQ(errors().size(), 1u);
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  EXPECT_EQ(findDirectory(json.get(), "taken"), nullptr);
  EXPECT_NE(findDirectory(json.get(), "keep.txt"), nullptr);

  // A copy already listed stays listed when its rewrite fails.
  fs::remove(root + "/keep.txt");
  fs::create_directories(root + "/keep.txt/sub");
  EXPECT_FALSE(archive->createResource("keep.txt"));
  json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  // The existing record is kept as a single "__COPY__" item.
  EXPECT_EQ(itemNames(findDirectory(json.get(), "keep.txt")), std::vector<std::string>{"__COPY__"});
}

// A copy whose bytes do not all reach its file is taken out of the tree as
// its writer is released, whether the caller flushed it or not.
TEST_F(EncryptedFileArchiveTest, CopyWhoseBytesDoNotReachTheFileIsNotListed) {
  const std::string root = mTemp.file("tree");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(storeCopy(archive.get(), "keep.txt", "keep"));
  // Runs once with an explicit flush and once with only the release.
  for (bool flushed : {true, false}) {
    SCOPED_TRACE(flushed ? "flushed" : "released only");
    mCapture.logger().clear();
    {
      // The bytes wait in the writer's buffer, and the flush that should
      // hand them to the file fails.
      InjectedFileFault fault(FileOperation::Flush, fileNamed("full.txt"));
      RefPtr<IStreamWriter> writer = archive->createResource("full.txt");
      ASSERT_TRUE(writer);
      // The write succeeds because the bytes are only buffered.
      EXPECT_TRUE(corekit_test::writeAll(writer.get(), "bytes that find no room"));
      if (flushed) {
        EXPECT_FALSE(writer->flush());
      }
      writer = nullptr;
      // Exactly one failing flush in both runs: release flushes when the caller did not, and does
      // not repeat a flush that already failed.
      EXPECT_EQ(fault.hits(), 1);
    }
    EXPECT_TRUE(mCapture.logger().contains(
        "Create resource 'full.txt' failed, due to its bytes did not all reach the file"));
    // The partial file is deleted, and the name does not load.
    EXPECT_FALSE(exists(root + "/full.txt"));
    EXPECT_FALSE(archive->loadResource("full.txt"));
    JSONPtr json = parseStrict(readManifestText(root));
    ASSERT_TRUE(json);
    EXPECT_EQ(findDirectory(json.get(), "full.txt"), nullptr);
    // The earlier copy stays listed.
    EXPECT_NE(findDirectory(json.get(), "keep.txt"), nullptr);
  }
  RefPtr<IEncryptedFileArchive> reopened = open(root);
  ASSERT_TRUE(reopened);
  // The reopened manifest lists keep.txt but not full.txt; loadByName reports kNull for a name
  // that does not load.
  EXPECT_EQ(corekit_test::loadByName(reopened.get(), "keep.txt"), "keep");
  EXPECT_EQ(corekit_test::loadByName(reopened.get(), "full.txt"), corekit_test::kNull);
}

// A manifest written elsewhere (or left by an interrupted run) may list block
// items beside or instead of a copy's item: a copy stored there replaces
// them all, and loading tells a copy by its item wherever it sorts.
TEST_F(EncryptedFileArchiveTest, CopyReplacesEveryItemAndIsToldByItsItem) {
  const std::string root = mTemp.file("tree");
  // Digits sort before '_' in ASCII, so this name precedes "__COPY__" in any sorted item list.
  const std::string kDigitBlock = "0000000000000000000000000000000a";  // sorts before "__COPY__"
  const std::string item = R"({"size":3,"userData1":24,"userData2":0,"md5":"","fileName":")";
  // blocks.txt lists only a block item whose file is never written; mixed.txt lists that block
  // item first and the copy item second.
  writeManifestText(root, R"({"name":".","attributes":0,"children":[)"
                          R"({"name":"blocks.txt","attributes":0,"items":[)" +
                              item + kDigitBlock +
                              R"("}]},)"
                              R"({"name":"mixed.txt","attributes":0,"items":[)" +
                              item + kDigitBlock + R"("},)" + item + R"(__COPY__"}]}]})");
  writeFile(root + "/mixed.txt", "mixed copy");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  // The copy is found even though its item is not first.
  EXPECT_EQ(corekit_test::loadByName(archive.get(), "mixed.txt"), "mixed copy");

  ASSERT_TRUE(storeCopy(archive.get(), "blocks.txt", "plain copy"));
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  // Storing a copy drops the block item, leaving "__COPY__" alone.
  EXPECT_EQ(itemNames(findDirectory(json.get(), "blocks.txt")),
            std::vector<std::string>{"__COPY__"});
  RefPtr<IEncryptedFileArchive> reopened = open(root);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(corekit_test::loadByName(reopened.get(), "blocks.txt"), "plain copy");
  EXPECT_EQ(corekit_test::loadByName(reopened.get(), "mixed.txt"), "mixed copy");
}

TEST_F(EncryptedFileArchiveTest, CopiesFromSeveralThreadsAreAllListed) {
  const std::string root = mTemp.file("tree");
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  // 8 threads times 20 copies gives 160 distinct names, one subdirectory per thread.
  constexpr int kThreads = 8;
  constexpr int kCopies = 20;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCopies; ++i) {
        const std::string name = "t" + std::to_string(t) + "/f" + std::to_string(i) + ".txt";
        // Counted atomically because every thread updates the same counter.
        if (storeCopy(archive.get(), name, name)) ++stored;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every concurrent store succeeded.
  EXPECT_EQ(stored.load(), kThreads * kCopies);

  // Released before reopening, so the reopen reads what the shared archive last wrote.
  archive = nullptr;
  RefPtr<IEncryptedFileArchive> reopened = open(root);
  ASSERT_TRUE(reopened);
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCopies; ++i) {
      const std::string name = "t" + std::to_string(t) + "/f" + std::to_string(i) + ".txt";
      // Every copy is listed and holds its own name as content, so no concurrent manifest write
      // lost an entry.
      EXPECT_NE(findDirectory(json.get(), name), nullptr) << name;
      EXPECT_EQ(readFile(root + "/" + name), name);
    }
  }
}

TEST_F(EncryptedFileArchiveTest, DotRootKeepsTheManifestInTheWorkingDirectory) {
  ScopedWorkingDirectory cwd(mTemp.path());
  // With "." as the root, files and manifest live directly in the working directory.
  RefPtr<IEncryptedFileArchive> archive = open(".");
  ASSERT_TRUE(archive);
  ASSERT_TRUE(storeCopy(archive.get(), "a.txt", "dot"));
  EXPECT_EQ(readFile(mTemp.file("a.txt")), "dot");
  JSONPtr json = parseStrict(readManifestText(mTemp.path()));
  ASSERT_TRUE(json);
  EXPECT_NE(findDirectory(json.get(), "a.txt"), nullptr);

  // Reopening "." loads the earlier entry, and the next store keeps both.
  RefPtr<IEncryptedFileArchive> reopened = open(".");
  ASSERT_TRUE(reopened);
  ASSERT_TRUE(storeCopy(reopened.get(), "b.txt", "b"));
  json = parseStrict(readManifestText(mTemp.path()));
  ASSERT_TRUE(json);
  EXPECT_NE(findDirectory(json.get(), "a.txt"), nullptr);
  EXPECT_NE(findDirectory(json.get(), "b.txt"), nullptr);
}

TEST_F(EncryptedFileArchiveTest, RemoveAllEmptiesTheRoot) {
  const std::string root = mTemp.file("tree");
  writePackedTree(root);
  RefPtr<IEncryptedFileArchive> archive = open(root);
  ASSERT_TRUE(archive);
  ASSERT_TRUE(storeCopy(archive.get(), "docs/a.txt", "a"));

  EXPECT_TRUE(archive->removeAll());
  EXPECT_TRUE(fs::is_directory(root));
  // The root directory stays but is empty, manifest included.
  EXPECT_TRUE(fs::is_empty(root));
  // The in-memory tree is cleared along with the files.
  EXPECT_FALSE(archive->isEncryptedResource("img/blocks.bin"));

  // The next change writes a fresh manifest that lists only itself.
  ASSERT_TRUE(storeCopy(archive.get(), "b.txt", "b"));
  JSONPtr json = parseStrict(readManifestText(root));
  ASSERT_TRUE(json);
  EXPECT_NE(findDirectory(json.get(), "b.txt"), nullptr);
  // Earlier entries from the packed tree and from docs are gone.
  EXPECT_EQ(findDirectory(json.get(), "img"), nullptr);
  EXPECT_EQ(findDirectory(json.get(), "docs"), nullptr);
}

TEST_F(EncryptedFileArchiveTest, RemoveAllRefusesRootsBeyondTheTree) {
  {
    // "/" opens only with flag 1, and removeAll refuses it with an error.
    RefPtr<IEncryptedFileArchive> archive = open("/", 1);
    ASSERT_TRUE(archive);
    mCapture.logger().clear();
    EXPECT_FALSE(archive->removeAll());
    EXPECT_FALSE(errors().empty());
  }
  {
    ScopedWorkingDirectory cwd(mTemp.path());
    // The packed tree is written into the working directory itself, which the "." and empty roots
    // below share.
    writePackedTree(mTemp.path());
    for (const std::string& root : {std::string("."), std::string()}) {
      SCOPED_TRACE(root);
      RefPtr<IEncryptedFileArchive> archive = open(root);
      ASSERT_TRUE(archive);
      mCapture.logger().clear();
      // Both the "." root and the memory-only root refuse removeAll and log an error.
      EXPECT_FALSE(archive->removeAll());
      EXPECT_FALSE(errors().empty());
    }
    // Nothing was deleted, and the manifest still lists what it did.
    EXPECT_TRUE(exists(mTemp.file("img/single.bin")));
    RefPtr<IEncryptedFileArchive> reopened = open(".");
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->isEncryptedResource("img/single.bin"));
    // The refusal holds for a freshly opened "." archive too, and its tree stays loaded.
    EXPECT_FALSE(reopened->removeAll());
    EXPECT_TRUE(reopened->isEncryptedResource("img/single.bin"));
  }
}

// The interface's operations on a reader answer for the block at the
// reader's position, as the archive's codec reads it, and leave the reader
// where it was.
TEST_F(EncryptedFileArchiveTest, BlockOperationsOnReadersReadTheBlockAtThePosition) {
  // Memory-only: the packed bytes come from the archive's codec with no files involved.
  RefPtr<IEncryptedFileArchive> archive = open(std::string());
  ASSERT_TRUE(archive);
  // Packs 100 bytes into exactly two blocks, as the assertion below requires.
  const std::string packed = corekit_test::pack(archive.get(), corekit_test::patternBytes(100, 1),
                                                {0, 2, 0, nullptr, nullptr});
  const std::vector<BlockHeaderInfo> headers = corekit_test::headersOf(archive.get(), packed);
  ASSERT_EQ(headers.size(), 2u);
  RefPtr<IStreamReader> reader = corekit_test::readerOver(packed);
  // The end of the first block is where the second block's header starts.
  reader->seek(static_cast<long>(headers[0].size), Begin);
  // The second block reports index 1 and the size the packer recorded.
  EXPECT_EQ(archive->getBlockIndex(reader.get()), 1u);
  EXPECT_EQ(archive->getBlockSize(reader.get()), headers[1].size);
  // Querying does not move the reader.
  EXPECT_EQ(reader->getOffset(), headers[0].size);
  // The walk starts at the position; each block is smaller than the whole
  // stream, so the last one alone walks too.
  EXPECT_TRUE(archive->isEncryptedResource(reader.get()));
  EXPECT_EQ(reader->getOffset(), headers[0].size);
  // Three bytes before the end lies inside the last block, where no block header starts.
  reader->seek(static_cast<long>(packed.size() - 3), Begin);
  // With no header at the position, the index comes back as 0xFFFFFFFF and the size as 0.
  EXPECT_EQ(archive->getBlockIndex(reader.get()), 0xFFFFFFFFu);
  EXPECT_EQ(archive->getBlockSize(reader.get()), 0u);
}

}  // namespace
}  // namespace ORNEL
