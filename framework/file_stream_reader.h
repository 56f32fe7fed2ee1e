// A reader over a file opened read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/object_template.h"
#include "framework/stream_template.h"

namespace ORNEL {

// Reads one file through the platform file operations; the handle is closed
// when the reader is destroyed. Its size is the one the file had when it was
// opened, measured once. getBuffer() reads the whole file once and keeps the
// copy for the reader's life. One thread at a time.
class FileStreamReader : public TFileStream<TStreamReader<TStream<TObject<IStreamReader>>>> {
 public:
  FileStreamReader() = default;

  // Opens an existing file for reading. False when it does not open or is too
  // large to be measured in 32 bits (4 GiB or more), with an "Error" line
  // ("Open '...' failed", "Measure '...' failed") unless the file is missing:
  // a caller that gets no reader for a file that is there has nothing to add.
  bool init(const std::string& path);

  // The whole file's bytes (one byte 0 for an empty file), read on the first
  // call without moving the position; null when the file could not be read
  // in full.
  uint8_t* getBuffer() override;
  uint32_t readBuffer(void* dst, uint32_t n) override;
  uint32_t getSize() override { return mSize; }

 private:
  std::unique_ptr<uint8_t[]> mBuffer;
  uint32_t mSize = 0;
};

}  // namespace ORNEL
