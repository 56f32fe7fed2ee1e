#include "framework/platform/base64.h"

#include <array>
#include <climits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The largest byte count whose encoded size still fits a signed 32-bit result.
constexpr int64_t kMaxEncodeCount = 1610612733;

// Lenient decoding: the standard alphabet, "-" and "." as 62, "," and "_" as
// 63 (so the URL-safe alphabet decodes too), every other byte as 0.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  table['-'] = 62;
  table['.'] = 62;
  table[','] = 63;
  table['_'] = 63;
  return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

// Sizes are worked out in 64 bits so that no count, however large or
// negative, overflows on the way.
int64_t encodeSize(int64_t count) {
  if (count <= 0 || count > kMaxEncodeCount) return 0;
  return 4 * ((count + 2) / 3);
}

int64_t encode(const unsigned char* data, int64_t count, char* out) {
  const int64_t size = encodeSize(count);
  if (size == 0 || !data || !out) return 0;
  int64_t i = 0;
  char* o = out;
  for (; count - i >= 3; i += 3) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *o++ = kAlphabet[(v >> 18) & 0x3F];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = kAlphabet[(v >> 6) & 0x3F];
    *o++ = kAlphabet[v & 0x3F];
  }
  if (count - i == 1) {
    const uint32_t v = data[i] << 16;
    *o++ = kAlphabet[(v >> 18) & 0x3F];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = '=';
    *o++ = '=';
  } else if (count - i == 2) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    *o++ = kAlphabet[(v >> 18) & 0x3F];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = kAlphabet[(v >> 6) & 0x3F];
    *o++ = '=';
  }
  return size;
}

// The shape of a text to decode: g full groups of 4 characters (L = 4g), then,
// when pad is set, a partial group at L of one or two bytes.
struct DecodeLayout {
  int64_t groups = 0;
  bool partial = false;
  bool secondByte = false;  // the partial group yields a second byte

  int64_t size() const { return 3 * groups + (partial ? 1 : 0) + (secondByte ? 1 : 0); }
};

DecodeLayout decodeLayout(const unsigned char* text, int64_t length) {
  DecodeLayout layout;
  if (!text || length <= 0) return layout;
  const int pad = (length % 4 != 0 || text[length - 1] == '=') ? 1 : 0;
  layout.groups = (length + 3) / 4 - pad;
  layout.partial = pad == 1;
  const int64_t l = 4 * layout.groups;
  layout.secondByte = layout.partial && l + 2 < length && text[l + 2] != '=';
  return layout;
}

int64_t decode(const unsigned char* text, int64_t length, unsigned char* out) {
  const DecodeLayout layout = decodeLayout(text, length);
  const int64_t size = layout.size();
  if (size == 0 || !out) return 0;
  unsigned char* o = out;
  const unsigned char* t = text;
  for (int64_t g = 0; g < layout.groups; ++g, t += 4) {
    const uint32_t v = (kDecodeTable[t[0]] << 18) | (kDecodeTable[t[1]] << 12) |
                       (kDecodeTable[t[2]] << 6) | kDecodeTable[t[3]];
    *o++ = static_cast<unsigned char>(v >> 16);
    *o++ = static_cast<unsigned char>(v >> 8);
    *o++ = static_cast<unsigned char>(v);
  }
  if (layout.partial) {
    // Nothing beyond the given length is read: a missing second character
    // counts as 0, and a fourth character is never needed.
    const int64_t l = 4 * layout.groups;
    const uint32_t first = kDecodeTable[text[l]];
    const uint32_t second = l + 1 < length ? kDecodeTable[text[l + 1]] : 0;
    *o++ = static_cast<unsigned char>((first << 2) | (second >> 4));
    if (layout.secondByte) {
      const uint32_t third = kDecodeTable[text[l + 2]];
      *o++ = static_cast<unsigned char>(((second & 0x0F) << 4) | (third >> 2));
    }
  }
  return size;
}

}  // namespace

extern "C" {

int getBase64EncodeSize(int count) {
  return static_cast<int>(encodeSize(count));
}

int base64Encode(const unsigned char* data, int count, char* out) {
  return static_cast<int>(encode(data, count, out));
}

int getBase64DecodeSize(const unsigned char* text, int length) {
  return static_cast<int>(decodeLayout(text, length).size());
}

int base64Decode(const unsigned char* text, int length, unsigned char* out) {
  return static_cast<int>(decode(text, length, out));
}

}  // extern "C"

namespace ORNEL {
namespace Platform {

uint32_t dataToBase64(void* out, const void* data, uint32_t count) {
  const int64_t size = encodeSize(count);
  if (out && size != 0)
    encode(static_cast<const unsigned char*>(data), count, static_cast<char*>(out));
  return static_cast<uint32_t>(size);
}

uint32_t base64ToData(void* out, const void* text, uint32_t length) {
  const auto* bytes = static_cast<const unsigned char*>(text);
  const int64_t size = decodeLayout(bytes, length).size();
  if (out && size != 0) decode(bytes, length, static_cast<unsigned char*>(out));
  return static_cast<uint32_t>(size);
}

}  // namespace Platform
}  // namespace ORNEL
