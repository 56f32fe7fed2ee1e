// A temporary directory for one test, removed with everything in it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace corekit_test {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return mPath; }
  // path() + "/" + relative
  std::string file(const std::string& relative) const;

 private:
  std::string mPath;
};

// Makes path the working directory while it lives, then moves back, even
// when a check fails.
class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path);
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
  ~ScopedWorkingDirectory();

 private:
  std::string mSaved;
};

// Whole-file helpers for fixtures and checks; writing creates missing parents.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Exchanges the bytes of two files.
void swapFiles(const std::string& a, const std::string& b);
// Writes every file of files (relative name -> bytes) below root.
void writeTree(const std::string& root, const std::map<std::string, std::string>& files);
// Everything below root, by its path below root: each file with its bytes,
// each directory with "/" after its path and no bytes. Empty when root does
// not exist.
std::map<std::string, std::string> entriesBelow(const std::string& root);

// Deterministic bytes for round trips.
std::string patternBytes(size_t size, uint32_t seed);

}  // namespace corekit_test
