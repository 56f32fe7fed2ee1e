/*
 * Thin wrappers over the platform file calls: init and initAppending record mPath and open mFile,
 * which is null on failure, and the write, flush and end-seek methods act on that handle.
 */
#include "framework/file_stream_writer.h"

namespace ORNEL {

bool FileStreamWriter::init(const std::string& path) {
  mPath = path;
  mFile = Platform::createFile(path.c_str());
  return mFile != nullptr;
}

bool FileStreamWriter::initAppending(const std::string& path) {
  mPath = path;
  mFile = Platform::appendFile(path.c_str());
  return mFile != nullptr;
}

bool FileStreamWriter::flush() {
  return Platform::flushFile(mFile);
}

bool FileStreamWriter::setCurOffsetAsEndPos() {
  return seek(0, End) != Platform::kFileError;
}

uint32_t FileStreamWriter::writeBuffer(const void* data, uint32_t n) {
  if (data == nullptr || n == 0) return 0;
  return Platform::writeFile(mFile, data, n);
}

}  // namespace ORNEL
