// The operations beneath the file front-ends (files.h) through which files
// are opened and closed by path, read, measured and moved in (seeks: a file's
// size is the position of its end), written, flushed and renamed, and
// directories are moved: one table of function pointers, set to this
// system's file hooks (file_hooks.h) from the start. Every file the
// framework, the archives and the packer read or write goes through it,
// block files, single files and "manifest.json" alike, on every system (the
// host utility library stands apart and calls the C library itself). Each
// front-end loads its entry and calls it, one indirect call.
//
// Only tests change an entry (tests/support/file_faults.h), to put a body in
// place that fails a read, a seek, a write, a flush, a rename or a directory
// move, or cuts a read or a write short, where they want to see the failure
// handled; opening and closing are in the table so that such a body can tell
// by its path which file a handle was opened for. The library never changes
// the table.
//
// Each entry is an atomic pointer, so any thread may call through the table
// at any time. A test replaces an entry before it starts the work that is to
// meet the fault, and puts the system's body back (resetFileOperations)
// after that work has ended, so that no other work meets it.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/platform/seek_flag.h"

namespace ORNEL {
namespace Platform {

struct FileOperations {
  using Open = void* (*)(const char* path, const char* mode);
  using Close = void (*)(void* file);
  using Seek = uint32_t (*)(void* file, long offset, SeekFlag origin);
  using Read = uint32_t (*)(void* file, void* buffer, uint32_t size);
  using Write = uint32_t (*)(void* file, const void* data, uint32_t size);
  using Flush = bool (*)(void* file);
  using WriteWholeFile = uint32_t (*)(const char* path, const void* data, uint32_t size);
  using Rename = bool (*)(const char* from, const char* to);
  using MoveDirectory = bool (*)(const char* from, const char* to);

  // Opening by a narrow path; a wide path goes to its hook directly.
  std::atomic<Open> open;
  std::atomic<Close> close;
  std::atomic<Seek> seek;
  std::atomic<Read> read;
  std::atomic<Write> write;
  std::atomic<Flush> flush;
  std::atomic<WriteWholeFile> writeWholeFile;
  std::atomic<Rename> rename;
  std::atomic<MoveDirectory> moveDirectory;
};

// The table the front-ends call through.
FileOperations& fileOperations();
// Puts this system's file hooks back into every entry.
void resetFileOperations();

}  // namespace Platform
}  // namespace ORNEL
