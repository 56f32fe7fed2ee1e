#include "archives/plain_copy_writer.h"

#include <utility>

namespace ORNEL {

PlainCopyWriter::PlainCopyWriter(PassRefPtr<IStreamWriter> file, std::function<void()> onFailed)
    : mFile(file), mOnFailed(std::move(onFailed)) {}

PlainCopyWriter::~PlainCopyWriter() {
  // The file writer keeps bytes in memory until flushed: only this flush
  // tells that the last of them reached the file.
  if (!mFailed && !mFile->flush()) mFailed = true;
  mFile = nullptr;  // closes the file
  if (mFailed && mOnFailed) mOnFailed();
}

bool PlainCopyWriter::flush() {
  const bool flushed = mFile->flush();
  if (!flushed) mFailed = true;
  return flushed;
}

uint32_t PlainCopyWriter::writeBuffer(const void* data, uint32_t n) {
  const uint32_t written = mFile->writeBuffer(data, n);
  if (written != n) mFailed = true;
  return written;
}

uint32_t PlainCopyWriter::writeString(const std::string& s) {
  const uint32_t written = mFile->writeString(s);
  if (written != uint64_t{s.size()} + 4) mFailed = true;
  return written;
}

}  // namespace ORNEL
