// The writer an encrypted archive hands out for a plain copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// Writes the copy's file through the file writer it wraps and watches every
// byte on its way: a write the file took short, or a flush that failed,
// marks the copy as failed. When the last reference goes, the file is flushed
// a last time and closed; a copy that failed is then handed to onFailed,
// which takes it out of the archive, so the tree never lists a cut-off file.
// Used by one thread at a time, like any writer.
class PlainCopyWriter : public TObject<IStreamWriter> {
 public:
  PlainCopyWriter(PassRefPtr<IStreamWriter> file, std::function<void()> onFailed);
  PlainCopyWriter(const PlainCopyWriter&) = delete;
  PlainCopyWriter& operator=(const PlainCopyWriter&) = delete;
  ~PlainCopyWriter() override;

  uint8_t* getBuffer() override { return mFile->getBuffer(); }
  uint32_t getOffset() override { return mFile->getOffset(); }
  uint32_t seek(long offset, SeekFlag origin) override { return mFile->seek(offset, origin); }
  bool flush() override;
  uint32_t getSize() override { return mFile->getSize(); }
  uint32_t removeBuffer(uint32_t unused, uint32_t count) override {
    return mFile->removeBuffer(unused, count);
  }
  bool setCurOffsetAsEndPos() override { return mFile->setCurOffsetAsEndPos(); }
  uint32_t writeBuffer(const void* data, uint32_t n) override;
  uint32_t writeString(const std::string& s) override;

 private:
  RefPtr<IStreamWriter> mFile;
  std::function<void()> mOnFailed;
  bool mFailed = false;
};

}  // namespace ORNEL
