// A writer that creates (or empties) a file and writes it.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_template.h"
#include "framework/stream_template.h"

namespace ORNEL {

// Writes one file through the platform file operations; the handle is closed
// (not flushed beforehand) when the writer is destroyed, so a caller that
// needs to know the bytes reached the file calls flush() and checks it.
// One thread at a time.
class FileStreamWriter : public TFileStream<TStreamWriter<TStream<TObject<IStreamWriter>>>> {
 public:
  FileStreamWriter() = default;

  // Creates the file with its missing parent directories; an existing file
  // is emptied. False when it cannot be created.
  bool init(const std::string& path);
  // The same, but an existing file is kept and every write goes to its end.
  bool initAppending(const std::string& path);

  // A file writer has no block to show.
  uint8_t* getBuffer() override { return nullptr; }
  bool flush() override;
  uint32_t removeBuffer(uint32_t unused, uint32_t count) override { return 0; }
  // Moves to the end of the file; nothing is cut off.
  bool setCurOffsetAsEndPos() override;
  uint32_t writeBuffer(const void* data, uint32_t n) override;
};

}  // namespace ORNEL
