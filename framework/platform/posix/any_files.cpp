/*
 * Implements the portable tier's file calls over C stdio, where the opaque file handle is the
 * FILE* that fopen returns. Seek, read and write report failure, a null handle included, as the
 * all-ones 32-bit value, open gives null, and flush gives false.
 */
#include <cstdio>

#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace anyPlatform {

namespace {

// The failure value of seekFile, readFile and writeFile, which is why no position at or above it
// can be reported.
constexpr uint32_t kError = 0xFFFFFFFF;

FILE* stream(void* file) {
  return static_cast<FILE*>(file);
}

int seekOrigin(SeekFlag origin) {
  switch (origin) {
    case SeekFlag::Current:
      return SEEK_CUR;
    case SeekFlag::End:
      return SEEK_END;
    default:
      return SEEK_SET;
  }
}

}  // namespace

void* openFile(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  return std::fopen(path, mode);
}

void closeFile(void* file) {
  if (file) std::fclose(stream(file));
}

uint32_t seekFile(void* file, long offset, SeekFlag origin) {
  if (!file) return kError;
  // The position before the move is kept so that a refused result can put the file back there.
  long before = std::ftell(stream(file));
  if (before < 0) return kError;
  if (std::fseek(stream(file), offset, seekOrigin(origin)) != 0) return kError;
  long after = std::ftell(stream(file));
  // A position that 32 bits cannot tell apart from the failure value, or that
  // they would cut short, is refused and the file stays where it was.
  if (after < 0 || static_cast<unsigned long>(after) >= kError) {
    std::fseek(stream(file), before, SEEK_SET);
    return kError;
  }
  return static_cast<uint32_t>(after);
}

uint32_t readFile(void* file, void* buffer, uint32_t size) {
  if (!file) return kError;
  // A short count with no error, as at the end of the file, is returned as it stands; only the
  // stream's error indicator turns the result into kError.
  size_t count = std::fread(buffer, 1, size, stream(file));
  if (std::ferror(stream(file))) return kError;
  return static_cast<uint32_t>(count);
}

uint32_t writeFile(void* file, const void* data, uint32_t size) {
  if (!file) return kError;
  size_t count = std::fwrite(data, 1, size, stream(file));
  if (std::ferror(stream(file))) return kError;
  return static_cast<uint32_t>(count);
}

bool flushFile(void* file) {
  return file && std::fflush(stream(file)) == 0;
}

}  // namespace anyPlatform
}  // namespace ORNEL
