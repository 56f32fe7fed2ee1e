// A tagged number passed between the JSON markup and its users.
#pragma once

#include <cstdint>
#include <cstring>

namespace ORNEL {

// {value, type}. Integers sit in the low 32 bits of value with the high bits
// zero; a double holds its IEEE-754 bit pattern in all 64 bits.
struct Variable {
  enum Type : uint32_t {
    kNone = 0,
    kInt32 = 0x90009,
    kUInt32 = 0x80009,
    kDouble = 0x200005,
  };

  uint64_t value;
  uint32_t type;

  static Variable fromInt32(int32_t v) { return {static_cast<uint32_t>(v), kInt32}; }
  static Variable fromUInt32(uint32_t v) { return {v, kUInt32}; }
  static Variable fromDouble(double v) {
    Variable result{0, kDouble};
    std::memcpy(&result.value, &v, sizeof v);
    return result;
  }

  // A code with any of the bits 0x1, 0x4, 0x8 is a number.
  bool isNumber() const { return (type & 0xD) != 0; }
  bool isDouble() const { return type == kDouble; }
  // A code with none of the number bits but bit 0x2 is a boolean.
  bool isBoolean() const { return !isNumber() && (type & 0x2) != 0; }

  int32_t asInt32() const { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
  uint32_t asUInt32() const { return static_cast<uint32_t>(value); }
  double asDouble() const {
    double v;
    std::memcpy(&v, &value, sizeof v);
    return v;
  }
  bool asBoolean() const { return static_cast<uint32_t>(value) != 0; }

  static const Variable cNull;
};

}  // namespace ORNEL
