// A memory writer that stores bytes masked with a one-byte key.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// Decorates one memory writer: writeBuffer stores the bytes masked with the
// low byte of the key (the caller's data is left untouched); everything else,
// length-prefixed strings included, passes through unchanged, growth and
// ownership of the block included. It holds one reference to the wrapped
// writer. One thread at a time.
class XORMemStreamWriter : public TObject<IStreamWriter> {
 public:
  // Over the caller's block, as MemStreamWriter(data, size, owns).
  XORMemStreamWriter(uint32_t key, uint8_t* data, uint32_t size, bool owns);
  // Over a new block, as MemStreamWriter(size, owns).
  XORMemStreamWriter(uint32_t key, uint32_t size, bool owns);

  // The block as stored: masked bytes.
  uint8_t* getBuffer() override;
  uint32_t getOffset() override;
  uint32_t seek(long offset, SeekFlag origin) override;
  bool flush() override;
  uint32_t getSize() override;
  uint32_t removeBuffer(uint32_t unused, uint32_t count) override;
  bool setCurOffsetAsEndPos() override;
  uint32_t writeBuffer(const void* data, uint32_t n) override;
  // Stores the string as it is, not masked.
  uint32_t writeString(const std::string& s) override;

 private:
  uint32_t mKey;
  RefPtr<IStreamWriter> mStream;
};

}  // namespace ORNEL
