// A memory reader whose block holds bytes masked with a one-byte key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"
#include "framework/stream_template.h"

namespace ORNEL {

// Decorates one memory reader: the buffer reads (readBuffer, peekBuffer)
// deliver the bytes unmasked with the low byte of the key; everything else,
// length-prefixed strings included, passes through unchanged. It holds one
// reference to the wrapped reader, which owns or borrows the block as its
// owns flag says. One thread at a time.
class XORMemStreamReader : public TObject<IStreamReader> {
 public:
  XORMemStreamReader(uint32_t key, uint8_t* data, uint32_t size, bool owns);
  // Over the first size bytes of a block of blockSize bytes that the wrapped
  // reader owns and frees with freeBlock.
  XORMemStreamReader(uint32_t key, uint8_t* data, uint32_t size, MemBlockFree freeBlock,
                     size_t blockSize);

  // The block as stored: masked bytes.
  uint8_t* getBuffer() override;
  uint32_t getOffset() override;
  uint32_t seek(long offset, SeekFlag origin) override;
  uint32_t getSize() override;
  uint32_t getRemainBytes() override;
  bool reachEnd() override;
  uint32_t peekBuffer(void* dst, uint32_t n) override;
  uint32_t peekBuffer(void* dst, uint32_t n, uint32_t offset) override;
  uint32_t readBuffer(void* dst, uint32_t n) override;
  // The string as stored, not unmasked.
  uint32_t readString(std::string& out) override;

  // Masks or unmasks n bytes in place (the same operation).
  void processBuffer(void* data, uint32_t n);

 private:
  // Unmasks the bytes a read delivered; returns the read's result.
  uint32_t unmaskDelivered(void* dst, uint32_t n, uint32_t result);

  uint32_t mKey;
  RefPtr<IStreamReader> mStream;
};

}  // namespace ORNEL
