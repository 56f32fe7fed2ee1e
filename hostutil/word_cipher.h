// The word array: a text enciphered byte by byte into signed 64-bit
// little-endian words under the key pair of the key record.
//
//   word 0        E(N), N the number of words after word 0
//   words 1 .. N  a byte c below 0x80 gives E(c); a byte with the high bit set
//                 gives E(r), r from 1 to 7 (a marker), then E(-c) as a signed
//                 char, 1 to 128
//
// E(x) = x^e mod n and D(y) = y^d mod n. A decoded value of 7 or less is a
// marker, so text bytes 1 to 7 do not come back. The helpers below are the
// length-aware forms behind the exported functions; they read nothing beyond
// the bytes they are given.
#pragma once

#include <cstdint>

#include "hostutil/host_memory.h"
#include "hostutil/hostutil_visibility.h"

namespace hostutil {

constexpr int64_t kWordSize = 8;
// The largest N whose array of (N + 1) * 8 bytes still fits an int.
constexpr int64_t kMaxWordCount = kMaxBlockSize / kWordSize - 1;

// N for length bytes of text: 1 per byte, 1 more per byte with the high bit.
HOSTUTIL_LOCAL int64_t wordCount(const char* text, int64_t length);

// The word array of text with its byte size; null without a key pair, when N
// is not below n or the array would not fit an int.
HOSTUTIL_LOCAL int64_t* encodeWords(const char* text, int64_t* byteSize);

// The N that word 0 announces, or -1 when fewer than 8 bytes are available
// or word 0 does not decode to a count the array can hold.
HOSTUTIL_LOCAL int64_t announcedWordCount(const void* words, int64_t availableBytes);

// The text of a word array of which availableBytes are readable, in a zeroed
// buffer of N + 1 bytes that overwrites itself when freed; empty when the
// array does not decode within those bytes. Bytes after the N + 1 words that
// word 0 announces are not read.
HOSTUTIL_LOCAL HostBuffer decodeWords(const void* words, int64_t availableBytes);

// As much as any array may hold: decodeString takes word 0 at its word.
constexpr int64_t kTrustWordZero = INT64_MAX;

}  // namespace hostutil
