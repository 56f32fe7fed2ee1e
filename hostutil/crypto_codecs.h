// RC4 and MD5 of the host utility library, over OpenSSL's libcrypto, and
// the RC4 key of its base64 RC4 text form: the bytes of the resource key
// (a build setting). Nothing here logs or hands out the key.
#pragma once

#include <cstdint>

#include "hostutil/hostutil_visibility.h"

// The key of rc4EncodeAsBase64 and rc4DecodeFromBase64 and its length.
extern HOSTUTIL_LOCAL const uint8_t* const _RC4_KEY;
extern HOSTUTIL_LOCAL const int _RC4_KEY_LEN;

namespace hostutil {

// RC4 of length bytes from in to out (which may be the same) under key,
// with a fresh key schedule.
HOSTUTIL_LOCAL void rc4(const uint8_t* key, int keyLength, const uint8_t* in, uint8_t* out,
                        int64_t length);

}  // namespace hostutil
