// Per-system file primitives, called only by the file front-ends (files.h),
// those that the table of file_operations.h holds through it. On Linux, wide
// paths and modes are converted to the narrow encoding first; Windows takes
// them as they are.
#pragma once

#include <cstdint>

#include "framework/platform/seek_flag.h"

namespace ORNEL {
namespace Platform {

// True when the path names an existing file system object (a directory too).
bool onIsFile(const char* path);
bool onIsFile(const wchar_t* path);
void* onOpenFile(const char* path, const char* mode);
void* onOpenFile(const wchar_t* path, const wchar_t* mode);
void onCloseFile(void* file);
// Origin Current and End as named; every other value seeks from the start.
uint32_t onSeekFile(void* file, long offset, SeekFlag origin);
uint32_t onReadFile(void* file, void* buffer, uint32_t size);
uint32_t onWriteFile(void* file, const void* data, uint32_t size);
bool onFlushFile(void* file);
// Creates (or empties) the file, writes size bytes and closes it, without
// making directories. The bytes known to have reached the file: size when
// every write and the close went through, fewer when one failed, 0xFFFFFFFF
// when the file could not be created.
uint32_t onWriteWholeFile(const char* path, const void* data, uint32_t size);
// Moves the file from onto to, replacing a file already at to in one step.
bool onRenameFile(const char* from, const char* to);
// Moves the directory from, with everything below it, to to, on the same
// file system, where nothing stands: false, with nothing moved, when
// something does.
bool onMoveDirectory(const char* from, const char* to);

}  // namespace Platform
}  // namespace ORNEL
