// The string and number functions of the host utility library, and the
// shared temporary buffer. Texts are NUL-terminated; lengths and indexes are
// ints. Destinations are the caller's and are not size-checked, except the
// temporary buffer, whose size is known here.
#include <algorithm>
#include <cstring>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/host_memory.h"
#include "hostutil/hostutil_visibility.h"

namespace {
constexpr size_t kTempBufferSize = 1024;
}  // namespace

// Filled and returned by ___appendStringBuffer and ___buildMD5; each call
// overwrites it.
HOSTUTIL_LOCAL char ___tempStringBuffer___[kTempBufferSize];

extern "C" {

int toUpper(int c) {
  return c >= 'a' && c <= 'z' ? c - 32 : c;
}

int toLower(int c) {
  return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

int stringEquals(const char* a, const char* b, int ignoreCase) {
  if (!a || !b) return 0;
  for (;; ++a, ++b) {
    const int x = static_cast<unsigned char>(*a);
    const int y = static_cast<unsigned char>(*b);
    if (ignoreCase ? toLower(x) != toLower(y) : x != y) return 0;
    if (x == 0) return 1;
  }
}

int stringLength(const char* text) {
  return text ? static_cast<int>(std::strlen(text)) : 0;
}

int searchStringL2R(const char* text, const char* sub) {
  if (*sub == '\0') return -1;
  const char* found = std::strstr(text, sub);
  return found ? static_cast<int>(found - text) : -1;
}

int searchStringR2L(const char* text, const char* sub) {
  if (*sub == '\0') return stringLength(text);
  const char* last = nullptr;
  for (const char* found = std::strstr(text, sub); found; found = std::strstr(found + 1, sub))
    last = found;
  return last ? static_cast<int>(last - text) : -1;
}

int startWiths(const char* text, const char* prefix) {
  return searchStringL2R(text, prefix) == 0 ? 1 : 0;
}

char* copyString(char* dst, const char* src, int len) {
  if (len == 0) return nullptr;
  size_t count = 0;
  while ((len < 0 || count < static_cast<size_t>(len)) && src[count] != '\0') ++count;
  std::memmove(dst, src, count);
  dst[count] = '\0';
  return dst;
}

void mixString(char* text) {
  hostutil::scrub(text, std::strlen(text));
}

const char* getFileName(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  if (!slash) slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char* allocString(const char* text) {
  if (!text) return hostutil::newText("", 0);
  return hostutil::newText(text, static_cast<int64_t>(std::strlen(text)));
}

char* appendString(char* dst, const char* src, int clearFirst) {
  // Measured before dst changes, so src may lie inside dst.
  const size_t count = std::strlen(src);
  const size_t at = clearFirst ? 0 : std::strlen(dst);
  std::memmove(dst + at, src, count);
  dst[at + count] = '\0';
  return dst;
}

char* subString(const char* text, int from, int to) {
  // The range is cut to the text without reading past its terminator.
  int64_t end = std::max(to, 0);
  if (const void* nul = std::memchr(text, '\0', static_cast<size_t>(end)))
    end = static_cast<const char*>(nul) - text;
  const int64_t begin = std::max(from, 0);
  if (begin >= end) return hostutil::newText("", 0);
  return hostutil::newText(text + begin, end - begin);
}

int hasString(int count, const char** list, const char* text) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(list[i], text) == 0) return 1;
  return 0;
}

void sortStrings(int count, const char** list) {
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (std::strcmp(list[i], list[j]) > 0) std::swap(list[i], list[j]);
}

void combineStrings(char* dst, int count, const char** list, const char* separator) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) appendString(dst, separator, 0);
    appendString(dst, list[i], 0);
  }
}

void freeStrings(int count, char** list) {
  for (int i = 0; i < count; ++i) {
    if (list[i]) _free(list[i]);
    list[i] = nullptr;
  }
}

int isPrime(int n) {
  if (n == 1) return 0;
  for (int i = 2; i <= n / 2; ++i)
    if (n % i == 0) return 1;
  return 0;
}

int64_t char2Hash(const char* text) {
  // Unsigned arithmetic wraps where signed arithmetic would be undefined.
  uint64_t h = 0;
  for (const char* c = text; *c != '\0'; ++c)
    h = h * 31 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*c)));
  if (static_cast<int64_t>(h) < 0) h = 0 - h;
  return static_cast<int64_t>(h);
}

void myitoa(int64_t value, char* dst, int base) {
  char* out = dst;
  if (base >= 2 && base <= 36) {
    // The magnitude in unsigned arithmetic, so the most negative value has one.
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
      *out++ = '-';
      magnitude = 0 - magnitude;
    }
    char digits[129];
    int count = 0;
    for (; magnitude > 0; magnitude /= static_cast<uint64_t>(base)) {
      const int digit = static_cast<int>(magnitude % static_cast<uint64_t>(base));
      digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    }
    while (count > 0) *out++ = digits[--count];
  }
  *out = '\0';
}

char* ___appendStringBuffer(const char* a, const char* b) {
  // Joined apart first: a or b may be the buffer itself (nested calls).
  char joined[kTempBufferSize];
  const size_t lengthA = std::min(std::strlen(a), kTempBufferSize - 1);
  std::memcpy(joined, a, lengthA);
  const size_t lengthB = std::min(std::strlen(b), kTempBufferSize - 1 - lengthA);
  std::memcpy(joined + lengthA, b, lengthB);
  joined[lengthA + lengthB] = '\0';
  std::memcpy(___tempStringBuffer___, joined, lengthA + lengthB + 1);
  return ___tempStringBuffer___;
}

char* ___buildMD5(const char* text) {
  // buildMD5 hashes all of text before it writes the digits over it.
  buildMD5(___tempStringBuffer___, text, stringLength(text));
  return ___tempStringBuffer___;
}

void getTestAPI(char* dst) {
  std::strcpy(dst, "i am string");
}

}  // extern "C"
