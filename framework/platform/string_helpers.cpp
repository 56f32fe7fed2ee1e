#include "framework/platform/string_helpers.h"

#include <cctype>
#include <cstring>

namespace ORNEL {
namespace Platform {
namespace {

// Characters are compared and subtracted as signed values: char as signed
// 8-bit whatever the compiler's default, wchar_t as signed 32-bit.
inline int32_t signedValue(char c) {
  return static_cast<int8_t>(static_cast<unsigned char>(c));
}
inline int32_t signedValue(wchar_t c) {
  return static_cast<int32_t>(c);
}

// The C library's single-byte tolower/toupper of the current locale. A char is
// passed through unsigned char so that bytes 0x80-0xFF stay in the functions'
// domain; a wide character outside the single-byte range is left as it is.
inline char lowerC(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
inline char upperC(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}
inline wchar_t lowerC(wchar_t c) {
  return static_cast<uint32_t>(c) <= 0xFF ? static_cast<wchar_t>(std::tolower(static_cast<int>(c)))
                                          : c;
}
inline wchar_t upperC(wchar_t c) {
  return static_cast<uint32_t>(c) <= 0xFF ? static_cast<wchar_t>(std::toupper(static_cast<int>(c)))
                                          : c;
}

template <class C>
int32_t foldAscii(C c) {
  const int32_t value = signedValue(c);
  return (value >= 'A' && value <= 'Z') ? value + ('a' - 'A') : value;
}

template <class C>
bool sameCharacter(C a, C b, bool ignoreCase) {
  return a == b || (ignoreCase && lowerC(a) == lowerC(b));
}

template <class C>
bool inSet(C c, const C* set, bool ignoreCase) {
  for (const C* s = set; *s; ++s) {
    if (sameCharacter(c, *s, ignoreCase)) return true;
  }
  return false;
}

template <class C>
bool matchesAt(const C* text, const C* pattern, uint32_t length, bool ignoreCase) {
  for (uint32_t i = 0; i < length; ++i) {
    if (!sameCharacter(text[i], pattern[i], ignoreCase)) return false;
  }
  return true;
}

template <class C>
std::basic_string<C> mapCharacters(const C* text, C (*map)(C)) {
  std::basic_string<C> result;
  if (!text) return result;
  result.resize(getStringLength(text));
  for (size_t i = 0; i < result.size(); ++i) result[i] = map(text[i]);
  return result;
}

}  // namespace

template <class C>
bool isBlank(const C* text) {
  if (!text) return true;
  for (; *text; ++text) {
    if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') return false;
  }
  return true;
}

template <class C>
uint32_t getStringLength(const C* text) {
  if (!text) return 0;
  const C* end = text;
  while (*end) ++end;
  return static_cast<uint32_t>(end - text);
}

template <class C>
std::basic_string<C> toLowercase(const C* text) {
  return mapCharacters<C>(text, &lowerC);
}

template <class C>
std::basic_string<C> toUppercase(const C* text) {
  return mapCharacters<C>(text, &upperC);
}

template <class C>
C* trimStringLeft(C* text, const C* set, bool ignoreCase) {
  if (!text || !*text || !set || !*set) return text;
  const uint32_t length = getStringLength(text);
  uint32_t count = 0;
  while (count < length && inSet(text[count], set, ignoreCase)) ++count;
  if (count == 0) return text;
  // The rest and its terminator move to the front; the regions may overlap.
  std::memmove(text, text + count, (length - count + 1) * sizeof(C));
  return text;
}

template <class C>
C* trimStringRight(C* text, const C* set, bool ignoreCase) {
  if (!text || !*text || !set || !*set) return text;
  uint32_t end = getStringLength(text);
  while (end > 0 && inSet(text[end - 1], set, ignoreCase)) --end;
  text[end] = C(0);
  return text;
}

template <class C>
uint32_t searchStringL2R(const C* text, const C* pattern, bool ignoreCase) {
  const uint32_t n = getStringLength(text);
  const uint32_t m = getStringLength(pattern);
  if (m == 0) return 0;
  if (n < m) return kNotFound;
  for (uint32_t i = 0; i <= n - m; ++i) {
    if (matchesAt(text + i, pattern, m, ignoreCase)) return i;
  }
  return kNotFound;
}

template <class C>
uint32_t searchStringR2L(const C* text, const C* pattern, bool ignoreCase) {
  const uint32_t n = getStringLength(text);
  const uint32_t m = getStringLength(pattern);
  if (m == 0) return n;
  if (n < m) return kNotFound;
  // Counts down from n - m to 0 without letting the unsigned index wrap.
  for (uint32_t i = n - m + 1; i-- > 0;) {
    if (matchesAt(text + i, pattern, m, ignoreCase)) return i;
  }
  return kNotFound;
}

template <class C>
C* copyString(C* destination, const C* source) {
  if (!destination || !source) return nullptr;
  C* out = destination;
  while ((*out++ = *source++) != C(0)) {
  }
  return destination;
}

template <class C>
long compareString(const C* left, const C* right, bool ignoreCase) {
  static const C kEmpty[1] = {C(0)};
  if (!left) left = kEmpty;
  if (!right) right = kEmpty;
  // The terminators take part as the value 0, so a text is ordered against a
  // longer one by the signed value of the longer one's next character.
  for (;; ++left, ++right) {
    if (ignoreCase) {
      const int32_t a = foldAscii(*left);
      const int32_t b = foldAscii(*right);
      if (a != b) return static_cast<long>(a) - static_cast<long>(b);
    } else {
      const int32_t a = signedValue(*left);
      const int32_t b = signedValue(*right);
      if (a != b) return a < b ? -1 : 1;
    }
    if (*left == C(0)) return 0;
  }
}

#define ORNEL_STRING_HELPERS_INSTANTIATE(C)                       \
  template bool isBlank<C>(const C*);                             \
  template uint32_t getStringLength<C>(const C*);                 \
  template std::basic_string<C> toLowercase<C>(const C*);         \
  template std::basic_string<C> toUppercase<C>(const C*);         \
  template C* trimStringLeft<C>(C*, const C*, bool);              \
  template C* trimStringRight<C>(C*, const C*, bool);             \
  template uint32_t searchStringL2R<C>(const C*, const C*, bool); \
  template uint32_t searchStringR2L<C>(const C*, const C*, bool); \
  template C* copyString<C>(C*, const C*);                        \
  template long compareString<C>(const C*, const C*, bool);

ORNEL_STRING_HELPERS_INSTANTIATE(char)
ORNEL_STRING_HELPERS_INSTANTIATE(wchar_t)

#undef ORNEL_STRING_HELPERS_INSTANTIATE

}  // namespace Platform
}  // namespace ORNEL
