/*
 * Filesystem helpers for tests: a temporary directory for each test that is removed when it is
 * destroyed, a scoped change of working directory, and helpers that read and write whole files and
 * trees. They are built on std::filesystem and file streams.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace corekit_test {

TempDir::TempDir() {
  // A new directory of a random name (the standard library's way of what
  // mkdtemp does, which Windows lacks); paths are written with "/".
  std::random_device device;
  const std::string base = fs::temp_directory_path().generic_string();
  // create_directory reports false for a name that already exists, so a clash moves on to another
  // random name instead of sharing a directory. After 100 failures the test is marked failed and
  // path() stays empty.
  for (int attempt = 0; attempt < 100 && mPath.empty(); ++attempt) {
    char name[32];
    std::snprintf(name, sizeof(name), "corekit-test-%08x", static_cast<unsigned>(device()));
    std::string candidate = base + (base.empty() || base.back() == '/' ? "" : "/") + name;
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) mPath = candidate;
  }
  if (mPath.empty()) ADD_FAILURE() << "no temporary directory could be made";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore write permission on anything a test made read-only, then remove.
  for (auto it = fs::recursive_directory_iterator(mPath, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // owner_all is added to each entry so that remove_all can delete what a test made read-only;
    // errors are ignored so the destructor cannot throw.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(mPath, ec);
}

std::string TempDir::file(const std::string& relative) const {
  return mPath + "/" + relative;
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : mSaved(fs::current_path().string()) {
  // Without an error code, current_path throws when path cannot be entered, so no object is left
  // that would restore the old directory.
  fs::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ec;
  fs::current_path(mSaved, ec);
}

void writeFile(const std::string& path, const std::string& bytes) {
  fs::path p(path);
  // create_directories throws if a parent cannot be made.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::map<std::string, std::string> entriesBelow(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_directory()) {
      // operator[] creates the key with an empty value, which marks a directory.
      entries[relative + "/"];
    } else {
      entries[relative] = readFile(it->path().generic_string());
    }
  }
  return entries;
}

void swapFiles(const std::string& a, const std::string& b) {
  // a is read in full before it is overwritten, so the bytes of neither file are lost.
  const std::string first = readFile(a);
  writeFile(a, readFile(b));
  writeFile(b, first);
}

void writeTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) writeFile(root + "/" + name, bytes);
}

std::string patternBytes(size_t size, uint32_t seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  // Only the low byte of each 32-bit draw is kept. mt19937 is fully specified, so the same seed
  // gives the same bytes everywhere.
  for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
  return bytes;
}

}  // namespace corekit_test
