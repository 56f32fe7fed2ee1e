/*
 * Injects file faults by replacing the entries of the platform's file operation table with
 * wrappers that check a shared list of fault records before they call the system's own bodies. The
 * first InjectedFileFault to be made installs the wrappers, and the last one to go resets the
 * table and forgets the open paths. Opens record each handle's path, so reads, seeks, writes and
 * flushes are matched by the path their file was opened with, while opens, renames, directory
 * moves and whole-file writes are matched by the paths they are given. Records and paths share one
 * mutex.
 */
#include "support/file_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "framework/platform/file_hooks.h"
#include "framework/platform/file_operations.h"
#include "framework/platform/files.h"

namespace corekit_test {

// Owned by its InjectedFileFault. The shared list holds only a raw pointer to it, which the
// destructor removes before the record is freed. hits is changed and read only under the faults
// lock.
struct InjectedFileFault::Record {
  FileOperation operation;
  PathMatch match;
  FileFault fault;
  uint32_t cutAt;
  int hits = 0;
};

namespace {

using ORNEL::Platform::fileOperations;
using ORNEL::Platform::kFileError;
using ORNEL::Platform::onCloseFile;
using ORNEL::Platform::onFlushFile;
using ORNEL::Platform::onMoveDirectory;
using ORNEL::Platform::onOpenFile;
using ORNEL::Platform::onReadFile;
using ORNEL::Platform::onRenameFile;
using ORNEL::Platform::onSeekFile;
using ORNEL::Platform::onWriteFile;
using ORNEL::Platform::onWriteWholeFile;

// The faults in place, and the path of every file opened through the table
// since the first of them was made. Everything is read and changed under the
// lock; the system's bodies are called outside it.
struct Faults {
  std::mutex lock;
  std::vector<InjectedFileFault::Record*> records;
  std::map<void*, std::string> openPaths;
};

Faults& faults() {
  static Faults* const instance = new Faults;  // outlives every thread's last call
  return *instance;
}

// Splits on either separator, so Windows and Linux paths both work: "dir\\a.txt" gives "a.txt",
// and a path with no separator comes back whole.
std::string lastPart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// What a call meets: a copy, since the record may go once the lock is let go.
struct Hit {
  FileFault fault;
  uint32_t cutAt;
};

// The fault of the first record in place for operation on one of paths, and
// the hit counted; none when no record takes them. Called under the lock.
std::optional<Hit> faultFor(FileOperation operation, std::initializer_list<const char*> paths) {
  // Records are tried in the order they were made, and each record tries every path. So the
  // earliest matching record wins, whichever of the paths it matches, and null paths never match.
  for (InjectedFileFault::Record* record : faults().records) {
    if (record->operation != operation) continue;
    for (const char* path : paths) {
      if (path == nullptr || !record->match(path)) continue;
      // Only the winning record is counted, and only once per call, even when it would match both
      // a rename's source and its destination.
      ++record->hits;
      return Hit{record->fault, record->cutAt};
    }
  }
  return std::nullopt;
}

std::optional<Hit> faultForPath(FileOperation operation, std::initializer_list<const char*> paths) {
  std::lock_guard<std::mutex> guard(faults().lock);
  return faultFor(operation, paths);
}

// The fault for an operation on file, by the path it was opened with.
std::optional<Hit> faultForFile(FileOperation operation, void* file) {
  std::lock_guard<std::mutex> guard(faults().lock);
  const auto found = faults().openPaths.find(file);
  // A handle opened before the first fault was made, or opened with a null path, has no entry, so
  // it never meets a fault.
  if (found == faults().openPaths.end()) return std::nullopt;
  return faultFor(operation, {found->second.c_str()});
}

void* openNoted(const char* path, const char* mode) {
  // A faulted open never reaches the system, so no handle is made or recorded.
  if (faultForPath(FileOperation::Open, {path})) return nullptr;
  void* file = onOpenFile(path, mode);
  if (file != nullptr && path != nullptr) {
    std::lock_guard<std::mutex> guard(faults().lock);
    faults().openPaths[file] = path;
  }
  return file;
}

void closeNoted(void* file) {
  {
    // Forgotten first: once closed, the handle may come back for another
    // file at once.
    std::lock_guard<std::mutex> guard(faults().lock);
    faults().openPaths.erase(file);
  }
  onCloseFile(file);
}

uint32_t seekFaulty(void* file, long offset, ORNEL::SeekFlag origin) {
  if (faultForFile(FileOperation::Seek, file)) return kFileError;
  return onSeekFile(file, offset, origin);
}

uint32_t readFaulty(void* file, void* buffer, uint32_t size) {
  const std::optional<Hit> hit = faultForFile(FileOperation::Read, file);
  if (!hit) return onReadFile(file, buffer, size);
  if (hit->fault != FileFault::CutShort) return kFileError;
  // The position comes from the system's seek, not from a counter. With cutAt 100, a 40-byte read
  // at position 90 gets 10 bytes, and any read at 100 or beyond asks for 0. A failed position
  // query makes the read fail.
  const uint32_t position = onSeekFile(file, 0, ORNEL::Current);
  if (position == kFileError) return kFileError;
  const uint32_t left = position < hit->cutAt ? hit->cutAt - position : 0;
  return onReadFile(file, buffer, std::min(size, left));
}

uint32_t writeFaulty(void* file, const void* data, uint32_t size) {
  const std::optional<Hit> hit = faultForFile(FileOperation::Write, file);
  if (!hit) return onWriteFile(file, data, size);
  // A 7-byte write asks the system for 3 and returns whatever count the system gives.
  if (hit->fault == FileFault::CutShort) return onWriteFile(file, data, size / 2);
  return kFileError;
}

bool flushFaulty(void* file) {
  // A faulted flush never calls the system's flush.
  return !faultForFile(FileOperation::Flush, file) && onFlushFile(file);
}

uint32_t writeWholeFileFaulty(const char* path, const void* data, uint32_t size) {
  const std::optional<Hit> hit = faultForPath(FileOperation::WholeFileWrite, {path});
  if (!hit) return onWriteWholeFile(path, data, size);
  switch (hit->fault) {
    case FileFault::CutShort:
      return onWriteWholeFile(path, data, size / 2);
    case FileFault::FailsAtClose: {
      // The file is written in full, then a complete write is reported as 0. A short write by the
      // system passes its own count through.
      const uint32_t written = onWriteWholeFile(path, data, size);
      return written == size ? 0 : written;
    }
    default:
      return kFileError;
  }
}

bool renameFaulty(const char* from, const char* to) {
  // Either path matching fails the rename, and the system's rename is then never called.
  return !faultForPath(FileOperation::Rename, {to, from}) && onRenameFile(from, to);
}

bool moveDirectoryFaulty(const char* from, const char* to) {
  return !faultForPath(FileOperation::MoveDirectory, {to, from}) && onMoveDirectory(from, to);
}

// Used only to check the constructor's arguments: CutShort suits a read, a write or a whole-file
// write, FailsAtClose only a whole-file write, and Fails suits every operation.
bool applies(FileOperation operation, FileFault fault) {
  switch (fault) {
    case FileFault::CutShort:
      return operation == FileOperation::Read || operation == FileOperation::Write ||
             operation == FileOperation::WholeFileWrite;
    case FileFault::FailsAtClose:
      return operation == FileOperation::WholeFileWrite;
    default:
      return true;
  }
}

}  // namespace

// fileNamed("manifest.json") takes "x/manifest.json" and "manifest.json.tmp", but not
// "manifest.jsonx" or "manifest.js".
PathMatch fileNamed(const std::string& name) {
  return [name](const std::string& path) {
    const std::string last = lastPart(path);
    return last.compare(0, name.size(), name) == 0 &&
           (last.size() == name.size() || last[name.size()] == '.');
  };
}

// Exactly 32 characters, each a digit or a to f. Upper-case hex digits do not match.
PathMatch blockFiles() {
  return [](const std::string& path) {
    const std::string last = lastPart(path);
    return last.size() == 32 && std::all_of(last.begin(), last.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
  };
}

// The record joins the list even when the check fails, since EXPECT_TRUE does not stop the test.
InjectedFileFault::InjectedFileFault(FileOperation operation, PathMatch match, FileFault fault,
                                     uint32_t cutAt)
    : mRecord(new Record{operation, std::move(match), fault, cutAt}) {
  EXPECT_TRUE(applies(operation, fault)) << "a fault that this operation cannot have";
  std::lock_guard<std::mutex> guard(faults().lock);
  faults().records.push_back(mRecord.get());
  // Later faults reuse the wrappers already installed, so the table is written only once, while it
  // still holds the system's bodies.
  if (faults().records.size() > 1) return;
  ORNEL::Platform::FileOperations& table = fileOperations();
  table.open.store(&openNoted);
  table.close.store(&closeNoted);
  table.seek.store(&seekFaulty);
  table.read.store(&readFaulty);
  table.write.store(&writeFaulty);
  table.flush.store(&flushFaulty);
  table.writeWholeFile.store(&writeWholeFileFaulty);
  table.rename.store(&renameFaulty);
  table.moveDirectory.store(&moveDirectoryFaulty);
}

// Removes only its own record. When the list empties, the table is reset and the handle paths are
// dropped, so a later fault cannot match a stale handle.
InjectedFileFault::~InjectedFileFault() {
  std::lock_guard<std::mutex> guard(faults().lock);
  std::vector<Record*>& records = faults().records;
  records.erase(std::find(records.begin(), records.end(), mRecord.get()));
  if (!records.empty()) return;
  ORNEL::Platform::resetFileOperations();
  faults().openPaths.clear();
}

// Taken under the lock, because the wrappers may count hits on other threads.
int InjectedFileFault::hits() const {
  std::lock_guard<std::mutex> guard(faults().lock);
  return mRecord->hits;
}

}  // namespace corekit_test
