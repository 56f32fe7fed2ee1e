// 32-bit words kept in bytes least significant byte first, whatever the
// processor: the block format's offset word and header, the length that
// frames a string in a stream, the packer's work items and the words of a
// machine id. Every reader and writer of such a word goes through these two.
#pragma once

#include <cstdint>

namespace ORNEL {

// Puts value in bytes[0, 4), least significant byte first.
inline void encodeLittleEndian32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

// The word in bytes[0, 4), least significant byte first.
inline uint32_t decodeLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace ORNEL
