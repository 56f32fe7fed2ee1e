#include "framework/file_stream_reader.h"

#include <new>

#include "framework/entry_points.h"

namespace ORNEL {

bool FileStreamReader::init(const std::string& path) {
  mPath = path;
  mFile = Platform::openFile(path.c_str());
  if (mFile == nullptr) {
    // A file that is there and does not open is told here, where the reason
    // is known; a missing file is its caller's to tell (some look for files
    // that need not be there).
    if (Platform::isFile(path.c_str())) logger()->outputString(Error, "Open '{0}' failed", path);
    return false;
  }
  // Sizes and positions are 32-bit: a larger file would be read truncated.
  mSize = Platform::getFileSize(mFile);
  if (mSize == Platform::kFileError) {
    logger()->outputString(Error, "Measure '{0}' failed", path);
    Platform::closeFile(mFile);
    mFile = nullptr;
    return false;
  }
  return true;
}

uint8_t* FileStreamReader::getBuffer() {
  if (mBuffer) return mBuffer.get();
  uint32_t size = getSize();
  if (size == Platform::kFileError) {
    logger()->outputString(Error, "Measure '{0}' failed", mPath);
    return nullptr;
  }
  if (size == 0) {
    mBuffer.reset(new uint8_t[1]());
    return mBuffer.get();
  }
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
  if (!copy) {
    logger()->outputString(Error, "Read '{0}' failed: no memory for {1} bytes", mPath, size);
    return nullptr;
  }
  // A short read (the file shrank, or an I/O error) must not hand out bytes
  // that were never read; nothing is kept, so a later call tries again.
  uint32_t got = peekBuffer(copy.get(), size, 0);
  if (got != size) {
    logger()->outputString(Error, "Read '{0}' failed", mPath);
    return nullptr;
  }
  mBuffer = std::move(copy);
  return mBuffer.get();
}

uint32_t FileStreamReader::readBuffer(void* dst, uint32_t n) {
  if (dst == nullptr || n == 0) return 0;
  return Platform::readFile(mFile, dst, n);
}

}  // namespace ORNEL
