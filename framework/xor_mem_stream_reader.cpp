/*
 * Wraps one MemStreamReader. Each position and size query is forwarded unchanged. The two
 * peekBuffer overloads and readBuffer first let the wrapped reader copy masked bytes into dst,
 * then unmask in place only as many bytes as it reports delivering. getBuffer and readString
 * return the stored bytes as they are.
 */
#include "framework/xor_mem_stream_reader.h"

#include <algorithm>

#include "framework/mem_stream_reader.h"

namespace ORNEL {

XORMemStreamReader::XORMemStreamReader(uint32_t key, uint8_t* data, uint32_t size, bool owns)
    : mKey(key), mStream(PassRefPtr<IStreamReader>(new MemStreamReader(data, size, owns))) {}

XORMemStreamReader::XORMemStreamReader(uint32_t key, uint8_t* data, uint32_t size,
                                       MemBlockFree freeBlock, size_t blockSize)
    : mKey(key),
      mStream(PassRefPtr<IStreamReader>(new MemStreamReader(data, size, freeBlock, blockSize))) {}

uint8_t* XORMemStreamReader::getBuffer() {
  return mStream->getBuffer();
}
uint32_t XORMemStreamReader::getOffset() {
  return mStream->getOffset();
}
uint32_t XORMemStreamReader::seek(long offset, SeekFlag origin) {
  return mStream->seek(offset, origin);
}
uint32_t XORMemStreamReader::getSize() {
  return mStream->getSize();
}
uint32_t XORMemStreamReader::getRemainBytes() {
  return mStream->getRemainBytes();
}
bool XORMemStreamReader::reachEnd() {
  return mStream->reachEnd();
}

uint32_t XORMemStreamReader::peekBuffer(void* dst, uint32_t n) {
  return unmaskDelivered(dst, n, mStream->peekBuffer(dst, n));
}

uint32_t XORMemStreamReader::peekBuffer(void* dst, uint32_t n, uint32_t offset) {
  return unmaskDelivered(dst, n, mStream->peekBuffer(dst, n, offset));
}

uint32_t XORMemStreamReader::readBuffer(void* dst, uint32_t n) {
  return unmaskDelivered(dst, n, mStream->readBuffer(dst, n));
}

uint32_t XORMemStreamReader::readString(std::string& out) {
  return mStream->readString(out);
}

void XORMemStreamReader::processBuffer(void* data, uint32_t n) {
  // Only the key's low byte counts: keys 0x1234 and 0x0034 both XOR every byte with 0x34, so
  // applying the same call twice gives the bytes back.
  uint8_t mask = static_cast<uint8_t>(mKey & 0xFF);
  uint8_t* bytes = static_cast<uint8_t*>(data);
  for (uint32_t i = 0; i < n; ++i) bytes[i] ^= mask;
}

// A read that returns kStreamError leaves dst untouched. A read that delivers 3 of 8 requested
// bytes unmasks only dst[0..2]. Taking min(n, result) keeps a result above n from reaching past
// dst.
uint32_t XORMemStreamReader::unmaskDelivered(void* dst, uint32_t n, uint32_t result) {
  // Only the delivered bytes hold data; the rest of dst is left alone.
  if (dst != nullptr && result != kStreamError) processBuffer(dst, std::min(n, result));
  return result;
}

}  // namespace ORNEL
