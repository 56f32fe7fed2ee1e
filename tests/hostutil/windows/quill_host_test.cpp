// Plays a host of quill.dll: loads it with LoadLibrary and reaches it only
// through the names it exports, typed from the C header. What the library
// returns is freed the way the header tells a Windows host to: into the
// process heap.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostutil/corekit_hostutil.h"
#include "support/hostutil_results.h"
#include "support/temp_dir.h"
#include "support/windows/dll_host.h"

namespace {

using corekit_test::dllBesideProgram;
using corekit_test::findExport;
using corekit_test::kHelloBase64;
using corekit_test::kHelloWords;
using corekit_test::readFile;
using corekit_test::TempDir;
using corekit_test::writeFile;

// Looks up an export by name and types it as a pointer to the header's declaration, so every call
// is checked against the header; it uses mLibrary and so only works inside QuillHost tests.
#define QUILL_FUNCTION(name) findExport<decltype(&::name)>(mLibrary, #name)

class QuillHost : public testing::Test {
 protected:
  void SetUp() override {
    // The DLL is loaded from beside the test program; if it does not load, the assertion ends the
    // test before any export is looked up.
    mLibrary = LoadLibraryA(dllBesideProgram("quill.dll").c_str());
    ASSERT_NE(mLibrary, nullptr) << dllBesideProgram("quill.dll") << " error " << GetLastError();
  }
  void TearDown() override {
    // mLibrary is still null when SetUp could not load the library.
    if (mLibrary) {
      EXPECT_TRUE(FreeLibrary(mLibrary));
    }
  }

  // A result of the library, checked to be a block of the process heap of at
  // least size bytes, then freed there. False when it is not such a block.
  static bool freeIntoProcessHeap(void* block, size_t size) {
    if (!block) return false;
    // HeapSize reports (SIZE_T)-1 when it fails; a block smaller than size is also refused and not
    // freed.
    const SIZE_T held = HeapSize(GetProcessHeap(), 0, block);
    return held != static_cast<SIZE_T>(-1) && held >= size &&
           HeapFree(GetProcessHeap(), 0, block) != 0;
  }

  HMODULE mLibrary = nullptr;
};

TEST_F(QuillHost, ExportsItsFunctionsAndNotItsCallbacks) {
  const char* const exported[] = {"decodeString",
                                  "decodeStringWithKeys",
                                  "decryptFile",
                                  "encodeAsBase64",
                                  "encodeString",
                                  "encodeStringWithKeys",
                                  "encryptFile",
                                  "eval",
                                  "freeGlobal",
                                  "getDecodingStringSize",
                                  "getEncodingStringData",
                                  "getEncodingStringSize",
                                  "getID",
                                  "getPluginDesc",
                                  "getPluginName",
                                  "getPluginVersion",
                                  "getPluginsNumber",
                                  "getRandomValue",
                                  "getTestAPI",
                                  "init",
                                  "initKeys",
                                  "setAttributes"};
  // Each of the 22 entry points of the header must resolve by name.
  for (const char* name : exported) EXPECT_NE(GetProcAddress(mLibrary, name), nullptr) << name;
  // The library's internal helpers and callbacks must not be reachable by name.
  for (const char* name : {"_malloc", "_free", "_consoleLog", "__exit", "base64_encode",
                           "decode_rc4", "psnip_cpu_count", "quillEntryPoint"}) {
    EXPECT_EQ(GetProcAddress(mLibrary, name), nullptr) << name;
  }
}

TEST_F(QuillHost, WordArraysMatchTheKnownAnswersAndFreeIntoTheProcessHeap) {
  auto init = QUILL_FUNCTION(init);
  auto freeGlobal = QUILL_FUNCTION(freeGlobal);
  auto getEncodingStringSize = QUILL_FUNCTION(getEncodingStringSize);
  auto encodeString = QUILL_FUNCTION(encodeString);
  auto getDecodingStringSize = QUILL_FUNCTION(getDecodingStringSize);
  auto decodeString = QUILL_FUNCTION(decodeString);
  auto getEncodingStringData = QUILL_FUNCTION(getEncodingStringData);
  auto encodeAsBase64 = QUILL_FUNCTION(encodeAsBase64);
  auto encodeStringWithKeys = QUILL_FUNCTION(encodeStringWithKeys);
  auto decodeStringWithKeys = QUILL_FUNCTION(decodeStringWithKeys);

  init("host", 0);
  // 48 bytes are 6 words of 8: word 0 and one word for each character of "hello".
  ASSERT_EQ(getEncodingStringSize("hello"), 48);
  int64_t* words = encodeString("hello");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(std::vector<int64_t>(words, words + 6), kHelloWords);
  // The character count comes from word 0.
  EXPECT_EQ(getDecodingStringSize(words), 5);
  EXPECT_EQ(getEncodingStringData(words, 0), 0xCD);  // 5960397 = 0x5AF2CD
  char* text = decodeString(words);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "hello");
  // The text needs 5 characters and a terminator; the words need all 48 bytes.
  EXPECT_TRUE(freeIntoProcessHeap(text, 6));
  EXPECT_TRUE(freeIntoProcessHeap(words, 48));

  char base64[128] = {};
  ASSERT_EQ(encodeAsBase64(base64, "hello"), 1);
  EXPECT_STREQ(base64, kHelloBase64);

  // High-bit bytes take a random word from the C runtime, whose generator
  // differs from Linux's: they round-trip without matching Linux's words.
  for (const char* sample : {"caf\xC3\xA9 \xE2\x82\xAC 100", "\xFF\x80 plain"}) {
    int64_t* mixed = encodeString(sample);
    ASSERT_NE(mixed, nullptr) << sample;
    char* back = decodeString(mixed);
    ASSERT_NE(back, nullptr) << sample;
    EXPECT_STREQ(back, sample);
    EXPECT_TRUE(freeIntoProcessHeap(back, std::strlen(sample) + 1));
    // Only one word is asked of this block, since the number of words for these samples is not
    // checked.
    EXPECT_TRUE(freeIntoProcessHeap(mixed, 8));
  }

  // Other keys, then the default pair again.
  int64_t* keyed = encodeStringWithKeys("keyed text", 61, 53);
  ASSERT_NE(keyed, nullptr);
  char* keyedBack = decodeStringWithKeys(keyed, 61, 53);
  ASSERT_NE(keyedBack, nullptr);
  EXPECT_STREQ(keyedBack, "keyed text");
  EXPECT_TRUE(freeIntoProcessHeap(keyedBack, 11));
  EXPECT_TRUE(freeIntoProcessHeap(keyed, 8));
  int64_t* again = encodeString("hello");
  ASSERT_NE(again, nullptr);
  // The default pair still gives the known words, so the keyed calls did not replace it.
  EXPECT_EQ(std::vector<int64_t>(again, again + 6), kHelloWords);
  EXPECT_TRUE(freeIntoProcessHeap(again, 48));
  freeGlobal();
}

TEST_F(QuillHost, FilesAttributesAndTheRest) {
  auto init = QUILL_FUNCTION(init);
  auto initKeys = QUILL_FUNCTION(initKeys);
  auto freeGlobal = QUILL_FUNCTION(freeGlobal);
  auto encodeString = QUILL_FUNCTION(encodeString);
  auto getEncodingStringSize = QUILL_FUNCTION(getEncodingStringSize);
  auto encryptFile = QUILL_FUNCTION(encryptFile);
  auto decryptFile = QUILL_FUNCTION(decryptFile);
  auto setAttributes = QUILL_FUNCTION(setAttributes);
  auto getID = QUILL_FUNCTION(getID);
  auto getPluginsNumber = QUILL_FUNCTION(getPluginsNumber);
  auto getPluginVersion = QUILL_FUNCTION(getPluginVersion);
  auto getPluginName = QUILL_FUNCTION(getPluginName);
  auto getPluginDesc = QUILL_FUNCTION(getPluginDesc);
  auto getTestAPI = QUILL_FUNCTION(getTestAPI);
  auto getRandomValue = QUILL_FUNCTION(getRandomValue);
  auto eval = QUILL_FUNCTION(eval);

  // These keys are used by the file calls below.
  initKeys(197, 100003);
  const TempDir dir;
  writeFile(dir.file("plain.txt"), "a text to keep from casual eyes");
  ASSERT_EQ(encryptFile(dir.file("cipher.bin").c_str(), dir.file("plain.txt").c_str()), 1);
  // 31 characters plus word 0, at 8 bytes each, make 256 bytes.
  EXPECT_EQ(readFile(dir.file("cipher.bin")).size(), (31u + 1) * 8);
  ASSERT_EQ(decryptFile(dir.file("back.txt").c_str(), dir.file("cipher.bin").c_str()), 1);
  EXPECT_EQ(readFile(dir.file("back.txt")), "a text to keep from casual eyes");
  // A missing input file gives 0.
  EXPECT_EQ(decryptFile(dir.file("none.txt").c_str(), dir.file("missing.bin").c_str()), 0);

  init("host", 0);
  const char* json = R"({"id":"app-7","build":1,"plugins":[{"v":"1.0","n":"alpha","d":"first"}]})";
  int64_t* words = encodeString(json);
  ASSERT_NE(words, nullptr);
  // The byte size of the word array comes from getEncodingStringSize.
  setAttributes(getEncodingStringSize(json), words);
  HeapFree(GetProcessHeap(), 0, words);
  // The getters still answer after the word array was freed, so setAttributes keeps what it needs
  // from it.
  EXPECT_STREQ(getID(), "app-7");
  ASSERT_EQ(getPluginsNumber(), 1);
  EXPECT_STREQ(getPluginVersion(0), "1.0");
  EXPECT_STREQ(getPluginName(0), "alpha");
  EXPECT_STREQ(getPluginDesc(0), "first");
  // An index past the plugin count gives null.
  EXPECT_EQ(getPluginName(1), nullptr);

  char api[16] = {};
  getTestAPI(api);
  EXPECT_STREQ(api, "i am string");
  const int value = getRandomValue();
  EXPECT_GE(value, 0);
  // The value lies between 0 and RAND_MAX.
  EXPECT_LE(value, RAND_MAX);
  eval("nothing runs this");
  freeGlobal();
  // freeGlobal drops the record, so getID gives null afterwards.
  EXPECT_EQ(getID(), nullptr);
}

}  // namespace
