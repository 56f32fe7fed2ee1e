// The host utility library's decoders of outside bytes: the first byte picks
// one, the rest is its input. Every buffer handed in is exactly as large as
// the function's contract asks, so a read or write past it is caught.
//
//   W  a word array (decodeString); a text that decodes encodes and decodes
//      back to itself, and so does the input read as a text.
//   B  a word array's base64 form (decodeFromBase64), likewise.
//   R  the RC4 base64 form (rc4DecodeFromBase64), likewise.
//   A  the attribute record's cipher text (setAttributes): a load takes a
//      whole record or leaves the one before.
//   J  a JSON text made into a token tree (parseJSONString), searched
//      (findJSONToken): every token lies inside the text, and every node
//      sits below its parent.
//   F  a word-array file (decryptFile): the text file it writes is what
//      decodeString makes of the same words.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/platform/files.h"
#include "fuzz/fuzz_support.h"
#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"
#include "support/streams.h"

namespace {

using corekit_test::encodedBytes;
using corekit_test::HostText;

// Bytes 1 to 7 do not survive the word array; nothing after a NUL is text.
bool survivesWordArray(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 1 && c <= 7) return false;
  }
  return text.find('\0') == std::string::npos;
}

// The text of a word array held in exactly its bytes; null when the bytes
// are fewer than the words its word 0 announces, or it does not decode.
char* decodeArray(const std::string& array) {
  if (array.size() < 8) return nullptr;
  std::vector<char> copy(array.begin(), array.end());
  const int64_t count = getDecodingStringSize(copy.data());
  if (count < 0 || static_cast<uint64_t>(count + 1) * 8 > array.size()) return nullptr;
  return decodeString(copy.data());
}

void checkWordArrayRoundTrip(const std::string& text) {
  if (!survivesWordArray(text)) return;
  const std::string array = encodedBytes(text);
  if (array.empty()) return;
  const HostText back(decodeArray(array));
  FUZZ_CHECK(back && text == back.get());
}

void fuzzWordArray(const std::string& input) {
  const HostText text(decodeArray(input));
  if (text) checkWordArrayRoundTrip(text.get());
  checkWordArrayRoundTrip(input);
}

// decodeFromBase64 into a buffer of exactly the size its contract gives;
// empty and false when it refuses.
bool decodeBase64Array(const std::string& base64, std::string& text) {
  const int size = get_base64_decode_size(base64.c_str(), static_cast<int>(base64.size()));
  std::vector<char> dst(static_cast<size_t>(size > 8 ? size / 8 : 1));
  if (decodeFromBase64(dst.data(), base64.c_str()) != 1) return false;
  FUZZ_CHECK(std::memchr(dst.data(), '\0', dst.size()) != nullptr);
  text = dst.data();
  return true;
}

void fuzzBase64Array(const std::string& input) {
  const std::string base64 = input.substr(0, input.find('\0'));
  std::string text;
  if (!decodeBase64Array(base64, text) || !survivesWordArray(text)) return;
  const std::string array = encodedBytes(text);
  if (array.empty()) return;
  std::vector<char> encoded(
      static_cast<size_t>(get_base64_encode_size(static_cast<int>(array.size()))) + 1);
  FUZZ_CHECK(encodeAsBase64(encoded.data(), text.c_str()) == 1);
  std::string back;
  FUZZ_CHECK(decodeBase64Array(encoded.data(), back) && back == text);
}

bool decodeRC4(const std::string& base64, std::string& text) {
  const int size = get_base64_decode_size(base64.c_str(), static_cast<int>(base64.size()));
  std::vector<char> dst(static_cast<size_t>(size > 0 ? size : 0) + 1);
  if (rc4DecodeFromBase64(dst.data(), base64.c_str()) != 1) return false;
  FUZZ_CHECK(std::memchr(dst.data(), '\0', dst.size()) != nullptr);
  text = dst.data();
  return true;
}

void fuzzRC4(const std::string& input) {
  const std::string base64 = input.substr(0, input.find('\0'));
  std::string text;
  if (!decodeRC4(base64, text) || text.empty()) return;
  std::vector<char> encoded(4 * ((text.size() + 2) / 3) + 1);
  FUZZ_CHECK(rc4EncodeAsBase64(encoded.data(), text.c_str()) == 1);
  std::string back;
  FUZZ_CHECK(decodeRC4(encoded.data(), back) && back == text);
}

// The record as its getters show it.
std::string recordText() {
  std::string shown = getID() != nullptr ? getID() : "<none>";
  const int count = getPluginsNumber();
  FUZZ_CHECK(count >= 0);
  for (int i = 0; i < count; ++i) {
    const char* version = getPluginVersion(i);
    const char* name = getPluginName(i);
    const char* desc = getPluginDesc(i);
    FUZZ_CHECK(version != nullptr && name != nullptr && desc != nullptr);
    shown += std::string("|") + version + "|" + name + "|" + desc;
  }
  FUZZ_CHECK(getPluginName(count) == nullptr && getPluginName(-1) == nullptr);
  return shown;
}

void fuzzAttributes(const std::string& input) {
  // Each run starts from a record of its own.
  init(nullptr, 0);
  const std::string before = recordText();
  std::vector<char> words(input.begin(), input.end());
  setAttributes(static_cast<int>(words.size()), words.empty() ? nullptr : words.data());
  const std::string after = recordText();
  // The same words load the same record again.
  setAttributes(static_cast<int>(words.size()), words.empty() ? nullptr : words.data());
  FUZZ_CHECK(recordText() == after);
  if (after == before) return;
  const HostText text(decodeArray(input));
  FUZZ_CHECK(text);
}

void fuzzTokens(const std::string& input) {
  const std::string json = input.substr(0, input.find('\0'));
  int count = -1;
  JSONToken* nodes = parseJSONString(json.c_str(), &count);
  if (nodes == nullptr) return;
  FUZZ_CHECK(count > 0 && count <= 1024);
  for (int i = 0; i < count; ++i) {
    const JSONTokenInfo* token = nodes[i].token;
    FUZZ_CHECK(token != nullptr);
    FUZZ_CHECK(token->start >= 0 && token->start <= token->end &&
               token->end <= static_cast<int>(json.size()));
    FUZZ_CHECK(token->parent >= -1 && token->parent < i);
    if (nodes[i].value != nullptr) {
      FUZZ_CHECK(json.compare(token->start, token->end - token->start, nodes[i].value) == 0);
    }
    if (nodes[i].parent != nullptr) FUZZ_CHECK(nodes[i].parent == &nodes[token->parent]);
    for (JSONToken* child = nodes[i].child; child != nullptr; child = child->next) {
      FUZZ_CHECK(child->parent == &nodes[i]);
    }
  }
  // Search for the text of the last token, which a search from the first
  // reaches when it lies below it (a text of several values has several
  // roots, which are not linked).
  const JSONToken* top = &nodes[count - 1];
  while (top->parent != nullptr) top = top->parent;
  const char* wanted = nodes[count - 1].value != nullptr ? nodes[count - 1].value : "\x01";
  JSONToken* found = findJSONToken(nodes, wanted);
  if (nodes[count - 1].value != nullptr && top == nodes) {
    FUZZ_CHECK(found != nullptr && std::strcmp(found->value, wanted) == 0);
  }
  freeJSONToken(nodes, count);
}

void fuzzWordArrayFile(const std::string& input) {
  corekit_fuzz::clearScratch();
  const std::string source = corekit_fuzz::scratchDirectory() + "/words.bin";
  const std::string target = corekit_fuzz::scratchDirectory() + "/text.txt";
  FUZZ_CHECK(ORNEL::Platform::writeWholeFile(source.c_str(), input.data(),
                                             corekit_test::sizeOf(input)) == input.size());
  const int written = decryptFile(target.c_str(), source.c_str());
  const HostText text(decodeArray(input));
  if (written != 1) return;
  // The file holds at least the words announced, so they decode alike.
  FUZZ_CHECK(text);
  FUZZ_CHECK(corekit_fuzz::readWholeFile(target) == text.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corekit_fuzz::quietLogs();
  // findJSONToken prints every value it visits through the host's console
  // callback; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    corekit_fuzz::fail("standard output goes to /dev/null", __FILE__, __LINE__);
  }
  init(nullptr, 0);
  corekit_fuzz::scratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 20) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'W':
      fuzzWordArray(input);
      break;
    case 'B':
      fuzzBase64Array(input);
      break;
    case 'R':
      fuzzRC4(input);
      break;
    case 'A':
      fuzzAttributes(input);
      break;
    case 'J':
      fuzzTokens(input);
      break;
    case 'F':
      fuzzWordArrayFile(input);
      break;
    default:
      break;
  }
  return 0;
}
