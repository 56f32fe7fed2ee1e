// Malformed input for every decoder of the host utility library. Inputs sit
// in heap blocks of exactly their size, so a read past them fails the run
// under AddressSanitizer; a word array that does not decode gives null or 0
// and leaves outputs and the attribute record as they were.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"
#include "support/temp_dir.h"

namespace {

using corekit_test::bytesOf;
using corekit_test::encipherDefault;
using corekit_test::exactCopy;
using corekit_test::kDefaultModulus;
using corekit_test::TempDir;

std::string base64Of(const std::string& bytes) {
  // The extra byte of the zero-filled buffer terminates the text, since base64_encode writes no
  // terminator of its own.
  std::vector<char> text(get_base64_encode_size(static_cast<int>(bytes.size())) + 1, '\0');
  base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<int>(bytes.size()), text.data());
  return text.data();
}

// E(x) for each x: words as the default key pair enciphers them.
std::vector<int64_t> enciphered(std::initializer_list<int64_t> values) {
  std::vector<int64_t> words;
  for (int64_t x : values) words.push_back(encipherDefault(x));
  return words;
}

// Joins two word vectors, so that raw words that were never enciphered can sit beside enciphered
// ones.
std::vector<int64_t> operator+(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct MalformedArray {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* what;
  std::string bytes;
  // What decodeString, which trusts word 0, gives for the bytes; empty when
  // they do not hold the words that word 0 announces, so it is not asked.
  std::string trusting;
};

std::vector<MalformedArray> malformedArrays() {
  // A valid array of "hello", later cut 3 bytes short so that its last word is incomplete.
  const std::string hello = corekit_test::encodedBytes("hello");
  return {
      {"a marker in the last word", bytesOf(enciphered({2, 'A', 3})), "(null)"},
      {"only a marker", bytesOf(enciphered({1, 5})), "(null)"},
      {"a negative word", bytesOf(enciphered({2, 'A'}) + std::vector<int64_t>{-5}), "(null)"},
      {"a word equal to n", bytesOf(enciphered({1}) + std::vector<int64_t>{kDefaultModulus}),
       "(null)"},
      {"the largest word", bytesOf(enciphered({1}) + std::vector<int64_t>{INT64_MAX}), "(null)"},
      {"a negative marker partner", bytesOf(enciphered({2, 4}) + std::vector<int64_t>{INT64_MIN}),
       "(null)"},
      {"a negative word 0", bytesOf(std::vector<int64_t>{-1} + enciphered({'A'})), "(null)"},
      {"word 0 not below n", bytesOf(std::vector<int64_t>{kDefaultModulus + 3} + enciphered({'A'})),
       "(null)"},
      {"word 0 announcing more words than given", bytesOf(enciphered({5, 'A'})), ""},
      {"word 0 announcing n - 1 words", bytesOf(enciphered({kDefaultModulus - 1, 'A'})), ""},
      {"a word array cut inside a word", hello.substr(0, hello.size() - 3), ""},
      {"fewer than 8 bytes", std::string("\x01\x02\x03", 3), ""},
      {"no bytes", std::string(), ""},
  };
}

// Every test starts from init and ends with freeGlobal, so an attribute record never carries over
// from one test to the next.
class MalformedInputTest : public testing::Test {
 protected:
  void SetUp() override { init("malformed", 0); }
  void TearDown() override { freeGlobal(); }
};

TEST_F(MalformedInputTest, WordArrayDecodersRefuseWithoutReadingPastTheInput) {
  // A record loaded before, which no malformed input may change.
  const std::string record = corekit_test::encodedBytes(R"({"id":"kept","x":0,"p":[]})");
  setAttributes(static_cast<int>(record.size()), record.data());
  ASSERT_STREQ(getID(), "kept");

  const TempDir dir;
  for (const MalformedArray& input : malformedArrays()) {
    SCOPED_TRACE(input.what);
    // A heap block holding exactly the input bytes, with no terminator after them.
    const auto exact = exactCopy(input.bytes);
    if (!input.trusting.empty()) {
      EXPECT_EQ(corekit_test::decodedText(input.bytes), input.trusting);
    }
    // getDecodingStringSize gets no length and reads word 0 directly, so it is only called when a
    // whole word is present; its result is not checked, only that it stays inside the block.
    if (input.bytes.size() >= 8) getDecodingStringSize(exact.get());

    // The sentinel text shows whether a refused decode wrote anything into dst.
    char dst[16] = "untouched";
    const std::string base64 = base64Of(input.bytes);
    // decodeFromBase64 takes a terminated text, so the terminator is part of the exact copy.
    const auto base64Text = exactCopy(base64 + '\0');
    EXPECT_EQ(decodeFromBase64(dst, base64Text.get()), 0);
    EXPECT_STREQ(dst, "untouched");

    corekit_test::writeFile(dir.file("words.bin"), input.bytes);
    // A refused decrypt returns 0 and must not create the output file.
    EXPECT_EQ(decryptFile(dir.file("out.txt").c_str(), dir.file("words.bin").c_str()), 0);
    EXPECT_FALSE(corekit_test::exists(dir.file("out.txt")));

    // The malformed bytes must leave the record loaded above in place and give no plugins.
    setAttributes(static_cast<int>(input.bytes.size()), exact.get());
    EXPECT_STREQ(getID(), "kept");
    EXPECT_EQ(getPluginsNumber(), 0);
  }
}

TEST_F(MalformedInputTest, LengthsThatDisagreeWithTheBytes) {
  const std::string record = corekit_test::encodedBytes(R"({"id":"kept"})");
  setAttributes(static_cast<int>(record.size()), record.data());
  const std::string other = corekit_test::encodedBytes(R"({"id":"new"})");
  const auto exact = exactCopy(other);
  // One word short of what word 0 announces, or no length at all.
  for (int length : {static_cast<int>(other.size()) - 8, static_cast<int>(other.size()) - 1, 7, 0,
                     -8, INT_MIN}) {
    setAttributes(length, exact.get());
    EXPECT_STREQ(getID(), "kept") << length;
  }
  // A null array is refused even with the right length.
  setAttributes(static_cast<int>(other.size()), nullptr);
  EXPECT_STREQ(getID(), "kept");
  // The same bytes with their full length do replace the record, so the refusals above come from
  // the lengths alone.
  setAttributes(static_cast<int>(other.size()), exact.get());
  EXPECT_STREQ(getID(), "new");
  // A null array has size 0.
  EXPECT_EQ(getDecodingStringSize(nullptr), 0);
}

TEST_F(MalformedInputTest, BytesAfterTheAnnouncedWordsAreNotRead) {
  // Word 0 announces how many words follow; every decoder takes those and
  // leaves whatever comes after them, a whole word or a part of one.
  const std::string json = R"({"id":"hi"})";
  const std::string words = corekit_test::encodedBytes(json);
  // A whole enciphered word, three loose bytes that make only part of a word, and a complete
  // second array.
  const std::vector<std::string> trailers = {
      bytesOf(enciphered({'x'})),
      std::string(3, 'x'),
      corekit_test::encodedBytes("a second array"),
  };
  const TempDir dir;
  for (const std::string& trailer : trailers) {
    const std::string bytes = words + trailer;
    SCOPED_TRACE(trailer.size());
    EXPECT_EQ(corekit_test::decodedText(bytes), json);

    const auto base64 = exactCopy(base64Of(bytes) + '\0');
    // The decoded bytes hold 8 per word and there is one word per character plus word 0, so size /
    // 8 leaves room for the text and its terminator.
    std::vector<char> dst(get_base64_decode_size(base64.get(), stringLength(base64.get())) / 8);
    ASSERT_EQ(decodeFromBase64(dst.data(), base64.get()), 1);
    EXPECT_EQ(std::string(dst.data()), json);

    corekit_test::writeFile(dir.file("words.bin"), bytes);
    ASSERT_EQ(decryptFile(dir.file("out.txt").c_str(), dir.file("words.bin").c_str()), 1);
    EXPECT_EQ(corekit_test::readFile(dir.file("out.txt")), json);

    // Each round loads the record into a newly initialised state.
    freeGlobal();
    init("trailing", 0);
    const auto exact = exactCopy(bytes);
    setAttributes(static_cast<int>(bytes.size()), exact.get());
    EXPECT_STREQ(getID(), "hi");
  }
}

TEST(MalformedBase64Test, OddLengthsStayInsideTheirBuffers) {
  for (const std::string text : {"Q", "QU", "QUJ", "=", "==", "====", "Q===", "QUJDR", "!!!!!"}) {
    SCOPED_TRACE(text);
    const auto exact = exactCopy(text);
    const int length = static_cast<int>(text.size());
    const int size = get_base64_decode_size(exact.get(), length);
    // The block has at least one byte even when the decoded size is 0 or less.
    std::unique_ptr<unsigned char[]> out(new unsigned char[size > 0 ? size : 1]);
    EXPECT_EQ(base64_decode(exact.get(), length, out.get()), size);

    const auto terminated = exactCopy(text + '\0');
    // One byte more than the decoded size holds the terminator that rc4DecodeFromBase64 writes.
    std::unique_ptr<char[]> dst(new char[size + 1]);
    // The decoder returns 1 only when at least one byte decodes.
    EXPECT_EQ(rc4DecodeFromBase64(dst.get(), terminated.get()), size > 0 ? 1 : 0);
  }
}

TEST(MalformedJsonTest, TextsThatDoNotParseGiveNoTree) {
  // 1101 elements plus the array make 1102 tokens, above the 1024 that parseJSONString accepts.
  std::string manyTokens = "[";
  for (int i = 0; i < 1100; ++i) manyTokens += "1,";
  manyTokens += "1]";
  for (const std::string& json :
       {std::string(""), std::string("   \n\t"), std::string("{"), std::string(R"({"a":)"),
        std::string("[1,2"), std::string("}"), std::string("]"), std::string(R"("cut)"),
        std::string("[}"), std::string(R"({"a":"x\u12)"), std::string(R"({"a":"\q"})"),
        manyTokens}) {
    SCOPED_TRACE(json.substr(0, 20));
    const auto exact = exactCopy(json + '\0');
    // The sentinel count must survive every refused parse.
    int count = -7;
    EXPECT_EQ(parseJSONString(exact.get(), &count), nullptr);
    EXPECT_EQ(count, -7);
  }
  // A null text gives no tree, and a null count is accepted along with it.
  EXPECT_EQ(parseJSONString(nullptr, nullptr), nullptr);
}

}  // namespace
