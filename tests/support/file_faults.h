// Failures of the library's file operations, injected where a test wants to
// see one handled: an open, a read, a seek, a write, a flush, a whole-file
// write or a rename of the files whose path matches, or a move of the
// directories whose path matches, fails or is cut short, on Linux and Windows
// alike. They take the place of the system's bodies in the table beneath the
// file front-ends (framework/platform/file_operations.h); every other path
// still reaches the system.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corekit_test {

enum class FileOperation { Open, Read, Seek, Write, Flush, WholeFileWrite, Rename, MoveDirectory };

enum class FileFault {
  // Nothing is done and the operation reports failure: an open gives no
  // file, as for a file the process may not open; a read, a seek or a
  // write gives kFileError (nothing read, the position kept), a whole-file
  // write kFileError (the file was not made), a flush, a rename or a
  // directory move false.
  Fails,
  // Write and whole-file write: the first half of the bytes (rounded down)
  // is written, and the count says so.
  // Read: the file reads as if it ended at the fault's cutAt bytes, as a
  // file cut short after it was measured does: a read gets only the bytes
  // before that place, and a read from there on none.
  CutShort,
  // Whole-file write: every byte is written, but the file's close fails, so
  // the count is 0, as the system's bodies report a close that lost bytes.
  FailsAtClose,
};

// Which paths a fault is for.
using PathMatch = std::function<bool(const std::string& path)>;

// A path whose last part is name, or name followed by "." and more: a file
// made beside it under its name, like "manifest.json.tmp".
PathMatch fileNamed(const std::string& name);
// A block file: a last part of 32 lower-case hexadecimal digits.
PathMatch blockFiles();

// While it lives, operation fails as fault says for every path that match
// takes. An open matches by its path; a rename or a directory move by its
// destination or its source; a read, a seek, a write or a flush by the path
// its file was opened with, so only files opened while the fault is in place
// can meet it. cutAt is read only by a read cut short.
//
// Make it before starting the work that is to meet it and let it go after
// that work has ended: the operations are replaced while the fault lives,
// which must not overlap other work of the process on files. Several faults
// may live at once; the first that matches a call applies.
class InjectedFileFault {
 public:
  InjectedFileFault(FileOperation operation, PathMatch match, FileFault fault = FileFault::Fails,
                    uint32_t cutAt = 0);
  InjectedFileFault(const InjectedFileFault&) = delete;
  InjectedFileFault& operator=(const InjectedFileFault&) = delete;
  ~InjectedFileFault();

  // The calls it has failed so far.
  int hits() const;

  struct Record;

 private:
  std::unique_ptr<Record> mRecord;
};

}  // namespace corekit_test
