/*
 * Wraps a MemStreamWriter that it creates itself. Every call except writeBuffer is forwarded
 * unchanged, so offsets, growth and truncation act on the stored, masked bytes. writeBuffer hands
 * the wrapped writer a masked copy and returns that writer's result.
 */
#include "framework/xor_mem_stream_writer.h"

#include <memory>
#include <new>

#include "framework/entry_points.h"
#include "framework/mem_stream_writer.h"

namespace ORNEL {

XORMemStreamWriter::XORMemStreamWriter(uint32_t key, uint8_t* data, uint32_t size, bool owns)
    : mKey(key), mStream(PassRefPtr<IStreamWriter>(new MemStreamWriter(data, size, owns))) {}

XORMemStreamWriter::XORMemStreamWriter(uint32_t key, uint32_t size, bool owns)
    : mKey(key), mStream(PassRefPtr<IStreamWriter>(new MemStreamWriter(size, owns))) {}

uint8_t* XORMemStreamWriter::getBuffer() {
  return mStream->getBuffer();
}
uint32_t XORMemStreamWriter::getOffset() {
  return mStream->getOffset();
}
uint32_t XORMemStreamWriter::seek(long offset, SeekFlag origin) {
  return mStream->seek(offset, origin);
}
bool XORMemStreamWriter::flush() {
  return mStream->flush();
}
uint32_t XORMemStreamWriter::getSize() {
  return mStream->getSize();
}
uint32_t XORMemStreamWriter::removeBuffer(uint32_t unused, uint32_t count) {
  return mStream->removeBuffer(unused, count);
}
bool XORMemStreamWriter::setCurOffsetAsEndPos() {
  return mStream->setCurOffsetAsEndPos();
}

uint32_t XORMemStreamWriter::writeBuffer(const void* data, uint32_t n) {
  // Null data or a zero length writes nothing and returns 0, without calling the wrapped writer.
  if (data == nullptr || n == 0) return 0;
  // Masked in a copy so that the caller's bytes stay as they are.
  std::unique_ptr<uint8_t[]> masked(new (std::nothrow) uint8_t[n]);
  // If the copy cannot be allocated, the size is logged and the write is refused; nothing reaches
  // the block.
  if (!masked) {
    logger()->outputString(Error, "Memory stream cannot allocate {0} bytes", n);
    return 0;
  }
  const uint8_t* source = static_cast<const uint8_t*>(data);
  // Uses the reader's mask: with key 0x1234, byte 0x41 is stored as 0x41 ^ 0x34 = 0x75, and
  // reading with the same key gives 0x41 back.
  uint8_t mask = static_cast<uint8_t>(mKey & 0xFF);
  for (uint32_t i = 0; i < n; ++i) masked[i] = source[i] ^ mask;
  return mStream->writeBuffer(masked.get(), n);
}

uint32_t XORMemStreamWriter::writeString(const std::string& s) {
  return mStream->writeString(s);
}

}  // namespace ORNEL
