// The framework's decoders of outside text: the first byte picks one, the
// rest is its input.
//
//   J  JSON markup: a document made from the text, walked through its nodes
//      and attributes; what parses prints a text that parses back and prints
//      the same, and a copy of the root prints as the root does.
//   B  base64 decoding: the size asked first is the size decoded, the two
//      decoding forms agree, and what decodes encodes and decodes back.
//   N  text to numbers (the next byte is the base) and to a boolean.
//   K  RSA key texts: a key text is taken or refused whole, and the key texts
//      of a cipher read back into it.
//   R  the small RSA cipher's decrypt of a cipher text: the size answer and
//      the decrypt agree, and nothing is written past one byte per word.
//   P  the small RSA cipher on a plain text: it decrypts back to the text
//      (but for the bytes its format cannot carry).

#include <cstring>
#include <string>
#include <vector>

#include "archives/crypto_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/markup_interface.h"
#include "framework/platform/base64.h"
#include "framework/platform/numbers.h"
#include "fuzz/fuzz_support.h"
#include "generated/hostutil_primes.h"

using ORNEL::IMarkupAttribute;
using ORNEL::IMarkupNode;
using ORNEL::IMarkupObject;
using ORNEL::IRSACrypto;
using ORNEL::kMarkupSelf;
using ORNEL::MarkupAttributeType;
using ORNEL::RefPtr;

namespace {

// Nodes and elements visited per document.
constexpr size_t kMaxVisits = 256;
// The primes of the cipher the RSA modes use: the build's default key pair.
constexpr int64_t kPrimeP = hostutil::cDefaultPrimes[0];
constexpr int64_t kPrimeQ = hostutil::cDefaultPrimes[1];

RefPtr<IMarkupObject> parseJSON(const std::string& text) {
  return RefPtr<IMarkupObject>(getFactory()->createJSONObjectFromString(text));
}

// Reads every value an attribute offers, and queues the objects below it.
void readAttribute(IMarkupAttribute* attribute, std::vector<RefPtr<IMarkupNode>>& pending) {
  attribute->getName();
  const MarkupAttributeType type = attribute->getType();
  attribute->getValueAsBoolean(kMarkupSelf);
  attribute->getValueAsNumber(kMarkupSelf);
  attribute->getValueAsString(kMarkupSelf);
  const uint32_t count = attribute->getNumber();
  if (type != MarkupAttributeType::Array) FUZZ_CHECK(count == 0);
  for (uint32_t i = 0; i < count && i < 8; ++i) {
    attribute->getValueAsBoolean(i);
    attribute->getValueAsNumber(i);
    attribute->getValueAsString(i);
    if (RefPtr<IMarkupNode> object = attribute->getValueAsObject(i)) pending.push_back(object);
  }
  // Past the last element there is nothing.
  FUZZ_CHECK(!attribute->getValueAsObject(count));
}

void walkDocument(IMarkupObject* document) {
  std::vector<RefPtr<IMarkupNode>> pending;
  pending.push_back(RefPtr<IMarkupNode>(document->getRoot()));
  for (size_t visits = 0; !pending.empty() && visits < kMaxVisits; ++visits) {
    RefPtr<IMarkupNode> node = pending.back();
    pending.pop_back();
    if (!node) continue;
    node->getName();
    node->getText();
    const uint32_t attributes = node->getAttributeNumber();
    FUZZ_CHECK(node->hasAnyAttribute() == (attributes != 0));
    for (uint32_t i = 0; i < attributes && i < 16; ++i) {
      RefPtr<IMarkupAttribute> attribute = node->getAttributeByIndex(i);
      FUZZ_CHECK(attribute);
      readAttribute(attribute.get(), pending);
      node->getAttributeByName(attribute->getName());
      node->getAttributeAsNumber(attribute->getName());
      node->getAttributeAsString(attribute->getName());
    }
    FUZZ_CHECK(!node->getAttributeByIndex(attributes));
    for (RefPtr<IMarkupNode> child = node->getChild(); child && pending.size() < kMaxVisits;
         child = child->getNext()) {
      pending.push_back(child);
    }
  }
}

void fuzzJSON(const std::string& text) {
  const uint64_t errors = corekit_fuzz::errorLines();
  RefPtr<IMarkupObject> document = parseJSON(text);
  // Text that does not parse says why.
  FUZZ_CHECK(document || corekit_fuzz::errorLines() > errors);
  if (!document) return;
  walkDocument(document.get());
  const std::string printed = document->toText().toString();
  RefPtr<IMarkupObject> again = parseJSON(printed);
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->toText().toString() == printed);

  RefPtr<IMarkupNode> root = again->getRoot();
  FUZZ_CHECK(root);
  RefPtr<IMarkupNode> copy = root->clone();
  FUZZ_CHECK(copy);
  FUZZ_CHECK(copy->toText().toString() == root->toText().toString());
  // Removing members leaves a document that still prints and parses.
  if (RefPtr<IMarkupAttribute> first = root->getAttributeByIndex(0)) {
    const std::string name = first->getName();
    first = nullptr;
    root->removeAttribute(name);
    FUZZ_CHECK(parseJSON(again->toText().toString()));
  }
}

std::string decodeBase64(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto length = static_cast<uint32_t>(text.size());
  const uint32_t size = ORNEL::Platform::base64ToData(nullptr, text.data(), length);
  FUZZ_CHECK(static_cast<int64_t>(size) ==
             getBase64DecodeSize(bytes, static_cast<int>(text.size())));
  if (size == 0) return std::string();
  std::string decoded(size, '\0');
  FUZZ_CHECK(ORNEL::Platform::base64ToData(&decoded[0], text.data(), length) == size);
  std::string again(size, '\0');
  FUZZ_CHECK(base64Decode(bytes, static_cast<int>(text.size()),
                          reinterpret_cast<unsigned char*>(&again[0])) == static_cast<int>(size));
  FUZZ_CHECK(again == decoded);
  return decoded;
}

void fuzzBase64(const std::string& text) {
  const std::string decoded = decodeBase64(text);
  if (decoded.empty()) return;
  const auto size = static_cast<uint32_t>(decoded.size());
  std::string encoded(ORNEL::Platform::dataToBase64(nullptr, decoded.data(), size), '\0');
  FUZZ_CHECK(!encoded.empty());
  FUZZ_CHECK(ORNEL::Platform::dataToBase64(&encoded[0], decoded.data(), size) == encoded.size());
  FUZZ_CHECK(decodeBase64(encoded) == decoded);
}

void fuzzNumbers(const std::string& input) {
  if (input.empty()) return;
  const auto base = static_cast<uint32_t>(static_cast<unsigned char>(input[0])) % 40;
  // The text ends at its first NUL, as a C string does.
  const std::string text = input.substr(1);
  const char* c = text.c_str();
  using ORNEL::Platform::convertStringToNumber;
  convertStringToNumber<int, char>(c, base);
  convertStringToNumber<long, char>(c, base);
  convertStringToNumber<unsigned int, char>(c, base);
  convertStringToNumber<long long, char>(c, base);
  convertStringToNumber<unsigned long long, char>(c, base);
  convertStringToNumber<float, char>(c, base);
  convertStringToNumber<double, char>(c, base);
  ORNEL::Platform::convertStringToBoolean<char>(c);
  ORNEL::Platform::convertStringToHash32<char>(text.data(), static_cast<uint32_t>(text.size()));
}

RefPtr<IRSACrypto> makeRSA() {
  RefPtr<IRSACrypto> rsa = getFactory()->createRSA64Crypto(kPrimeP, kPrimeQ);
  FUZZ_CHECK(rsa);
  return rsa;
}

std::string rsaEncrypt(IRSACrypto* rsa, const std::string& plain) {
  const auto* source = reinterpret_cast<const uint8_t*>(plain.data());
  const auto length = static_cast<uint32_t>(plain.size());
  std::string cipher(rsa->encrypt(nullptr, source, length), '\0');
  if (!cipher.empty()) {
    FUZZ_CHECK(rsa->encrypt(reinterpret_cast<uint8_t*>(&cipher[0]), source, length) ==
               cipher.size());
  }
  return cipher;
}

// The decrypt of a cipher text into a buffer of exactly one byte per word
// after the length word, which is all it may write. What it writes is
// handed back through plain.
uint32_t rsaDecrypt(IRSACrypto* rsa, const std::string& cipher, std::string& plain) {
  const auto* source = reinterpret_cast<const uint8_t*>(cipher.data());
  const auto length = static_cast<uint32_t>(cipher.size());
  const uint32_t answer = rsa->decrypt(nullptr, source, length);
  const size_t words = cipher.size() >= 8 ? (cipher.size() - 8) / 8 : 0;
  std::vector<uint8_t> buffer(words == 0 ? 1 : words);
  const uint32_t decrypted = rsa->decrypt(buffer.data(), source, length);
  FUZZ_CHECK(decrypted == answer);
  plain.assign(reinterpret_cast<const char*>(buffer.data()), std::min<size_t>(decrypted, words));
  return decrypted;
}

void fuzzKeyText(const std::string& text) {
  RefPtr<IRSACrypto> rsa = makeRSA();
  const std::string publicKey = rsa->getPublicKey();
  const std::string privateKey = rsa->getPrivateKey();
  FUZZ_CHECK(rsa->setPublicKey(publicKey) && rsa->setPrivateKey(privateKey));
  rsa->setPublicKey(text);
  rsa->setPrivateKey(text);
  // Setting a key leaves the key texts as they were made.
  FUZZ_CHECK(rsa->getPublicKey() == publicKey && rsa->getPrivateKey() == privateKey);
  std::string plain;
  rsaDecrypt(rsa.get(), rsaEncrypt(rsa.get(), "corekit \x80\xff"), plain);

  RefPtr<IRSACrypto> placeholder = getFactory()->createRSACrypto();
  FUZZ_CHECK(placeholder);
  placeholder->setPublicKey(text);
  placeholder->setPrivateKey(text);
}

void fuzzCipherText(const std::string& cipher) {
  RefPtr<IRSACrypto> rsa = makeRSA();
  std::string plain;
  rsaDecrypt(rsa.get(), cipher, plain);
}

void fuzzPlainText(const std::string& plain) {
  if (plain.empty() || plain.size() > 4096) return;
  RefPtr<IRSACrypto> rsa = makeRSA();
  const std::string cipher = rsaEncrypt(rsa.get(), plain);
  FUZZ_CHECK(!cipher.empty());
  std::string back;
  FUZZ_CHECK(rsaDecrypt(rsa.get(), cipher, back) == plain.size());
  bool markerBytes = false;
  bool highBytes = false;
  for (unsigned char c : plain) {
    markerBytes = markerBytes || (c >= 1 && c <= 7);
    highBytes = highBytes || c >= 0x80;
  }
  // A byte of 1 to 7 beside bytes from 0x80 may be taken for a marker.
  if (!(markerBytes && highBytes)) FUZZ_CHECK(back == plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corekit_fuzz::quietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 20) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 'J':
      fuzzJSON(input);
      break;
    case 'B':
      fuzzBase64(input);
      break;
    case 'N':
      fuzzNumbers(input);
      break;
    case 'K':
      fuzzKeyText(input);
      break;
    case 'R':
      fuzzCipherText(input);
      break;
    case 'P':
      fuzzPlainText(input);
      break;
    default:
      break;
  }
  return 0;
}
