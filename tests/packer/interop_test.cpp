// The stored format is the same on Linux and Windows, byte for byte. The
// trees and streams below are packed with a fixed random seed on the calling
// thread, so each system makes exactly the bytes of tests/fixtures/interop,
// which libcorekit.so made (COREKIT_UPDATE_INTEROP_FIXTURES=1 writes them
// again). Each run also reads the committed trees, and leaves its own in
// COREKIT_INTEROP_OUT for the other system to read (COREKIT_INTEROP_PEER).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "framework/math.h"
#include "support/encrypted_archives.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corekit_test::ArchivePtr;
using corekit_test::fileOptions;
using corekit_test::kNull;
using corekit_test::loadByName;
using corekit_test::openArchive;
using corekit_test::patternBytes;
using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

constexpr uint32_t kSeed = 20260512;
const std::string kContract = "interop-contract";

// The resources, stored in this order.
const std::map<std::string, std::string>& sources() {
  static const std::map<std::string, std::string> files = {
      {"a.bin", patternBytes(3000, 1)},
      {"dir/b.dat", patternBytes(777, 2)},
      {"dir/sub/c.txt", "a short text resource"},
      {"d.bin", patternBytes(1, 3)},
  };
  return files;
}

std::string fixtureDir() {
  return std::string(COREKIT_SOURCE_DIR) + "/tests/fixtures/interop";
}

// Every file below root, by its path below root, with its bytes.
std::map<std::string, std::string> filesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).generic_string()] =
          readFile(entry.path().generic_string());
    }
  }
  return files;
}

// Packs every source into a new tree at root (block files or one file per
// resource), and the first one into a packed stream, from the fixed seed.
void packAll(const std::string& root) {
  ORNEL::Math::setRandomSeed(kSeed);
  for (const bool singleFile : {false, true}) {
    ArchivePtr archive =
        openArchive(root + (singleFile ? "/single-file" : "/block-files"), kContract);
    ASSERT_TRUE(archive);
    for (const auto& [name, bytes] : sources()) {
      ASSERT_TRUE(corekit_test::store(archive.get(), name, bytes, fileOptions(6, 2, singleFile)))
          << name;
    }
  }
  ArchivePtr memory = openArchive("", kContract);
  writeFile(root + "/stream.bin",
            corekit_test::pack(memory.get(), sources().at("a.bin"), fileOptions(5, 1)));
}

// Every resource of a tree made by packAll reads back whole, with its contract.
void expectReadable(const std::string& root) {
  for (const char* form : {"/block-files", "/single-file"}) {
    SCOPED_TRACE(root + form);
    ArchivePtr archive = openArchive(root + form);
    ASSERT_TRUE(archive);
    for (const auto& [name, bytes] : sources()) {
      EXPECT_TRUE(loadByName(archive.get(), name) == bytes) << name;
    }
  }
  const std::string stream = readFile(root + "/stream.bin");
  EXPECT_TRUE(corekit_test::loadPacked(stream) == sources().at("a.bin"));
  EXPECT_EQ(corekit_test::externalOf(stream), kContract);
}

TEST(Interop, PackingWithAFixedSeedMakesTheCommittedBytes) {
  TempDir dir;
  packAll(dir.path());
  if (std::getenv("COREKIT_UPDATE_INTEROP_FIXTURES")) {
    fs::remove_all(fixtureDir());
    fs::create_directories(fixtureDir());
    fs::copy(dir.path(), fixtureDir(), fs::copy_options::recursive);
  }
  const std::map<std::string, std::string> made = filesBelow(dir.path());
  const std::map<std::string, std::string> committed = filesBelow(fixtureDir());
  ASSERT_EQ(made.size(), committed.size());
  for (const auto& [name, bytes] : committed) {
    ASSERT_EQ(made.count(name), 1u) << name;
    EXPECT_TRUE(made.at(name) == bytes) << name << " differs from the committed bytes";
  }
}

TEST(Interop, CommittedTreesRead) {
  // Read from a copy: loading may keep files open, and the clone stays clean.
  TempDir dir;
  fs::copy(fixtureDir(), dir.path(), fs::copy_options::recursive);
  expectReadable(dir.path());
}

// Leaves this system's trees for the other one, and reads the other's.
TEST(Interop, TreesOfTheOtherSystemRead) {
  if (const char* out = std::getenv("COREKIT_INTEROP_OUT")) {
    fs::remove_all(out);
    packAll(out);
  }
  const char* peer = std::getenv("COREKIT_INTEROP_PEER");
  if (!peer || !fs::exists(std::string(peer) + "/stream.bin")) {
    GTEST_SKIP() << "no trees of the other system here (COREKIT_INTEROP_PEER)";
  }
  TempDir dir;
  fs::copy(peer, dir.path(), fs::copy_options::recursive);
  expectReadable(dir.path());
}

}  // namespace
