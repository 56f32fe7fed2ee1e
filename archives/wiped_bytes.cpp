#include "archives/wiped_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <new>

namespace ORNEL {

void wipeBytes(uint8_t* bytes, size_t count) {
  if (bytes != nullptr && count != 0) OPENSSL_cleanse(bytes, count);
}

void WipedArrayDelete::operator()(uint8_t* bytes) const {
  wipeBytes(bytes, size);
  delete[] bytes;
}

WipedArray makeWipedArray(size_t size) {
  return WipedArray(new (std::nothrow) uint8_t[size](), WipedArrayDelete{size});
}

void WipedBytes::resize(size_t size) {
  wipe();
  mBytes.assign(size, 0);
}

void WipedBytes::grow(size_t size) {
  if (size <= mBytes.size()) return;
  Bytes bigger;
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
