#include "framework/platform/numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace ORNEL {
namespace Platform {
namespace {

// strtol and its kin accept 0 (from the prefix) and 2 to 36; anything else
// reads nothing. Checked here so that a large unsigned base cannot turn into a
// valid signed one.
bool usableBase(uint32_t base) {
  return base == 0 || (base >= 2 && base <= 36);
}

// A double beyond the float range is rounded the way an IEEE cast rounds it
// (to the largest float below the half-way point to 2^128, to infinity from
// there on) instead of being cast, which C++ leaves undefined.
float narrowToFloat(double value) {
  static const double kRoundsToInfinity = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  const double magnitude = std::fabs(value);
  if (std::isnan(value) || magnitude <= static_cast<double>(FLT_MAX)) {
    return static_cast<float>(value);
  }
  const float limit = magnitude >= kRoundsToInfinity ? HUGE_VALF : FLT_MAX;
  return std::signbit(value) ? -limit : limit;
}

// One parser per result type, all by the C library's rules.
template <class T>
struct NumberParser;

template <>
struct NumberParser<int> {
  // The low 32 bits of the long result, so "4294967297" gives 1.
  static int parse(const char* text, int base) {
    return static_cast<int>(static_cast<uint32_t>(std::strtol(text, nullptr, base)));
  }
};

template <>
struct NumberParser<long> {
  static long parse(const char* text, int base) { return std::strtol(text, nullptr, base); }
};

template <>
struct NumberParser<unsigned int> {
  static unsigned int parse(const char* text, int base) {
    return static_cast<unsigned int>(std::strtoul(text, nullptr, base));
  }
};

template <>
struct NumberParser<long long> {
  static long long parse(const char* text, int base) { return std::strtoll(text, nullptr, base); }
};

template <>
struct NumberParser<unsigned long long> {
  static unsigned long long parse(const char* text, int base) {
    return std::strtoull(text, nullptr, base);
  }
};

// The floating forms ignore the base.
template <>
struct NumberParser<float> {
  static float parse(const char* text, int) { return narrowToFloat(std::strtod(text, nullptr)); }
};

template <>
struct NumberParser<double> {
  static double parse(const char* text, int) { return std::strtod(text, nullptr); }
};

}  // namespace

template <class T, class C>
T convertStringToNumber(const C* text, uint32_t base) {
  if (!text || !usableBase(base)) return T(0);
  return NumberParser<T>::parse(text, static_cast<int>(base));
}

template int convertStringToNumber<int, char>(const char*, uint32_t);
template long convertStringToNumber<long, char>(const char*, uint32_t);
template unsigned int convertStringToNumber<unsigned int, char>(const char*, uint32_t);
template long long convertStringToNumber<long long, char>(const char*, uint32_t);
template unsigned long long convertStringToNumber<unsigned long long, char>(const char*, uint32_t);
template float convertStringToNumber<float, char>(const char*, uint32_t);
template double convertStringToNumber<double, char>(const char*, uint32_t);

template <class C>
bool convertStringToBoolean(const C* text) {
  if (!text) return false;
  if (text[0] == C('1') && text[1] == C(0)) return true;
  static const char kTrue[] = "true";
  for (size_t i = 0; i < sizeof(kTrue); ++i) {
    C c = text[i];
    if (c >= C('A') && c <= C('Z')) c = static_cast<C>(c - C('A') + C('a'));
    if (c != C(kTrue[i])) return false;  // also stops at the text's terminator
  }
  return true;
}

template <class C>
uint32_t convertStringToHash32(const C* data, uint32_t length) {
  constexpr uint32_t m = 0x5BD1E995;
  constexpr int r = 24;
  if (!data) length = 0;
  // Each byte is read as a signed 8-bit value and sign-extended, whatever the
  // signedness of char, so bytes of 0x80 and above set the higher bits.
  auto byteAt = [data](uint32_t i) -> uint32_t {
    const auto value = static_cast<int8_t>(static_cast<unsigned char>(data[i]));
    return static_cast<uint32_t>(static_cast<int32_t>(value));
  };

  uint32_t h = length;
  uint32_t i = 0;
  for (; length - i >= 4; i += 4) {
    uint32_t k = (byteAt(i + 3) << 24) | (byteAt(i + 2) << 16) | (byteAt(i + 1) << 8) | byteAt(i);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
  }
  switch (length - i) {
    case 3:
      h ^= byteAt(i + 2) << 16;
      [[fallthrough]];
    case 2:
      h ^= byteAt(i + 1) << 8;
      [[fallthrough]];
    case 1:
      h ^= byteAt(i);
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

template bool convertStringToBoolean<char>(const char*);
template uint32_t convertStringToHash32<char>(const char*, uint32_t);

}  // namespace Platform
}  // namespace ORNEL
