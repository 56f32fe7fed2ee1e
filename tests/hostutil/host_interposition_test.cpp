// A host program linked against libcorekit.so that defines its own host
// callbacks and, besides, its own functions under some of the library's
// names (init, gcd, ...). The callbacks must replace the library's defaults;
// the other names must not redirect any call that the library makes to its
// own functions. The library's own definitions of those names are reached
// here through dlsym on the library (so no helper of tests/support that calls
// them is used here: its calls would reach the host's).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostutil/corekit_hostutil.h"
#include "support/captured_stdout.h"
#include "support/hostutil_results.h"

namespace {

// What the host's definitions saw.
struct HostRecord {
  std::map<void*, int> blocks;  // live _malloc blocks and their sizes
  int mallocCalls = 0;
  bool failAllocations = false;
  int secretBlocksFreed = 0;  // blocks that still held "zz-secret" when freed
  std::vector<std::string> logged;
  std::vector<int> lengths;
  std::vector<int> numbers;
  std::vector<std::string> scripts;
  std::vector<int> exitCodes;
  int misdirectedCalls = 0;  // calls into the host's same-name functions
};

HostRecord gHost;

}  // namespace

// ---- The host's callbacks ----------------------------------------------

extern "C" void* _malloc(int size) {
  ++gHost.mallocCalls;
  if (gHost.failAllocations || size < 0) return nullptr;
  void* block = std::malloc(static_cast<size_t>(size));
  gHost.blocks[block] = size;
  return block;
}

extern "C" void _free(void* block) {
  if (!block) return;
  const auto it = gHost.blocks.find(block);
  if (it != gHost.blocks.end()) {
    const std::string bytes(static_cast<const char*>(block), static_cast<size_t>(it->second));
    if (bytes.find("zz-secret") != std::string::npos) ++gHost.secretBlocksFreed;
    gHost.blocks.erase(it);
  }
  std::free(block);
}

extern "C" void _consoleLog(const char* text, int length) {
  gHost.logged.push_back(text);
  gHost.lengths.push_back(length);
}

extern "C" void _consoleNumber(int value) {
  gHost.numbers.push_back(value);
}

extern "C" void _consoleBuffer(int value) {
  gHost.numbers.push_back(-value);
}

extern "C" void _runScript(const char* text, int length) {
  gHost.scripts.push_back(std::string(text) + "/" + std::to_string(length));
}

extern "C" void __exit(int code) {
  gHost.exitCodes.push_back(code);
}

// ---- The host's own functions that share the library's names -----------
// Each answers wrongly, so a library call that reached one would show.

extern "C" void init(const char*, int) {
  ++gHost.misdirectedCalls;
}
extern "C" int64_t gcd(int64_t, int64_t) {
  ++gHost.misdirectedCalls;
  return 999;
}
extern "C" void initKeys(int, int) {
  ++gHost.misdirectedCalls;
}
extern "C" int64_t rsa_modExp(int64_t, int64_t, int64_t) {
  ++gHost.misdirectedCalls;
  return 12345;
}
extern "C" int64_t ExtEuclid(int64_t, int64_t) {
  ++gHost.misdirectedCalls;
  return 3;
}
extern "C" int stringLength(const char*) {
  ++gHost.misdirectedCalls;
  return 999;
}
extern "C" int toLower(int c) {
  ++gHost.misdirectedCalls;
  return c + 1;
}
extern "C" int64_t* encodeString(const char*) {
  ++gHost.misdirectedCalls;
  return nullptr;
}
extern "C" char* decodeString(const void*) {
  ++gHost.misdirectedCalls;
  return nullptr;
}
extern "C" void runScript(const char*) {
  ++gHost.misdirectedCalls;
}

namespace {

// The library's own definition of name.
template <class Function>
Function libraryFunction(const char* name) {
  void* library = dlopen(COREKIT_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr) << dlerror();
  void* symbol = library ? dlsym(library, name) : nullptr;
  EXPECT_NE(symbol, nullptr) << name;
  if (library) dlclose(library);
  return reinterpret_cast<Function>(symbol);
}

const auto libraryInit = [](const char* name, int size) {
  libraryFunction<void (*)(const char*, int)>("init")(name, size);
};

class HostInterpositionTest : public testing::Test {
 protected:
  void SetUp() override {
    gHost = HostRecord();
    libraryInit("host", 0);
  }
  void TearDown() override {
    freeGlobal();
    EXPECT_EQ(gHost.misdirectedCalls, 0) << "a library call reached a host function";
    EXPECT_TRUE(gHost.blocks.empty()) << gHost.blocks.size() << " blocks were never freed";
  }
};

TEST_F(HostInterpositionTest, TheHostsDefinitionsAreTheGlobalOnes) {
  // The names really are interposed: a global lookup finds the host's.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_malloc"), reinterpret_cast<void*>(&_malloc));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "init"), reinterpret_cast<void*>(&init));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "gcd"), reinterpret_cast<void*>(&gcd));
  EXPECT_NE(reinterpret_cast<void*>(libraryFunction<void (*)()>("gcd")),
            reinterpret_cast<void*>(&gcd));
}

TEST_F(HostInterpositionTest, CipherTextsAreRightDespiteTheHostsNames) {
  char base64[65];
  ASSERT_EQ(encodeAsBase64(base64, "hello"), 1);
  EXPECT_STREQ(base64, corekit_test::kHelloBase64);
  char text[8];
  ASSERT_EQ(decodeFromBase64(text, base64), 1);
  EXPECT_STREQ(text, "hello");

  int64_t* keyed = encodeStringWithKeys("keyed text", 61, 53);
  ASSERT_NE(keyed, nullptr);
  char* back = decodeStringWithKeys(keyed, 61, 53);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "keyed text");
  _free(back);
  _free(keyed);
  ASSERT_EQ(encodeAsBase64(base64, "hello"), 1);
  EXPECT_STREQ(base64, corekit_test::kHelloBase64);

  EXPECT_EQ(stringEquals("ABC", "abc", 1), 1);
  char rc4[16];
  ASSERT_EQ(rc4EncodeAsBase64(rc4, "hello"), 1);
  EXPECT_STREQ(rc4, "VTqfX18=");
}

TEST_F(HostInterpositionTest, TheLibraryAllocatesThroughTheHost) {
  const auto encode = libraryFunction<int64_t* (*)(const char*)>("encodeString");
  const int before = gHost.mallocCalls;
  int64_t* words = encode("hello");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(gHost.mallocCalls, before + 1);
  ASSERT_EQ(gHost.blocks.count(words), 1u);
  EXPECT_EQ(gHost.blocks[words], 48);
  char* copy = allocString("x");
  EXPECT_EQ(gHost.blocks.count(copy), 1u);
  _free(copy);
  _free(words);

  // A host allocator that fails gives failures, not crashes.
  gHost.failAllocations = true;
  char base64[65] = "kept";
  EXPECT_EQ(encodeAsBase64(base64, "hello"), 0);
  EXPECT_STREQ(base64, "kept");
  EXPECT_EQ(subString("abc", 0, 2), nullptr);
  EXPECT_EQ(parseJSONString("[1]", nullptr), nullptr);
  gHost.failAllocations = false;
}

TEST_F(HostInterpositionTest, TheLibraryPrintsAndRunsThroughTheHost) {
  const std::string printed = corekit_test::capturedStdout([] {
    consoleLog("hello");
    consoleNumber(7);
    consoleBuffer(8);
    eval("run()");
    libraryFunction<int64_t (*)(int64_t, int64_t, int64_t)>("rsa_modExp")(-1, 2, 3);
  });
  EXPECT_EQ(printed, "") << "a default callback ran";

  EXPECT_EQ(gHost.logged, std::vector<std::string>{"hello"});
  EXPECT_EQ(gHost.lengths, std::vector<int>{5});
  EXPECT_EQ(gHost.numbers, (std::vector<int>{7, -8}));
  EXPECT_EQ(gHost.scripts, std::vector<std::string>{"run()/5"});
  EXPECT_EQ(gHost.exitCodes, std::vector<int>{1});
}

// Loads the attribute record from the word array of json.
void loadAttributes(const char* json) {
  int64_t* words = libraryFunction<int64_t* (*)(const char*)>("encodeString")(json);
  ASSERT_NE(words, nullptr);
  setAttributes(getEncodingStringSize(json), words);
  _free(words);
}

TEST_F(HostInterpositionTest, DecryptedAttributesAreOverwrittenBeforeTheyAreFreed) {
  // The decrypted identifier and plug-in texts leave the record in two ways:
  // a later load replaces them, or freeGlobal frees the record. Either way
  // the host's _free sees their blocks only after they were overwritten.
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced by a later load" : "freed by freeGlobal");
    libraryInit("host", 0);
    loadAttributes(
        R"({"id":"zz-secret-id","x":"zz-secret-x","p":[{"v":"1","n":"zz-secret-n","d":"d"}]})");
    EXPECT_STREQ(getID(), "zz-secret-id");
    EXPECT_STREQ(getPluginName(0), "zz-secret-n");
    if (replaced) {
      loadAttributes(R"({"id":"plain","x":0,"p":[]})");
      EXPECT_STREQ(getID(), "plain");
    }
    freeGlobal();
    EXPECT_EQ(gHost.secretBlocksFreed, 0);
    EXPECT_TRUE(gHost.blocks.empty()) << "the record's blocks went back through the host";
  }

  // The tree functions scrub their values too.
  int count = 0;
  JSONToken* nodes = parseJSONString(R"({"k":"zz-secret-value"})", &count);
  ASSERT_NE(nodes, nullptr);
  freeJSONToken(nodes, count);
  EXPECT_EQ(gHost.secretBlocksFreed, 0);
}

}  // namespace
