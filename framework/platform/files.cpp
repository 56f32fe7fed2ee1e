#include "framework/platform/files.h"

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "framework/platform/directories.h"
#include "framework/platform/file_hooks.h"
#include "framework/platform/file_operations.h"
#include "framework/platform/paths.h"
#include "framework/platform/string_helpers.h"

namespace ORNEL {
namespace Platform {

namespace {

// The body in place for one entry of the file operations.
template <class Operation>
Operation body(std::atomic<Operation>& entry) {
  return entry.load(std::memory_order_acquire);
}

void* open(const char* path, const char* mode) {
  return body(fileOperations().open)(path, mode);
}

}  // namespace

bool isFile(const char* path) {
  return path && onIsFile(path);
}

// Every caller of openFile only reads, so the file is opened read-only: that
// way read-only files and trees on read-only media open as well.
void* openFile(const char* path) {
  return path ? open(path, "rb") : nullptr;
}

void* openFile(const wchar_t* path) {
  return path ? onOpenFile(path, L"rb") : nullptr;
}

void closeFile(void* file) {
  body(fileOperations().close)(file);
}

uint32_t seekFilePointer(void* file, long offset, SeekFlag origin) {
  return body(fileOperations().seek)(file, offset, origin);
}

namespace {

// Positions come back cut to 32 bits, so the end of a file of 4 GiB or more
// can read as a small number. Standing at that end, stepping back by two more
// than the number reported lands before the start (the seek fails and the
// position stays) unless the true end lies 4 GiB or more further on. Two, not
// one: the spot one before a 4 GiB boundary reads as the failure value.
// Requires: the file positioned at its end, which was reported as reportedEnd.
bool endLiesBeyond32Bits(void* file, uint32_t reportedEnd) {
  if (reportedEnd > static_cast<uint64_t>(LONG_MAX) - 2) return false;
  return seekFilePointer(file, -static_cast<long>(reportedEnd) - 2, Current) != kFileError;
}

}  // namespace

uint32_t getFileSize(void* file) {
  const uint32_t position = seekFilePointer(file, 0, Current);
  if (position == kFileError) return kFileError;
  uint32_t size = seekFilePointer(file, 0, End);
  if (size != kFileError && endLiesBeyond32Bits(file, size)) size = kFileError;
  seekFilePointer(file, static_cast<long>(position), Begin);
  return size;
}

uint32_t readFile(void* file, void* buffer, uint32_t size) {
  return body(fileOperations().read)(file, buffer, size);
}

uint32_t writeFile(void* file, const void* data, uint32_t size) {
  return body(fileOperations().write)(file, data, size);
}

bool flushFile(void* file) {
  return body(fileOperations().flush)(file);
}

namespace {

// The text before the last "\" or "/", whichever stands later; empty when
// there is neither.
std::string parentPart(const char* path) {
  const uint32_t backslash = searchStringR2L(path, "\\", false);
  const uint32_t slash = searchStringR2L(path, "/", false);
  uint32_t cut = kNotFound;
  if (backslash != kNotFound) cut = backslash;
  if (slash != kNotFound && (cut == kNotFound || slash > cut)) cut = slash;
  return cut == kNotFound ? std::string() : std::string(path, cut);
}

// Creates each level of parent that is missing, from the deepest existing
// one down ("a", "a/b", ...); stops at the first level that cannot be
// created. Levels made before a failure stay.
bool createParents(const std::string& parent) {
  if (parent.empty() || createDirectory(parent.c_str())) return true;
  // Up to the deepest level that exists or can be made...
  std::vector<std::string> missing{parent};
  for (;;) {
    const size_t slash = missing.back().find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    std::string level = missing.back().substr(0, slash);
    if (createDirectory(level.c_str())) break;
    missing.push_back(std::move(level));
  }
  // ...then down again.
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    if (!createDirectory(level->c_str())) return false;
  }
  return true;
}

}  // namespace

void* createFile(const char* path) {
  if (!path) return nullptr;
  // Most files go into directories that exist: the levels are made only
  // when the file does not open without them. A path without directory
  // levels ("out.bin", "/out.bin") is opened as it is: in the working
  // directory, or at the file system's root.
  if (void* file = open(path, "w+b")) return file;
  if (!createParents(parentPart(path))) return nullptr;
  return open(path, "w+b");
}

void* appendFile(const char* path) {
  if (!path) return nullptr;
  if (!createParents(parentPart(path))) return nullptr;
  return open(path, "ab");
}

uint32_t writeWholeFile(const char* path, const void* data, uint32_t size) {
  if (!path) return kFileError;
  const FileOperations::WriteWholeFile writeWhole = body(fileOperations().writeWholeFile);
  const uint32_t written = writeWhole(path, data, size);
  if (written != kFileError) return written;
  if (!createParents(parentPart(path))) return kFileError;
  return writeWhole(path, data, size);
}

bool renameFile(const char* from, const char* to) {
  return body(fileOperations().rename)(from, to);
}

bool moveDirectory(const char* from, const char* to) {
  return body(fileOperations().moveDirectory)(from, to);
}

}  // namespace Platform
}  // namespace ORNEL
