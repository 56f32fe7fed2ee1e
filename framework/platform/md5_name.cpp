/*
 * Computes an MD5 digest of a buffer with OpenSSL and writes it as 32 lower-case hex digits; the
 * string form hashes the string's bytes through the buffer form.
 */
#include "framework/platform/md5_name.h"

#include <openssl/md5.h>

#include "framework/entry_points.h"

namespace ORNEL {
namespace Platform {

namespace {
// The digest is fed in slices so that no caller's buffer has to be copied.
constexpr uint32_t kChunk = 1024;
}  // namespace

std::string buildMD5Code(const void* data, uint32_t size) {
  // Null data is accepted only for zero bytes, which hashes the empty input; otherwise it logs an
  // Error and returns an empty string.
  if (!data && size != 0) {
    logger()->outputString(ORNEL::Error, "MD5 of {0} bytes without data", size);
    return std::string();
  }
  MD5_CTX context;
  MD5_Init(&context);
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (uint32_t done = 0; done < size;) {
    // The last slice takes what is left: 2500 bytes go in as 1024, 1024 and 452.
    const uint32_t step = size - done < kChunk ? size - done : kChunk;
    MD5_Update(&context, bytes + done, step);
    done += step;
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);

  static const char kHex[] = "0123456789abcdef";
  std::string text(2 * MD5_DIGEST_LENGTH, '0');
  for (size_t i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    // High nibble first, so the byte 0xA5 is written "a5".
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return text;
}

std::string buildMD5Code(const std::string& text) {
  return buildMD5Code(text.data(), static_cast<uint32_t>(text.size()));
}

}  // namespace Platform
}  // namespace ORNEL
