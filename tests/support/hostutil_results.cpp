#include "support/hostutil_results.h"

#include <cstring>

#include "generated/hostutil_primes.h"

namespace corekit_test {

namespace {
constexpr int64_t kDefaultModulus =
    static_cast<int64_t>(hostutil::cDefaultPrimes[0]) * hostutil::cDefaultPrimes[1];
constexpr int64_t kPublicExponent = 257;
}  // namespace

std::string encodedBytes(const std::string& text) {
  const int size = getEncodingStringSize(text.c_str());
  const HostWords words(encodeString(text.c_str()));
  if (!words) return std::string();
  return std::string(reinterpret_cast<const char*>(words.get()), static_cast<size_t>(size));
}

std::vector<int64_t> wordsOf(const std::string& bytes) {
  std::vector<int64_t> words(bytes.size() / 8);
  std::memcpy(words.data(), bytes.data(), words.size() * 8);
  return words;
}

std::string bytesOf(const std::vector<int64_t>& words) {
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

std::string decodedText(const std::string& bytes) {
  const std::unique_ptr<char[]> exact(new char[bytes.size()]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  const HostText text(decodeString(exact.get()));
  return text ? std::string(text.get()) : std::string("(null)");
}

int64_t encipherDefault(int64_t x) {
  return rsa_modExp(x, kPublicExponent, kDefaultModulus);
}

}  // namespace corekit_test
