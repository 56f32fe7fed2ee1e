// Base64 with the standard alphabet and padding; decoding is lenient. No form
// writes a terminator.
#pragma once

#include <cstdint>

extern "C" {

int getBase64EncodeSize(int count);
int base64Encode(const unsigned char* data, int count, char* out);
int getBase64DecodeSize(const unsigned char* text, int length);
int base64Decode(const unsigned char* text, int length, unsigned char* out);

}  // extern "C"

namespace ORNEL {
namespace Platform {

// The encoded size; encodes into out when out is not null and the size is not 0.
uint32_t dataToBase64(void* out, const void* data, uint32_t count);
// The decoded size; decodes into out when out is not null and the size is not 0.
uint32_t base64ToData(void* out, const void* text, uint32_t length);

}  // namespace Platform
}  // namespace ORNEL
