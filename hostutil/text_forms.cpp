// The text forms of the host utility library: base64 of a text's word array
// and base64 of RC4 under the built-in key. Each writes a terminated result
// into the caller's buffer and answers 1, or 0 with the buffer untouched.
// Intermediate buffers that held plain text are overwritten before they are
// freed.
#include <cstring>

#include "hostutil/corekit_hostutil.h"
#include "hostutil/crypto_codecs.h"
#include "hostutil/host_memory.h"
#include "hostutil/word_cipher.h"

namespace {

using hostutil::HostBuffer;

// The bytes of a base64 text in a new buffer; empty for an empty text or
// one that decodes to nothing.
HostBuffer decodeBase64(const char* base64, HostBuffer::Contents contents) {
  const int length = stringLength(base64);
  const int size = get_base64_decode_size(base64, length);
  if (size <= 0) return {};
  HostBuffer bytes = HostBuffer::zeroed(size, contents);
  if (bytes) base64_decode(base64, length, bytes.bytes());
  return bytes;
}

}  // namespace

extern "C" {

int encodeAsBase64(char* dst, const char* text) {
  int64_t size = 0;
  HostBuffer words(hostutil::encodeWords(text, &size), size, HostBuffer::Contents::Plain);
  const int length = get_base64_encode_size(static_cast<int>(size));
  if (!words || length == 0) return 0;
  base64_encode(words.bytes(), static_cast<int>(size), dst);
  dst[length] = '\0';
  return 1;
}

int decodeFromBase64(char* dst, const char* base64) {
  const HostBuffer words = decodeBase64(base64, HostBuffer::Contents::Plain);
  const HostBuffer text = hostutil::decodeWords(words.data(), words.size());
  if (!text) return 0;
  std::memcpy(dst, text.data(), std::strlen(text.data()) + 1);
  return 1;
}

int rc4EncodeAsBase64(char* dst, const char* text) {
  const int length = stringLength(text);
  const int encodedLength = get_base64_encode_size(length);
  if (encodedLength == 0) return 0;
  HostBuffer cipher = HostBuffer::zeroed(length, HostBuffer::Contents::Plain);
  if (!cipher) return 0;
  hostutil::rc4(_RC4_KEY, _RC4_KEY_LEN, reinterpret_cast<const uint8_t*>(text), cipher.bytes(),
                length);
  base64_encode(cipher.bytes(), length, dst);
  dst[encodedLength] = '\0';
  return 1;
}

int rc4DecodeFromBase64(char* dst, const char* base64) {
  const HostBuffer bytes = decodeBase64(base64, HostBuffer::Contents::Secret);
  if (!bytes) return 0;
  hostutil::rc4(_RC4_KEY, _RC4_KEY_LEN, bytes.bytes(), bytes.bytes(), bytes.size());
  const void* nul = std::memchr(bytes.data(), '\0', static_cast<size_t>(bytes.size()));
  const size_t length =
      nul ? static_cast<const char*>(nul) - bytes.data() : static_cast<size_t>(bytes.size());
  std::memcpy(dst, bytes.data(), length);
  dst[length] = '\0';
  return 1;
}

}  // extern "C"
