// File front-ends over the per-system file hooks, and file creation with the
// missing parent directories. A file handle is opaque; null means no file.
#pragma once

#include <cstdint>

#include "framework/platform/seek_flag.h"

namespace ORNEL {
namespace Platform {

constexpr uint32_t kFileError = 0xFFFFFFFF;

bool isFile(const char* path);
// An existing file, opened read-only ("rb"): every caller only reads, and
// read-only files and media open as well.
void* openFile(const char* path);
void* openFile(const wchar_t* path);
void closeFile(void* file);
// The new position from the beginning, or kFileError.
uint32_t seekFilePointer(void* file, long offset, SeekFlag origin);
// The file's length; the position is left where it was. kFileError for a
// null handle and for a file of 0xFFFFFFFF bytes or more, which cannot be
// measured in 32 bits (never a wrapped length).
uint32_t getFileSize(void* file);
// Bytes read or written, or kFileError.
uint32_t readFile(void* file, void* buffer, uint32_t size);
uint32_t writeFile(void* file, const void* data, uint32_t size);
bool flushFile(void* file);
// Creates or truncates the file for reading and writing ("w+b"), creating
// the missing parent directories ("/" separates levels) when it does not
// open without them. A path without directory levels ("out.bin",
// "/out.bin") is created where it points. Null when a level cannot be
// created (levels made before it stay) or the file cannot be opened.
void* createFile(const char* path);
// Like createFile, but an existing file is kept and written at its end ("ab").
void* appendFile(const char* path);
// Creates or truncates the file, with its missing parent directories as
// createFile makes them, writes size bytes and closes it: one open, the
// writes and one close. The bytes known to have reached the file: size only
// when all of them went through and the file closed cleanly; kFileError when
// the file could not be created.
uint32_t writeWholeFile(const char* path, const void* data, uint32_t size);
// Moves the file from onto to, replacing a file already at to in one step.
bool renameFile(const char* from, const char* to);
// Moves the directory from, with everything below it, to to, on the same
// file system, where nothing stands: one step however much it holds. False,
// with nothing moved, when something stands at to.
bool moveDirectory(const char* from, const char* to);

}  // namespace Platform
}  // namespace ORNEL
