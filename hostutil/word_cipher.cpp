#include "hostutil/word_cipher.h"

#include <cstring>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/key_record.h"

namespace hostutil {

namespace {

// Words are read and written byte by byte: a host's array need not be
// aligned, and the order is little-endian whatever the machine's.
int64_t loadWord(const unsigned char* at) {
  uint64_t value = 0;
  for (int i = kWordSize - 1; i >= 0; --i) value = (value << 8) | at[i];
  return static_cast<int64_t>(value);
}

void storeWord(unsigned char* at, int64_t word) {
  uint64_t value = static_cast<uint64_t>(word);
  for (int i = 0; i < kWordSize; ++i, value >>= 8) at[i] = static_cast<unsigned char>(value);
}

int64_t encipher(int64_t value, const KeyPair& keys) {
  return rsa_modExp(value, keys.e, keys.n);
}

// D(word), or -1 for a word outside [0, n), which E never makes.
int64_t decipher(int64_t word, const KeyPair& keys) {
  if (word < 0 || word >= keys.n) return -1;
  return rsa_modExp(word, keys.d, keys.n);
}

// The byte size of text's word array, or 0 when it cannot be made: word 0
// must decode back to N, so N stays below n.
int64_t encodedSize(const char* text, KeyPair* keys, int64_t* count) {
  if (!text || !currentKeyPair(keys)) return 0;
  *count = wordCount(text, static_cast<int64_t>(std::strlen(text)));
  if (*count >= keys->n || *count > kMaxWordCount) return 0;
  return (*count + 1) * kWordSize;
}

// What call returns under the key pair of p and q, after which the previous
// key pair is made again; null when the primes are refused.
template <class Call>
auto withKeyPrimes(int p, int q, Call call) -> decltype(call()) {
  const int32_t previous[2] = {gPrimes[0], gPrimes[1]};
  if (!useKeyPrimes(p, q)) return nullptr;
  auto result = call();
  useKeyPrimes(previous[0], previous[1]);
  return result;
}

// N as word 0 announces it, with the current key pair in keys; -1 when
// fewer than 8 bytes are available, there is no key pair, or word 0 does not
// decode to a count the array can hold.
int64_t readWordCount(const void* words, int64_t availableBytes, KeyPair* keys) {
  if (!words || availableBytes < kWordSize || !currentKeyPair(keys)) return -1;
  const int64_t count = decipher(loadWord(static_cast<const unsigned char*>(words)), *keys);
  return count > kMaxWordCount ? -1 : count;
}

// The text of the count words after word 0, all readable, under keys.
HostBuffer decodeText(const void* words, int64_t count, const KeyPair& keys) {
  HostBuffer text = HostBuffer::zeroed(count + 1, HostBuffer::Contents::Secret);
  if (!text) return {};
  const unsigned char* word = static_cast<const unsigned char*>(words) + kWordSize;
  unsigned char* out = text.bytes();
  for (int64_t i = 0; i < count;) {
    const int64_t value = decipher(loadWord(word + i * kWordSize), keys);
    if (value < 0) return {};
    if (value > 7) {
      *out++ = static_cast<unsigned char>(value);
      i += 1;
      continue;
    }
    // A marker: the byte is the negation of the next word's value, and a
    // marker in the last word has none.
    if (i + 1 >= count) return {};
    const int64_t negated = decipher(loadWord(word + (i + 1) * kWordSize), keys);
    if (negated < 0) return {};
    *out++ = static_cast<unsigned char>(0 - static_cast<uint64_t>(negated));
    i += 2;
  }
  return text;
}

}  // namespace

int64_t wordCount(const char* text, int64_t length) {
  int64_t count = 0;
  for (int64_t i = 0; i < length; ++i) count += (text[i] & 0x80) ? 2 : 1;
  return count;
}

int64_t* encodeWords(const char* text, int64_t* byteSize) {
  KeyPair keys;
  int64_t count = 0;
  const int64_t size = encodedSize(text, &keys, &count);
  char* block = allocateZeroed(size);
  if (!block) return nullptr;
  unsigned char* out = reinterpret_cast<unsigned char*>(block);
  storeWord(out, encipher(count, keys));
  out += kWordSize;
  for (const char* c = text; *c != '\0'; ++c) {
    const int byte = static_cast<signed char>(*c);
    if (byte < 0) {
      storeWord(out, encipher(randomUint(1, 7), keys));
      out += kWordSize;
    }
    storeWord(out, encipher(byte < 0 ? -byte : byte, keys));
    out += kWordSize;
  }
  *byteSize = size;
  return reinterpret_cast<int64_t*>(block);
}

int64_t announcedWordCount(const void* words, int64_t availableBytes) {
  KeyPair keys;
  return readWordCount(words, availableBytes, &keys);
}

HostBuffer decodeWords(const void* words, int64_t availableBytes) {
  KeyPair keys;
  const int64_t count = readWordCount(words, availableBytes, &keys);
  if (count < 0 || availableBytes / kWordSize < count + 1) return {};
  return decodeText(words, count, keys);
}

}  // namespace hostutil

extern "C" {

int getEncodingStringSize(const char* text) {
  hostutil::KeyPair keys;
  int64_t count = 0;
  return static_cast<int>(hostutil::encodedSize(text, &keys, &count));
}

int64_t* encodeString(const char* text) {
  int64_t size = 0;
  return hostutil::encodeWords(text, &size);
}

int getDecodingStringSize(const void* words) {
  const int64_t count = hostutil::announcedWordCount(words, hostutil::kWordSize);
  return count < 0 ? 0 : static_cast<int>(count);
}

char* decodeString(const void* words) {
  return hostutil::decodeWords(words, hostutil::kTrustWordZero).release();
}

int64_t* encodeStringWithKeys(const char* text, int p, int q) {
  return hostutil::withKeyPrimes(p, q, [text] { return encodeString(text); });
}

char* decodeStringWithKeys(const void* words, int p, int q) {
  return hostutil::withKeyPrimes(p, q, [words] { return decodeString(words); });
}

int getEncodingStringData(const void* data, int i) {
  if (!data || i < 0) return 0;
  return static_cast<const unsigned char*>(data)[i];
}

}  // extern "C"
