// Number and boolean parsing, and the 32-bit string hash.
#pragma once

#include <cstdint>

namespace ORNEL {
namespace Platform {

// By the C library's rules (strtol family, strtod); a null text gives 0.
// Instantiated for int, long, unsigned int, long long, unsigned long long,
// float and double over char.
template <class T, class C>
T convertStringToNumber(const C* text, uint32_t base);

// True for "true" in any ASCII case, or "1".
template <class C>
bool convertStringToBoolean(const C* text);

// A MurmurHash2 variant over exactly length bytes: the hash starts at the
// length and every byte is read sign-extended.
template <class C>
uint32_t convertStringToHash32(const C* data, uint32_t length);

}  // namespace Platform
}  // namespace ORNEL
