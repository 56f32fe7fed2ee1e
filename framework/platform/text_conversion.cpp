#include "framework/platform/text_conversion.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "framework/platform/multibyte_text.h"

namespace ORNEL {
namespace Platform {
namespace {

constexpr size_t kConversionFailed = kMultibyteConversionFailed;

// Bytes for count units and a terminator, or 0 when that does not fit the
// 32-bit result.
template <class Unit>
uint32_t neededBytes(size_t count) {
  const uint64_t bytes = (static_cast<uint64_t>(count) + 1) * sizeof(Unit);
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// UTF-8 is decoded strictly: overlong forms, surrogates, code points above
// 0x10FFFF, stray continuation bytes and cut sequences make the whole text
// unconvertible. Wide text is UTF-32 where wchar_t has 32 bits (Linux) and
// UTF-16 where it has 16 (Windows): there a code point above 0xFFFF is a
// surrogate pair, and only a complete pair stands for one.
constexpr bool kWideIsUtf16 = sizeof(wchar_t) == 2;

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes one code point at data[i], advancing i; false on an invalid sequence.
bool decodeCodePoint(const unsigned char* data, size_t size, size_t& i, char32_t& codePoint) {
  const unsigned char lead = data[i];
  size_t extra;
  char32_t minimum;
  if (lead < 0x80) {
    codePoint = lead;
    ++i;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, minimum = 0x80, codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, minimum = 0x800, codePoint = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, minimum = 0x10000, codePoint = lead & 0x07;
  } else {
    return false;
  }
  if (size - i - 1 < extra) return false;
  for (size_t k = 1; k <= extra; ++k) {
    if (!isContinuation(data[i + k])) return false;
    codePoint = (codePoint << 6) | (data[i + k] & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF) return false;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
  i += extra + 1;
  return true;
}

// Wide characters of a UTF-8 text, or kConversionFailed; writes them (no
// terminator) when out is not null.
size_t decodeUtf8(wchar_t* out, const char* text, size_t size) {
  const auto* data = reinterpret_cast<const unsigned char*>(text);
  size_t count = 0;
  for (size_t i = 0; i < size;) {
    char32_t codePoint;
    if (!decodeCodePoint(data, size, i, codePoint)) return kConversionFailed;
    if (kWideIsUtf16 && codePoint >= 0x10000) {
      const char32_t offset = codePoint - 0x10000;
      if (out) {
        out[count] = static_cast<wchar_t>(0xD800 + (offset >> 10));
        out[count + 1] = static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
      }
      count += 2;
      continue;
    }
    if (out) out[count] = static_cast<wchar_t>(codePoint);
    ++count;
  }
  return count;
}

// The code point of the wide text at text[i], advancing i past it; false for
// a value that is not a Unicode scalar value (a lone surrogate included).
bool readWide(const wchar_t* text, size_t size, size_t& i, uint32_t& codePoint) {
  const int64_t value = static_cast<int64_t>(text[i++]);
  const bool isHigh = value >= 0xD800 && value <= 0xDBFF;
  if (kWideIsUtf16 && isHigh && i < size) {
    const int64_t low = static_cast<int64_t>(text[i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++i;
      codePoint = static_cast<uint32_t>(0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00));
      return true;
    }
  }
  if (value < 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  codePoint = static_cast<uint32_t>(value);
  return true;
}

// UTF-8 bytes of a wide text, or kConversionFailed for a value that is not a
// Unicode scalar value; writes them (no terminator) when out is not null.
size_t encodeUtf8(char* out, const wchar_t* text, size_t size) {
  size_t count = 0;
  auto put = [&](uint32_t byte) {
    if (out) out[count] = static_cast<char>(byte);
    ++count;
  };
  for (size_t i = 0; i < size;) {
    uint32_t c;
    if (!readWide(text, size, i, c)) return kConversionFailed;
    if (c < 0x80) {
      put(c);
    } else if (c < 0x800) {
      put(0xC0 | (c >> 6));
      put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      put(0xE0 | (c >> 12));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    } else {
      put(0xF0 | (c >> 18));
      put(0x80 | ((c >> 12) & 0x3F));
      put(0x80 | ((c >> 6) & 0x3F));
      put(0x80 | (c & 0x3F));
    }
  }
  return count;
}

uint32_t utf8ToWide(wchar_t* out, const char* text, size_t size) {
  const size_t count = decodeUtf8(nullptr, text, size);
  if (count == kConversionFailed) return 0;
  const uint32_t needed = neededBytes<wchar_t>(count);
  if (needed != 0 && out) {
    decodeUtf8(out, text, size);
    out[count] = L'\0';
  }
  return needed;
}

uint32_t wideToUtf8(char* out, const wchar_t* text, size_t size) {
  const size_t count = encodeUtf8(nullptr, text, size);
  if (count == kConversionFailed) return 0;
  const uint32_t needed = neededBytes<char>(count);
  if (needed != 0 && out) {
    encodeUtf8(out, text, size);
    out[count] = '\0';
  }
  return needed;
}

}  // namespace

uint32_t ansiToWideString(wchar_t* out, const char* text) {
  if (!text) return 0;
  const size_t count = multibyteToWide(nullptr, 0, text);
  if (count == kConversionFailed) return 0;
  const uint32_t needed = neededBytes<wchar_t>(count);
  if (needed != 0 && out) multibyteToWide(out, count + 1, text);
  return needed;
}

std::wstring ansiToWideString(const char* text) {
  if (!text) return std::wstring();
  const size_t count = multibyteToWide(nullptr, 0, text);
  if (count == kConversionFailed || neededBytes<wchar_t>(count) == 0) return std::wstring();
  std::wstring result(count + 1, L'\0');
  if (multibyteToWide(&result[0], count + 1, text) != count) return std::wstring();
  result.resize(count);
  return result;
}

std::wstring ansiToWideString(const std::string& text) {
  return ansiToWideString(text.c_str());
}

uint32_t wideStringToAnsi(char* out, const wchar_t* text) {
  if (!text) return 0;
  const size_t count = wideToMultibyte(nullptr, 0, text);
  if (count == kConversionFailed) return 0;
  const uint32_t needed = neededBytes<char>(count);
  if (needed != 0 && out) wideToMultibyte(out, count + 1, text);
  return needed;
}

std::string wideStringToAnsi(const wchar_t* text) {
  if (!text) return std::string();
  const size_t count = wideToMultibyte(nullptr, 0, text);
  if (count == kConversionFailed || neededBytes<char>(count) == 0) return std::string();
  std::string result(count + 1, '\0');
  if (wideToMultibyte(&result[0], count + 1, text) != count) return std::string();
  result.resize(count);
  return result;
}

std::string wideStringToAnsi(const std::wstring& text) {
  return wideStringToAnsi(text.c_str());
}

uint32_t utf8ToWideString(wchar_t* out, const char* text) {
  if (!text) return 0;
  return utf8ToWide(out, text, std::strlen(text));
}

uint32_t utf8ToWideString(wchar_t* out, const std::string& text) {
  return utf8ToWide(out, text.data(), text.size());
}

std::wstring utf8ToWideString(const char* text) {
  const uint32_t needed = utf8ToWideString(nullptr, text);
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> buffer(needed / sizeof(wchar_t));
  utf8ToWideString(buffer.data(), text);
  return std::wstring(buffer.data());
}

std::string utf8ToAnsiString(const char* text) {
  const std::wstring wide = utf8ToWideString(text);
  return wide.empty() ? std::string() : wideStringToAnsi(wide);
}

uint32_t wideStringToUtf8(char* out, const wchar_t* text) {
  if (!text) return 0;
  return wideToUtf8(out, text, std::wcslen(text));
}

uint32_t wideStringToUtf8(char* out, const std::wstring& text) {
  return wideToUtf8(out, text.data(), text.size());
}

}  // namespace Platform
}  // namespace ORNEL
