/*
 * Builds strings whose blocks come from the allocator functions stored in each string: a new
 * string takes the framework's __alloc and __dealloc, and a copy takes its source's. Copies go
 * through assignBytes, and every release goes through freeData, which resets data and size
 * together.
 */
#include "framework/astring.h"

#include <cstring>

#include "framework/entry_points.h"
#include "framework/platform/text_conversion.h"

namespace ORNEL {

const AString AString::cNull;

AString::AString() : BaseString<char>{nullptr, 0, &__alloc, &__dealloc} {}

AString::AString(const std::string& text) : AString() {
  // The text's own NULs are kept; one more terminates it.
  const uint32_t count = static_cast<uint32_t>(text.size()) + 1;
  assignBytes(text.c_str(), count);
}

AString::AString(const std::wstring& text) : AString() {
  // Asked with a null buffer, the conversion gives the byte count it needs; the second call must
  // give that same count, or the block is freed.
  const uint32_t needed = Platform::wideStringToAnsi(nullptr, text.c_str());
  if (needed == 0) return;  // not convertible: stays empty
  data = static_cast<char*>(allocate(needed));
  if (!data) return;
  if (Platform::wideStringToAnsi(data, text.c_str()) != needed) {
    freeData();
    return;
  }
  size = needed;
}

AString::AString(const AString& other)
    : BaseString<char>{nullptr, 0, other.allocate, other.deallocate} {
  assignBytes(other.data, other.size);
}

AString& AString::operator=(const AString& other) {
  if (this == &other) return *this;
  // The old block is freed first, and the new one comes from this string's own allocator, not from
  // other's.
  freeData();
  assignBytes(other.data, other.size);
  return *this;
}

AString::~AString() { freeData(); }

std::string AString::toString() const { return data ? std::string(data) : std::string(); }

std::wstring AString::toWideString() const {
  return data ? Platform::ansiToWideString(data) : std::wstring();
}

void AString::assignBytes(const char* source, uint32_t count) {
  if (!source || count == 0) return;
  data = static_cast<char*>(allocate(count));
  if (!data) return;
  std::memcpy(data, source, count);
  size = count;
}

void AString::freeData() {
  if (data) deallocate(data);
  data = nullptr;
  size = 0;
}

}  // namespace ORNEL
