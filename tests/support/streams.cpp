/*
 * Test helpers that move whole byte strings into and out of framework streams, and between bytes
 * and hexadecimal text.
 */
#include "support/streams.h"

#include <cstring>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace corekit_test {

std::string readAll(ORNEL::IStreamReader* reader) {
  std::string bytes(reader->getRemainBytes(), '\0');
  const uint32_t got = reader->readBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  // A kStreamError result gives an empty string rather than a buffer of zeros.
  bytes.resize(got == ORNEL::kStreamError ? 0 : got);
  return bytes;
}

bool writeAll(ORNEL::IStreamWriter* writer, const std::string& bytes) {
  return writer->writeBuffer(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size();
}

ORNEL::RefPtr<ORNEL::IStreamReader> readerOver(const std::string& bytes) {
  auto* copy = new uint8_t[bytes.size() + 1];
  std::memcpy(copy, bytes.data(), bytes.size());
  // The final true hands the new[] copy to the reader, as the header's "owning" says; nothing
  // frees it here.
  return getFactory()->createStreamReaderFromMemory(copy, static_cast<uint32_t>(bytes.size()),
                                                    true);
}

std::string toHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    // The high nibble comes first, so 0x4f becomes "4f".
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  return toHex(std::string(bytes.begin(), bytes.end()));
}

std::string fromHex(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    // Pairs are read from the start and an odd last digit is dropped, so "abc" gives the single
    // byte 0xab.
    bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

}  // namespace corekit_test
