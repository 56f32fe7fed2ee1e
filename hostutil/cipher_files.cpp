// Whole-file reads and writes of the host utility library, and file
// encryption with the word array. Every read and write count is checked; a
// write that fails leaves no file behind (a destination that is not a
// regular file, such as a device, is left alone) and reports 0.
#include <cstdio>
#include <cstring>
#include <memory>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/host_memory.h"
#include "hostutil/host_system.h"
#include "hostutil/word_cipher.h"

namespace {

using hostutil::HostBuffer;
using hostutil::removeRegularFile;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The whole file followed by a terminator byte; the file's size is the
// buffer's size less 1. Empty when the file cannot be opened, measured or
// read in full, is empty, or would not fit a block.
HostBuffer readWholeFile(const char* path, HostBuffer::Contents contents) {
  const File file(std::fopen(path, "rb"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return {};
  const long size = std::ftell(file.get());
  if (size <= 0 || size >= hostutil::kMaxBlockSize || std::fseek(file.get(), 0, SEEK_SET) != 0)
    return {};
  HostBuffer data = HostBuffer::zeroed(size + 1, contents);
  if (!data || std::fread(data.data(), 1, static_cast<size_t>(size), file.get()) !=
                   static_cast<size_t>(size))
    return {};
  return data;
}

int64_t fileSize(const HostBuffer& data) {
  return data.size() - 1;
}

}  // namespace

extern "C" {

int writeFileData(const char* path, const void* data, int length) {
  if (length < 0 || (!data && length > 0)) return 0;
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return 0;
  bool written = length == 0 || std::fwrite(data, 1, static_cast<size_t>(length), file) ==
                                    static_cast<size_t>(length);
  // Closing flushes the last bytes, so its failure is a failed write too.
  written = std::fclose(file) == 0 && written;
  if (!written) removeRegularFile(path);
  return written ? 1 : 0;
}

char* readFileData(const char* path) {
  return readWholeFile(path, HostBuffer::Contents::Plain).release();
}

int encryptFile(const char* dstPath, const char* srcPath) {
  const HostBuffer text = readWholeFile(srcPath, HostBuffer::Contents::Secret);
  if (!text) return 0;
  int64_t size = 0;
  const HostBuffer words(hostutil::encodeWords(text.data(), &size), size,
                         HostBuffer::Contents::Plain);
  if (!words) return 0;
  return writeFileData(dstPath, words.data(), static_cast<int>(size));
}

int decryptFile(const char* dstPath, const char* srcPath) {
  const HostBuffer words = readWholeFile(srcPath, HostBuffer::Contents::Plain);
  const HostBuffer text = hostutil::decodeWords(words.data(), fileSize(words));
  if (!text) return 0;
  return writeFileData(dstPath, text.data(), static_cast<int>(std::strlen(text.data())));
}

}  // extern "C"
