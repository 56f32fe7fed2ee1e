#include "archives/packed_stream_buffer.h"

#include <new>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace ORNEL {

PackedStreamBuffer::PackedStreamBuffer(uint64_t size)
    : mBytes(size <= UINT32_MAX ? new (std::nothrow) uint8_t[size == 0 ? 1 : size] : nullptr),
      mSize(mBytes ? size : 0) {}

uint8_t* PackedStreamBuffer::room(uint32_t size) {
  return mBytes && mUsed + size <= mSize ? mBytes.get() + mUsed : nullptr;
}

uint32_t PackedStreamBuffer::deliver(const std::string&, const uint8_t*, uint32_t size) {
  mUsed += size;
  return size;
}

bool PackedStreamBuffer::copyFrom(IStreamReader* source, uint64_t position, uint32_t size) {
  uint8_t* place = room(size);
  if (place == nullptr || source == nullptr) return false;
  if (source->seek(static_cast<long>(position), Begin) != position) return false;
  if (source->readBuffer(place, size) != size) return false;
  mUsed += size;
  return true;
}

PassRefPtr<IStreamReader> PackedStreamBuffer::finish() {
  if (!mBytes) return nullptr;
  PassRefPtr<IStreamReader> reader =
      getFactory()->createStreamReaderFromMemory(mBytes.get(), static_cast<uint32_t>(mUsed), true);
  if (reader) mBytes.release();
  return reader;
}

}  // namespace ORNEL
