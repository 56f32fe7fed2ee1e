// Whole-stream helpers for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace corekit_test {

// Every byte from the reader's position to its end; the position moves there.
std::string readAll(ORNEL::IStreamReader* reader);
// Writes all of bytes; true when the writer took them all.
bool writeAll(ORNEL::IStreamWriter* writer, const std::string& bytes);
// An owning memory reader over a copy of bytes, made through the factory.
ORNEL::RefPtr<ORNEL::IStreamReader> readerOver(const std::string& bytes);
// The bytes of text, for interfaces that take a pointer and a 32-bit size.
inline const uint8_t* asBytes(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}
inline uint32_t sizeOf(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}
// Lower-case hexadecimal text of bytes.
std::string toHex(const std::string& bytes);
std::string toHex(const std::vector<uint8_t>& bytes);
// The bytes of hexadecimal text (two digits a byte, either case).
std::string fromHex(const std::string& text);

}  // namespace corekit_test
