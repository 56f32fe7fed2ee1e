#include "bench/bench_files.h"

#include <atomic>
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

constexpr size_t kCopyBufferSize = 1 << 20;

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

uint64_t splitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

bool writeWhole(const fs::path& path, const uint8_t* data, size_t size) {
  FilePtr file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  if (size != 0 && std::fwrite(data, 1, size, file.get()) != size) return false;
  return std::fclose(file.release()) == 0;
}

bool copyFile(const fs::path& from, const fs::path& to, std::vector<uint8_t>& buffer) {
  FilePtr in(std::fopen(from.c_str(), "rb"));
  FilePtr out(std::fopen(to.c_str(), "wb"));
  if (!in || !out) return false;
  for (;;) {
    size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (got != 0 && std::fwrite(buffer.data(), 1, got, out.get()) != got) return false;
    if (got < buffer.size()) break;
  }
  if (std::ferror(in.get())) return false;
  return std::fclose(out.release()) == 0;
}

}  // namespace

ScratchSpace::ScratchSpace() {
  std::random_device device;
  const fs::path base = fs::temp_directory_path();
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
  std::error_code error;
  for (const fs::path& folder : folders) {
    fs::create_directories(folder, error);
    if (error) return false;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    std::vector<uint8_t> buffer(kCopyBufferSize);
    for (size_t i = next++; i < tree.names.size() && !failed; i = next++) {
      const std::string& name = tree.names[i];
      if (!copyFile(tree.root / name, destination / name, buffer)) failed = true;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < threadCount; ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  return !failed;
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
