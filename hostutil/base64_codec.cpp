// Base64 of the host utility library: the standard alphabet with "="
// padding, no line breaks and no terminator. Decoding is lenient: padding is
// optional, "-" and "." read as 62, "," and "_" as 63 (so URL-safe text
// decodes too), and every other character as 0. Sizes are worked out in 64
// bits, so no int count overflows on the way.
#include <array>
#include <cstdint>

#include "hostutil/corekit_hostutil.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The largest count whose encoded size still fits an int.
constexpr int64_t kMaxEncodedCount = 1610612733;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['-'] = table['.'] = 62;
  table[','] = table['_'] = 63;
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

int64_t encodedSize(int64_t count) {
  return count <= 0 || count > kMaxEncodedCount ? 0 : 4 * ((count + 2) / 3);
}

// Full groups of 4 characters, then an optional last group (marked by a
// length that is not a multiple of 4 or a final "=") of one or two bytes.
struct Groups {
  int64_t full = 0;
  int partialBytes = 0;

  int64_t size() const { return 3 * full + partialBytes; }
};

Groups decodedGroups(const char* text, int64_t length) {
  Groups groups;
  if (!text || length <= 0) return groups;
  const bool partial = length % 4 != 0 || text[length - 1] == '=';
  groups.full = (length + 3) / 4 - (partial ? 1 : 0);
  if (partial) {
    const int64_t at = 4 * groups.full;
    groups.partialBytes = at + 2 < length && text[at + 2] != '=' ? 2 : 1;
  }
  return groups;
}

uint32_t sextet(const char* text, int64_t at, int64_t length) {
  return at < length ? kDecodeTable[static_cast<unsigned char>(text[at])] : 0;
}

}  // namespace

extern "C" {

int get_base64_encode_size(int n) {
  return static_cast<int>(encodedSize(n));
}

int base64_encode(const unsigned char* src, int n, char* dst) {
  const int64_t size = encodedSize(n);
  if (size == 0) return 0;
  char* out = dst;
  for (int64_t i = 0; i < n; i += 3) {
    const int64_t left = n - i;
    const uint32_t v =
        (src[i] << 16) | (left > 1 ? src[i + 1] << 8 : 0) | (left > 2 ? src[i + 2] : 0);
    *out++ = kAlphabet[(v >> 18) & 0x3F];
    *out++ = kAlphabet[(v >> 12) & 0x3F];
    *out++ = left > 1 ? kAlphabet[(v >> 6) & 0x3F] : '=';
    *out++ = left > 2 ? kAlphabet[v & 0x3F] : '=';
  }
  return static_cast<int>(size);
}

int get_base64_decode_size(const char* text, int length) {
  return static_cast<int>(decodedGroups(text, length).size());
}

int base64_decode(const char* text, int length, unsigned char* dst) {
  const Groups groups = decodedGroups(text, length);
  unsigned char* out = dst;
  for (int64_t g = 0; g <= groups.full; ++g) {
    const int64_t at = 4 * g;
    const int bytes = g < groups.full ? 3 : groups.partialBytes;
    if (bytes == 0) break;
    // Nothing past length is read: a missing character counts as 0.
    const uint32_t v = (sextet(text, at, length) << 18) | (sextet(text, at + 1, length) << 12) |
                       (sextet(text, at + 2, length) << 6) | sextet(text, at + 3, length);
    *out++ = static_cast<unsigned char>(v >> 16);
    if (bytes > 1) *out++ = static_cast<unsigned char>(v >> 8);
    if (bytes > 2) *out++ = static_cast<unsigned char>(v);
  }
  return static_cast<int>(groups.size());
}

}  // extern "C"
