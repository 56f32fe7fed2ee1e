// Files for the benchmarks: a scratch directory removed at exit, synthetic
// trees written into it, and the plain read-and-write copy that the packer is
// compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace corekit_bench {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes. One per process; not copyable.
class ScratchSpace {
 public:
  ScratchSpace();
  ~ScratchSpace();
  ScratchSpace(const ScratchSpace&) = delete;
  ScratchSpace& operator=(const ScratchSpace&) = delete;

  const std::filesystem::path& root() const { return mRoot; }

 private:
  std::filesystem::path mRoot;
};

// A tree of files of one size below root, spread over sub-folders, filled
// with pseudo-random bytes (the same on every run).
struct Tree {
  std::filesystem::path root;
  std::vector<std::string> names;  // relative to root, with '/'
  uint64_t fileSize = 0;

  uint64_t totalBytes() const { return fileSize * names.size(); }
};

// Writes fileCount files of fileSize bytes below root, folderCount sub-folders
// holding them in turn. False when a file cannot be written.
bool writeTree(Tree& tree, const std::filesystem::path& root, uint32_t fileCount, uint64_t fileSize,
               uint32_t folderCount);

// Writes size bytes of data as the whole file at path (created or truncated)
// with fopen, fwrite and fclose. False on any failure.
bool writeWhole(const std::filesystem::path& path, const uint8_t* data, size_t size);

// size pseudo-random bytes from seed.
std::vector<uint8_t> randomBytes(uint64_t size, uint64_t seed);

// Copies every file of the tree to the same name below destination with plain
// reads and writes, threadCount threads taking files in turn. False on any
// failure.
bool copyTree(const Tree& tree, const std::filesystem::path& destination, unsigned threadCount);

// One file of a packed tree: its path below the tree's root and its size.
struct StoredFile {
  std::string name;
  uint64_t size = 0;
};

// What a packed tree stores: for each source file of a tree (by its name
// below the tree's root) the files of its resource, and the files that
// belong to no resource (the manifest).
struct StoredShape {
  std::map<std::string, std::vector<StoredFile>> resources;
  std::vector<StoredFile> others;
};

// The shape of the tree packed from tree below packedRoot. False when a
// source file has no stored file.
bool readStoredShape(const Tree& tree, const std::filesystem::path& packedRoot, StoredShape& shape);

// The limit of packing: the source tree is walked as the packer walks it
// (directory by directory, in the order the directories list their
// entries), then threadCount threads take its files in that order, read
// each whole and write the files its resource is stored as (same
// directories, names and sizes) with plain open, write and close; then the
// other files are written. False on any failure.
bool writeStoredShape(const Tree& tree, const StoredShape& shape,
                      const std::filesystem::path& destination, unsigned threadCount);

// Reads every regular file below root but skipName into one buffer; the number
// of bytes read, or 0 on failure.
uint64_t readFilesInto(const std::filesystem::path& root, const std::string& skipName,
                       std::vector<uint8_t>& buffer);

// Removes path and everything below it; failures are ignored (the scratch
// space goes at exit anyway).
void removeAll(const std::filesystem::path& path);

}  // namespace corekit_bench
