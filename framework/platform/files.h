// File front-ends over the per-system file hooks, and file creation with the
// missing parent directories. A file handle is opaque; null means no file.
#pragma once

#include <cstdint>

#include "framework/seek_flag.h"

namespace ORNEL {
namespace Platform {

constexpr uint32_t kFileError = 0xFFFFFFFF;

bool isFile(const char* path);
// An existing file, opened for reading and writing ("r+b").
void* openFile(const char* path);
void* openFile(const wchar_t* path);
void closeFile(void* file);
// The new position from the beginning, or kFileError.
uint32_t seekFilePointer(void* file, long offset, SeekFlag origin);
// The file's length; the position is left where it was.
uint32_t getFileSize(void* file);
// Bytes read or written, or kFileError.
uint32_t readFile(void* file, void* buffer, uint32_t size);
uint32_t writeFile(void* file, const void* data, uint32_t size);
bool flushFile(void* file);
// Creates the missing parent directories, then creates or truncates the file
// for reading and writing ("w+b").
void* createFile(const char* path);

}  // namespace Platform
}  // namespace ORNEL
