/*
 * Wraps OpenSSL's RC4 and MD5 for the C interface. decode_rc4 allocates a zeroed output one byte
 * longer than the input and fills it through hostutil::rc4, which builds a fresh key schedule on
 * each call. encode_rc4 forwards to decode_rc4. buildMD5 hashes in slices and writes its hex
 * digest only afterwards.
 */
#include "hostutil/crypto_codecs.h"

#include <openssl/md5.h>
#include <openssl/rc4.h>

#include <cstdlib>

#include "generated/resource_key.h"
#include "hostutil/corekit_hostutil.h"

const uint8_t* const _RC4_KEY = ORNEL::SHARE::cResourceKey;
const int _RC4_KEY_LEN = ORNEL::SHARE::cResourceKeyLength;

namespace {
// MD5 is fed in slices of at most this many bytes.
constexpr int kMD5Chunk = 1024;
}  // namespace

namespace hostutil {

void rc4(const uint8_t* key, int keyLength, const uint8_t* in, uint8_t* out, int64_t length) {
  RC4_KEY schedule;
  RC4_set_key(&schedule, keyLength, key);
  RC4(&schedule, static_cast<size_t>(length), in, out);
}

}  // namespace hostutil

extern "C" {

unsigned char* decode_rc4(int keyLength, const unsigned char* key, const unsigned char* data,
                          int length) {
  if (keyLength <= 0 || !key || length < 0 || (!data && length > 0)) return nullptr;
  // The extra zero byte terminates the result, so length 0 gives a one-byte empty text; the block
  // comes from calloc, not _malloc.
  auto* out = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
  if (out) hostutil::rc4(key, keyLength, data, out, length);
  return out;
}

unsigned char* encode_rc4(int keyLength, const unsigned char* key, const unsigned char* data,
                          int length) {
  return decode_rc4(keyLength, key, data, length);
}

void buildMD5(char* hexOut, const void* data, int length) {
  MD5_CTX context;
  MD5_Init(&context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Null data hashes nothing, so the result is the empty input's MD5; length 2500 is fed as 1024,
  // 1024 and 452 bytes.
  for (int done = 0; bytes && done < length;) {
    const int step = length - done < kMD5Chunk ? length - done : kMD5Chunk;
    MD5_Update(&context, bytes + done, static_cast<size_t>(step));
    done += step;
  }
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_Final(digest, &context);
  // Written only now: hexOut may overlap data, which is hashed in full.
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    // Each digest byte becomes two digits, high nibble first: 0xA7 gives "a7".
    hexOut[2 * i] = kHex[digest[i] >> 4];
    hexOut[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  hexOut[2 * MD5_DIGEST_LENGTH] = '\0';
}

}  // extern "C"
