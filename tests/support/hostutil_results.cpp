/*
 * Wraps the host utility library's encode and decode calls for tests. Their results come back in
 * owners freed with _free and are turned into std::string bytes, and word arrays convert to and
 * from byte strings at eight bytes a word.
 */
#include "support/hostutil_results.h"

#include <cstring>

namespace corekit_test {

namespace {
constexpr int64_t kPublicExponent = 257;
}  // namespace

std::string encodedBytes(const std::string& text) {
  // The size is taken before encoding and bounds the copy of the returned words; a null result
  // gives "" whatever the size.
  const int size = getEncodingStringSize(text.c_str());
  const HostWords words(encodeString(text.c_str()));
  if (!words) return std::string();
  return std::string(reinterpret_cast<const char*>(words.get()), static_cast<size_t>(size));
}

std::vector<int64_t> wordsOf(const std::string& bytes) {
  // A trailing partial word is dropped: 20 bytes give two words, of which 16 bytes are copied.
  std::vector<int64_t> words(bytes.size() / 8);
  std::memcpy(words.data(), bytes.data(), words.size() * 8);
  return words;
}

std::string bytesOf(const std::vector<int64_t>& words) {
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 8);
}

std::string decodedText(const std::string& bytes) {
  const std::unique_ptr<char[]> exact = exactCopy(bytes);
  const HostText text(decodeString(exact.get()));
  return text ? std::string(text.get()) : std::string("(null)");
}

std::unique_ptr<char[]> exactCopy(const std::string& bytes) {
  // An empty string still gets a one-byte block, into which nothing is copied.
  std::unique_ptr<char[]> copy(new char[bytes.size() == 0 ? 1 : bytes.size()]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}

int64_t encipherDefault(int64_t x) {
  return rsa_modExp(x, kPublicExponent, kDefaultModulus);
}

}  // namespace corekit_test
