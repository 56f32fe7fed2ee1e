/*
 * Wipes plain bytes before the memory tracker frees them. freeWipedBlock, the WipedArray deleter
 * and the memory readers made by readerOverWipedArray all free through the same wipe, and
 * WipedBytes wipes its vector before it drops its storage.
 */
#include "archives/wiped_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/mem_stream_reader.h"
#include "framework/memory.h"
#include "framework/xor_mem_stream_reader.h"

namespace ORNEL {

void wipeBytes(uint8_t* bytes, size_t count) {
  if (bytes != nullptr && count != 0) OPENSSL_cleanse(bytes, count);
}

void freeWipedBlock(uint8_t* bytes, size_t size) {
  if (bytes == nullptr) return;
  wipeBytes(bytes, size);
  Memory::getInstance().release(bytes, __FILE__, __LINE__);
}

WipedArray makeWipedArray(size_t size) {
  // The tracker takes sizes of 32 bits, its own header included.
  void* block = size <= UINT32_MAX - sizeof(MemoryAllocation)
                    ? Memory::getInstance().allocate(static_cast<uint32_t>(size == 0 ? 1 : size),
                                                     __FILE__, __LINE__)
                    : nullptr;
  if (block != nullptr) std::memset(block, 0, size);
  return WipedArray(static_cast<uint8_t*>(block), WipedArrayDelete{size});
}

PassRefPtr<IStreamReader> readerOverWipedArray(WipedArray& bytes, uint32_t size,
                                               std::optional<uint32_t> xorKey) {
  // The reader may cover less than the block but never more; the whole block size goes with
  // freeWipedBlock, so bytes beyond size are wiped too.
  if (!bytes || size > bytes.get_deleter().size) return nullptr;
  const size_t blockSize = bytes.get_deleter().size;
  IStreamReader* reader =
      xorKey ? static_cast<IStreamReader*>(new (std::nothrow) XORMemStreamReader(
                   *xorKey, bytes.get(), size, freeWipedBlock, blockSize))
             : new (std::nothrow) MemStreamReader(bytes.get(), size, freeWipedBlock, blockSize);
  if (reader == nullptr) return nullptr;
  // Ownership passes only once the reader exists; when it cannot be made, the caller keeps the
  // block and its deleter still wipes it.
  bytes.release();
  return PassRefPtr<IStreamReader>(reader);
}

void WipedBytes::resize(size_t size) {
  wipe();
  mBytes.assign(size, 0);
}

void WipedBytes::grow(size_t size) {
  if (size <= mBytes.size()) return;
  Bytes bigger;
  // The bytes are copied to the bigger vector first, then the old storage is wiped and swapped
  // out.
  bigger.reserve(std::max(size, mBytes.size() * 2));
  bigger.assign(mBytes.begin(), mBytes.end());
  bigger.resize(size);
  wipe();
  mBytes.swap(bigger);
}

void WipedBytes::wipe() {
  wipeBytes(mBytes.data(), mBytes.size());
  mBytes.clear();
}

}  // namespace ORNEL
