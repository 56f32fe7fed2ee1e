/*
 * Builds benchmark files on disk. writeTree fills a scratch tree with seeded random files.
 * readStoredShape records what a packer stored, so that writeStoredShape can replay that layout
 * with plain file calls, as copyTree does for the tree itself. The parallel work goes through
 * forEachFileOnThreads, whose workers each own their buffers.
 */
#include "bench/bench_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace corekit_bench {

namespace fs = std::filesystem;

namespace {

// Each copying thread holds one buffer of this size for its reads and writes.
constexpr size_t kCopyBufferSize = 1 << 20;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Advances state by a fixed increment and mixes it with shifts and multiplies, one 64-bit value
// per call; the same seed always gives the same sequence.
uint64_t splitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool copyFile(const fs::path& from, const fs::path& to, std::vector<uint8_t>& buffer) {
  FilePtr in(std::fopen(from.c_str(), "rb"));
  FilePtr out(std::fopen(to.c_str(), "wb"));
  if (!in || !out) return false;
  for (;;) {
    // A short read ends the loop after its bytes are written; it means end of file or an error,
    // which ferror tells apart below.
    size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got != 0 && std::fwrite(buffer.data(), 1, got, out.get()) != got) return false;
    if (got < buffer.size()) break;
  }
  if (std::ferror(in.get())) return false;
  // Closing the output through release makes a failed flush at close a failure; the input is still
  // closed by its pointer.
  return std::fclose(out.release()) == 0;
}

// Reads the whole file at path into buffer with open, read and close.
bool readWholeFile(const fs::path& path, std::vector<uint8_t>& buffer, uint64_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size = 0;
  for (;;) {
    // Grows the buffer when it is full: from an empty buffer the room goes to 4096, then 12288, so
    // a file bigger than the buffer still fits.
    if (size == buffer.size()) buffer.resize(buffer.size() * 2 + 4096);
    const ssize_t count = ::read(fd, buffer.data() + size, buffer.size() - size);
    // A read interrupted by a signal is retried; any other error closes the file and fails.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      ::close(fd);
      return false;
    }
    if (count == 0) break;
    size += static_cast<uint64_t>(count);
  }
  return ::close(fd) == 0;
}

// Writes size bytes of data as the file at path with open, write and close.
bool writeNewFile(const fs::path& path, const uint8_t* data, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  uint64_t written = 0;
  while (written < size) {
    const ssize_t count = ::write(fd, data + written, size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += static_cast<uint64_t>(count);
  }
  return ::close(fd) == 0 && written == size;
}

// The files below directory, by name, with their sizes and their path below
// root.
void listFiles(const fs::path& root, const fs::path& directory, std::vector<StoredFile>& files) {
  std::error_code error;
  // Errors end the walk quietly, keeping what was listed. Entries that are not regular files, such
  // as sub-directories, are skipped, so only one level is listed.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    files.push_back({fs::relative(it->path(), root).string(), it->file_size(error)});
  }
  std::sort(files.begin(), files.end(),
            [](const StoredFile& a, const StoredFile& b) { return a.name < b.name; });
}

// Creates every folder of folders, with the folders above it; false when one
// cannot be made.
bool createFolders(const std::set<fs::path>& folders) {
  std::error_code error;
  for (const fs::path& folder : folders) {
    fs::create_directories(folder, error);
    if (error) return false;
  }
  return true;
}

// Hands the files 0 to count - 1 to threadCount threads, the caller's among
// them, each taking the next file in turn until all are taken or one fails.
// Each thread calls makeWorker() once and then the worker it returns with the
// index of each file it takes; a worker answers false for a failure. The
// worker is made on its own thread, so what it allocates is that thread's.
// False when a worker failed.
template <class MakeWorker>
bool forEachFileOnThreads(size_t count, unsigned threadCount, MakeWorker makeWorker) {
  // next hands out indices without a lock; failed lets the other threads stop before their next
  // file once one fails.
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    auto worker = makeWorker();
    // Each thread draws a new index only after its file is done; failed is checked only between
    // files, so a file already begun runs to its end.
    for (size_t i = next++; i < count && !failed; i = next++) {
      if (!worker(i)) failed = true;
    }
  };
  std::vector<std::thread> threads;
  // threadCount - 1 new threads, since the caller runs the same work; a count of 0 or 1 works on
  // the calling thread alone.
  for (unsigned t = 1; t < threadCount; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return !failed;
}

}  // namespace

bool writeWhole(const fs::path& path, const uint8_t* data, size_t size) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (size != 0 && std::fwrite(data, 1, size, file.get()) != size) return false;
  return std::fclose(file.release()) == 0;
}

ScratchSpace::ScratchSpace() {
  std::random_device device;
  const fs::path base = fs::temp_directory_path();
  // Up to 100 random names are tried; create_directory is false when the name is taken, so an
  // existing directory is never used.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("corekit_bench-" + std::to_string(device()));
    std::error_code error;
    if (fs::create_directory(candidate, error)) {
      mRoot = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory in " + base.string());
}

ScratchSpace::~ScratchSpace() {
  removeAll(mRoot);
}

std::vector<uint8_t> randomBytes(uint64_t size, uint64_t seed) {
  std::vector<uint8_t> bytes(size);
  uint64_t state = seed;
  // Each value of splitMix64 gives eight bytes, lowest first; when size is not a multiple of 8,
  // only the first bytes of the last value are used.
  for (uint64_t i = 0; i < size; i += 8) {
    uint64_t value = splitMix64(state);
    for (uint64_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = uint8_t(value >> (8 * j));
  }
  return bytes;
}

bool writeTree(Tree& tree, const fs::path& root, uint32_t fileCount, uint64_t fileSize,
               uint32_t folderCount) {
  tree.root = root;
  tree.fileSize = fileSize;
  tree.names.clear();
  std::error_code error;
  for (uint32_t i = 0; i < fileCount; ++i) {
    // Files go to the folders in turn: with 3 folders, file 4 lands in folder-1.
    std::string folder = "folder-" + std::to_string(i % folderCount);
    std::string name = folder + "/file-" + std::to_string(i) + ".bin";
    fs::create_directories(root / folder, error);
    // A different seed per file, so no two files are the same bytes.
    std::vector<uint8_t> bytes = randomBytes(fileSize, 0x5eed0000ull + i);
    if (error || !writeWhole(root / name, bytes.data(), bytes.size())) return false;
    tree.names.push_back(name);
  }
  return true;
}

bool copyTree(const Tree& tree, const fs::path& destination, unsigned threadCount) {
  std::set<fs::path> folders;
  for (const std::string& name : tree.names) folders.insert((destination / name).parent_path());
  if (!createFolders(folders)) return false;
  return forEachFileOnThreads(tree.names.size(), threadCount, [&] {
    // The outer lambda runs on each thread, so each thread gets its own copy buffer.
    return [&, buffer = std::vector<uint8_t>(kCopyBufferSize)](size_t i) mutable {
      const std::string& name = tree.names[i];
      return copyFile(tree.root / name, destination / name, buffer);
    };
  });
}

bool readStoredShape(const Tree& tree, const fs::path& packedRoot, StoredShape& shape) {
  shape.resources.clear();
  std::error_code error;
  for (const std::string& name : tree.names) {
    // operator[] makes the entry, so every source name is in the map even before its files are
    // found.
    std::vector<StoredFile>& files = shape.resources[name];
    const fs::path stored = packedRoot / name;
    // A directory of that name gives the files in it, and a regular file of that name is itself
    // the stored file; when the name is neither, the list stays empty and the whole read fails.
    if (fs::is_directory(stored, error)) {
      listFiles(packedRoot, stored, files);
    } else if (fs::is_regular_file(stored, error)) {
      files.push_back({name, fs::file_size(stored, error)});
    }
    if (files.empty()) return false;
  }
  shape.others.clear();
  listFiles(packedRoot, packedRoot, shape.others);
  return true;
}

bool writeStoredShape(const Tree& tree, const StoredShape& shape, const fs::path& destination,
                      unsigned threadCount) {
  std::error_code error;
  // The walk, as the packer's: the files with what they are stored as.
  std::vector<std::pair<std::string, const std::vector<StoredFile>*>> walk;
  for (fs::recursive_directory_iterator it(tree.root, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const std::string name = it->path().lexically_relative(tree.root).string();
    auto found = shape.resources.find(name);
    // Every source file must have an entry in shape, and the counts must match below, so the shape
    // describes exactly this tree.
    if (found == shape.resources.end()) return false;
    walk.emplace_back(name, &found->second);
  }
  if (error || walk.size() != shape.resources.size()) return false;
  std::set<fs::path> folders;
  for (const auto& file : walk) folders.insert((destination / file.first).parent_path());
  if (!createFolders(folders)) return false;
  // One buffer of the largest stored size serves every write, so no stored file is written past
  // its end.
  uint64_t largest = 0;
  for (const auto& resource : shape.resources) {
    for (const StoredFile& file : resource.second) largest = std::max(largest, file.size);
  }
  for (const StoredFile& file : shape.others) largest = std::max(largest, file.size);

  const bool written = forEachFileOnThreads(walk.size(), threadCount, [&] {
    // What is written: the source's bytes, then whatever the block before left.
    return [&, source = std::vector<uint8_t>(tree.fileSize + 1),
            stored = std::vector<uint8_t>(largest)](size_t i) mutable {
      const std::string& name = walk[i].first;
      const std::vector<StoredFile>& files = *walk[i].second;
      uint64_t size = 0;
      if (!readWholeFile(tree.root / name, source, size)) return false;
      std::copy_n(source.begin(), std::min<uint64_t>(size, stored.size()), stored.begin());
      const fs::path resource = destination / name;
      // When the first stored file has another name than the source, the resource is a directory,
      // made here; one already there is accepted.
      if (files.front().name != name && ::mkdir(resource.c_str(), 0777) != 0 && errno != EEXIST) {
        return false;
      }
      bool ok = true;
      for (const StoredFile& file : files) {
        // ok is on the right, so the remaining files are still written after one fails.
        ok = writeNewFile(destination / file.name, stored.data(), file.size) && ok;
      }
      return ok;
    };
  });
  if (!written) return false;
  std::vector<uint8_t> other(largest);
  for (const StoredFile& file : shape.others) {
    if (!writeNewFile(destination / file.name, other.data(), file.size)) return false;
  }
  return true;
}

uint64_t readFilesInto(const fs::path& root, const std::string& skipName,
                       std::vector<uint8_t>& buffer) {
  uint64_t total = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file(error) || it->path().filename() == skipName) continue;
    const uint64_t size = it->file_size(error);
    if (error) return 0;
    // The buffer only grows, so bytes beyond total may be left from an earlier call; only the
    // returned count tells what was read.
    if (buffer.size() < total + size) buffer.resize(total + size);
    FilePtr file(std::fopen(it->path().c_str(), "rb"));
    if (!file || std::fread(buffer.data() + total, 1, size, file.get()) != size) return 0;
    total += size;
  }
  return error ? 0 : total;
}

void removeAll(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
}

}  // namespace corekit_bench
