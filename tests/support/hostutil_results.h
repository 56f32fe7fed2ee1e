// Helpers for tests of the host utility library: owners of its results
// (freed with _free) and word arrays as plain bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "generated/hostutil_primes.h"
#include "hostutil/corekit_hostutil.h"

namespace corekit_test {

struct HostFree {
  void operator()(void* block) const { _free(block); }
};
using HostText = std::unique_ptr<char, HostFree>;
using HostWords = std::unique_ptr<int64_t, HostFree>;

// The default key pair's modulus n.
inline constexpr int64_t kDefaultModulus =
    static_cast<int64_t>(hostutil::cDefaultPrimes[0]) * hostutil::cDefaultPrimes[1];

// The words of "hello" under the default key pair.
inline const std::vector<int64_t> kHelloWords = {5960397,  1570204,  13137596,
                                                 18662644, 18662644, 18352587};
// The base64 word array of "hello" under the default key pair.
constexpr char kHelloBase64[] = "zfJaAAAAAACc9RcAAAAAALx2yAAAAAAA9MQcAQAAAAD0xBwBAAAAAMsJGAEAAAAA";

// The bytes of text's word array under the current key pair ("" when it
// cannot be encoded).
std::string encodedBytes(const std::string& text);
// The words of a word array's bytes.
std::vector<int64_t> wordsOf(const std::string& bytes);
// The bytes of words, little-endian.
std::string bytesOf(const std::vector<int64_t>& words);
// The text decodeString gives for bytes (copied into a buffer of exactly
// their size, so a read past them is caught under AddressSanitizer), or
// "(null)" for null.
std::string decodedText(const std::string& bytes);
// bytes in a heap block of exactly their size (one byte when there are
// none), so that a read past them is caught under AddressSanitizer.
std::unique_ptr<char[]> exactCopy(const std::string& bytes);
// The default key pair's E(x), for building word arrays by hand.
int64_t encipherDefault(int64_t x);

}  // namespace corekit_test
