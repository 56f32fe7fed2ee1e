#include "archives/rsa64_crypto.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "framework/math.h"

namespace ORNEL {

namespace {

constexpr uint32_t kWordBytes = 8;
// Marker words stand before every byte from 0x80 and hold 1..7.
constexpr int64_t kMarkerMin = 1;
constexpr int64_t kMarkerMax = 7;

// Keeps the low 64 bits, as two's complement, of a product that may not fit.
int64_t wrapToInt64(__int128 value) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(value)));
}

int64_t readWord(const uint8_t* at) {
  uint64_t word = 0;
  for (int i = kWordBytes - 1; i >= 0; --i) word = (word << 8) | at[i];
  return static_cast<int64_t>(word);
}

void writeWord(uint8_t* at, int64_t value) {
  uint64_t word = static_cast<uint64_t>(value);
  for (uint32_t i = 0; i < kWordBytes; ++i, word >>= 8) at[i] = static_cast<uint8_t>(word);
}

}  // namespace

RSA64Crypto::RSA64Crypto(int64_t p, int64_t q) {
  genKeys(p, q);
}

void RSA64Crypto::genKeys(int64_t p, int64_t q) {
  // Out-of-range primes wrap instead of overflowing; such keys are unusable
  // either way, but they must not hang or crash.
  const int64_t n = wrapToInt64(static_cast<__int128>(p) * q);
  const int64_t phi = wrapToInt64((static_cast<__int128>(p) - 1) * (static_cast<__int128>(q) - 1));
  int64_t x = 0;
  int64_t d = 0;
  _extEuclid(phi, cPublicExponent, &x, &d);
  // Raising d by phi while it is negative never ends for phi <= 0.
  if (phi > 0 && d < 0) {
    d %= phi;
    if (d < 0) d += phi;
  }
  mPublicExponent = cPublicExponent;
  mPublicModulus = n;
  mPrivateExponent = d;
  mPrivateModulus = n;
  mPublicKey = fmt::format("{}-{}", mPublicExponent, mPublicModulus);
  mPrivateKey = fmt::format("{}-{}", mPrivateExponent, mPrivateModulus);
}

int64_t RSA64Crypto::_modExp(int64_t base, int64_t exponent, int64_t modulus) {
  if (base < 0 || exponent < 0 || modulus <= 0) return 0;
  if (exponent == 0) return 1;
  // 128-bit products keep every modulus exact, not only those below 2^31.5.
  const __int128 m = modulus;
  __int128 square = base % modulus;
  __int128 result = 1;
  for (int64_t e = exponent; e > 0; e >>= 1) {
    if (e & 1) result = (result * square) % m;
    square = (square * square) % m;
  }
  return static_cast<int64_t>(result);
}

int64_t RSA64Crypto::_extEuclid(int64_t a, int64_t b, int64_t* x, int64_t* y) {
  // Iterative, in 128 bits: the quotients and coefficients of extreme inputs
  // do not fit in 64.
  __int128 oldR = a, r = b;
  __int128 oldS = 1, s = 0;
  __int128 oldT = 0, t = 1;
  while (r != 0) {
    const __int128 quotient = oldR / r;
    __int128 next = oldR - quotient * r;
    oldR = r;
    r = next;
    next = oldS - quotient * s;
    oldS = s;
    s = next;
    next = oldT - quotient * t;
    oldT = t;
    t = next;
  }
  if (x) *x = wrapToInt64(oldS);
  if (y) *y = wrapToInt64(oldT);
  return wrapToInt64(oldR);
}

uint64_t RSA64Crypto::_getEncryptedSize(const uint8_t* source, uint32_t length) {
  // One word per byte and one more per byte from 0x80, counted eight bytes
  // at a time by their top bits.
  uint64_t words = length;
  uint32_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, source + i, sizeof(chunk));
    words += static_cast<uint64_t>(__builtin_popcountll(chunk & 0x8080808080808080ull));
  }
  for (; i < length; ++i) words += source[i] >> 7;
  return words * kWordBytes;
}

int64_t RSA64Crypto::_getDecryptedSize(const uint8_t* source) const {
  return _modExp(readWord(source), mPrivateExponent, mPrivateModulus);
}

uint32_t RSA64Crypto::encrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  if (source == nullptr && length != 0) return 0;
  // From here on even one word per byte does not fit in 32 bits; no need to
  // read half a gigabyte to say so.
  if (length > (std::numeric_limits<uint32_t>::max() - kWordBytes) / kWordBytes) return 0;
  const uint64_t size = kWordBytes + _getEncryptedSize(source, length);
  if (size > std::numeric_limits<uint32_t>::max()) return 0;
  if (destination == nullptr) return static_cast<uint32_t>(size);

  uint8_t* out = destination;
  auto put = [&](int64_t value) {
    writeWord(out, _modExp(value, mPublicExponent, mPublicModulus));
    out += kWordBytes;
  };
  put(length);
  for (uint32_t i = 0; i < length; ++i) {
    const int8_t b = static_cast<int8_t>(source[i]);
    if (b >= 0) {
      put(b);
    } else {
      put(Math::random<long long>(kMarkerMin, kMarkerMax));
      put(-static_cast<int64_t>(b));
    }
  }
  return static_cast<uint32_t>(size);
}

uint32_t RSA64Crypto::decrypt(uint8_t* destination, const uint8_t* source, uint32_t length) {
  if (source == nullptr || length < kWordBytes) return 0;
  // Every word after the length word gives one byte at most, so a length
  // word that claims more (forged, or the text cut short) is held to that.
  const uint32_t words = length / kWordBytes;
  const uint32_t plainLength =
      std::min(static_cast<uint32_t>(_getDecryptedSize(source)), words - 1);
  if (destination == nullptr || plainLength == 0) return plainLength;

  auto wordAt = [&](uint32_t index) {
    return _modExp(readWord(source + static_cast<size_t>(index) * kWordBytes), mPrivateExponent,
                   mPrivateModulus);
  };
  uint32_t written = 0;
  uint32_t index = 1;
  while (written < plainLength && index < words) {
    const int64_t value = wordAt(index);
    // Markers are 1..7, never 0, and a word can be a marker only while more
    // words than bytes remain, that is while a byte from 0x80 is still to
    // come. So NUL bytes always come back, so do bytes 1..7 with no byte from
    // 0x80 after them, and a marker is never taken from the last word. A
    // byte 1..7 with a byte from 0x80 after it is read as a marker: the
    // format cannot tell the two apart.
    const bool marker =
        value >= kMarkerMin && value <= kMarkerMax && words - index > plainLength - written;
    if (marker) {
      destination[written++] = static_cast<uint8_t>(0 - static_cast<uint64_t>(wordAt(index + 1)));
      index += 2;
    } else {
      destination[written++] = static_cast<uint8_t>(value);
      index += 1;
    }
  }
  return written;
}

bool RSA64Crypto::generateKeys(uint32_t bits) {
  return false;
}

const std::string& RSA64Crypto::getPublicKey() {
  return mPublicKey;
}

bool RSA64Crypto::setPublicKey(const std::string& key) {
  return parseKeyText(key, &mPublicExponent, &mPublicModulus);
}

const std::string& RSA64Crypto::getPrivateKey() {
  return mPrivateKey;
}

bool RSA64Crypto::setPrivateKey(const std::string& key) {
  return parseKeyText(key, &mPrivateExponent, &mPrivateModulus);
}

bool RSA64Crypto::parseKeyText(const std::string& text, int64_t* exponent, int64_t* modulus) {
  // Either number may carry its own minus sign ("5--3233"), which the key
  // texts of unusable primes do.
  const char* const end = text.data() + text.size();
  int64_t first = 0;
  int64_t second = 0;
  auto parsed = std::from_chars(text.data(), end, first);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '-') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, second);
  if (parsed.ec != std::errc() || parsed.ptr != end) return false;
  *exponent = first;
  *modulus = second;
  return true;
}

}  // namespace ORNEL
