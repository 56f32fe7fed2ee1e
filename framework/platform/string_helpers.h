// Small functions over NUL-terminated texts, each with a char and a wchar_t
// form that behave alike. Positions and lengths are 32-bit; 0xFFFFFFFF means
// that nothing was found.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

constexpr uint32_t kNotFound = 0xFFFFFFFF;

// True when every character is a space, tab, line feed or carriage return
// (so also for the empty text).
template <class C>
bool isBlank(const C* text);

// Characters before the terminator; 0 for null.
template <class C>
uint32_t getStringLength(const C* text);

// New texts mapped by the C library's tolower / toupper.
template <class C>
std::basic_string<C> toLowercase(const C* text);
template <class C>
std::basic_string<C> toUppercase(const C* text);

// Remove, in place, the leading / trailing characters that belong to set
// (a set of single characters). Return text.
template <class C>
C* trimStringLeft(C* text, const C* set, bool ignoreCase);
template <class C>
C* trimStringRight(C* text, const C* set, bool ignoreCase);

// Position of the first / last occurrence of pattern, or kNotFound.
template <class C>
uint32_t searchStringL2R(const C* text, const C* pattern, bool ignoreCase);
template <class C>
uint32_t searchStringR2L(const C* text, const C* pattern, bool ignoreCase);

// Copies source and its terminator; the destination must have room. Returns
// destination, or null when either pointer is null.
template <class C>
C* copyString(C* destination, const C* source);

// -1, 0 or 1 by signed characters; with ignoreCase, the difference of the
// first pair of ASCII-folded characters that differ.
template <class C>
long compareString(const C* left, const C* right, bool ignoreCase);

}  // namespace Platform
}  // namespace ORNEL
