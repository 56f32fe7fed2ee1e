#include "framework/factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archives/crypto_interface.h"
#include "archives/http_downloader_interface.h"
#include "archives/manifest_interface.h"
#include "framework/allocator_interface.h"
#include "framework/application_interface.h"
#include "framework/cmd_line_parser_interface.h"
#include "framework/entry_points.h"
#include "framework/markup_interface.h"
#include "framework/reg_exp_interface.h"
#include "framework/thread_pool_interface.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::TempDir;
using corekit_test::writeFile;
using Bytes = std::vector<uint8_t>;

// A block the way streams take one over: from array new.
uint8_t* newBlock(const std::string& bytes) {
  auto* block = new uint8_t[bytes.size() + 1];
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

Bytes readAll(IStreamReader* reader) {
  Bytes bytes(reader->getSize());
  EXPECT_EQ(reader->readBuffer(bytes.data(), reader->getSize()), reader->getSize());
  return bytes;
}

class FactoryTest : public ::testing::Test {
 protected:
  IFactory* mFactory = getFactory();
  TempDir mDir;
};

TEST_F(FactoryTest, EveryProductComesWithOneReference) {
  const std::string existing = mDir.file("existing.bin");
  writeFile(existing, "contents");
  const std::string json = R"({"a":[1,2]})";
  const uint8_t key[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const IEncryptedFileArchive::Options options = {0, key, 8, nullptr, 0};
  const char* const argv[] = {"program", "-x"};

  struct Product {
    const char* name;
    bool builtNow;  // products still to come may give null for now
    std::function<PassRefPtr<IObject>()> make;
  };
  const std::vector<Product> products = {
      {"createCmdLineParser(line)", true, [&] { return mFactory->createCmdLineParser("a b"); }},
      {"createCmdLineParser(argc, argv)", true,
       [&] { return mFactory->createCmdLineParser(2, argv); }},
      {"createRegExp", true, [&] { return mFactory->createRegExp("a+b"); }},
      {"createStreamReaderFromMemory", true,
       [&] { return mFactory->createStreamReaderFromMemory(newBlock("abc"), 3, true); }},
      {"createXORStreamReaderFromMemory", true,
       [&] { return mFactory->createXORStreamReaderFromMemory(0x5A, newBlock("abc"), 3, true); }},
      {"createStreamReaderFromFile", true,
       [&] { return mFactory->createStreamReaderFromFile(existing); }},
      {"createStreamReaderFromString", true,
       [&] { return mFactory->createStreamReaderFromString("abc"); }},
      {"createStreamWriterFromMemory(size)", true,
       [&] { return mFactory->createStreamWriterFromMemory(8, true); }},
      {"createStreamWriterFromMemory(data)", true,
       [&] { return mFactory->createStreamWriterFromMemory(newBlock("abcd"), 4, true); }},
      {"createXORStreamWriterFromMemory(size)", true,
       [&] { return mFactory->createXORStreamWriterFromMemory(0x5A, 8, true); }},
      {"createXORStreamWriterFromMemory(data)", true,
       [&] { return mFactory->createXORStreamWriterFromMemory(0x5A, newBlock("abcd"), 4, true); }},
      {"createStreamWriterFromFile", true,
       [&] { return mFactory->createStreamWriterFromFile(mDir.file("out/written.bin")); }},
      {"createFileArchive", false, [&] { return mFactory->createFileArchive(mDir.path()); }},
      {"createFileCacheArchive", false,
       [&] { return mFactory->createFileCacheArchive(mDir.path(), 1 << 20); }},
      {"createEncryptedFileArchive", false,
       [&] { return mFactory->createEncryptedFileArchive(mDir.file("tree"), options); }},
      {"createFreeListAllocator", true, [&] { return mFactory->createFreeListAllocator(4096); }},
      {"createMallocAllocator", true, [&] { return mFactory->createMallocAllocator(); }},
      {"createJSONObject", true, [&] { return mFactory->createJSONObject(); }},
      {"createJSONObjectFromStream", true,
       [&] {
         RefPtr<IStreamReader> reader = mFactory->createStreamReaderFromMemory(
             reinterpret_cast<uint8_t*>(const_cast<char*>(json.data())),
             static_cast<uint32_t>(json.size()), false);
         return mFactory->createJSONObjectFromStream(reader.get());
       }},
      {"createJSONObjectFromString", true,
       [&] { return mFactory->createJSONObjectFromString(json); }},
      {"createManifest", false, [&] { return mFactory->createManifest(); }},
      {"createXORCrypto", true, [&] { return mFactory->createXORCrypto(0x5A); }},
      {"createRC4Crypto", true, [&] { return mFactory->createRC4Crypto(key, 8); }},
      {"createRSACrypto", true, [&] { return mFactory->createRSACrypto(); }},
      {"createRSA64Crypto", true, [&] { return mFactory->createRSA64Crypto(61, 53); }},
      {"createThreadPool", true, [&] { return mFactory->createThreadPool("FactoryPool"); }},
      {"createHttpDownloader", false,
       [&] { return mFactory->createHttpDownloader(mDir.file("downloads")); }},
      {"createConsoleApplication", true,
       [&] { return mFactory->createConsoleApplication("console", nullptr); }},
      {"createViewbasedApplication", true,
       [&] { return mFactory->createViewbasedApplication("view", nullptr); }},
      {"createViewbasedApplication(instance)", true,
       [&] { return mFactory->createViewbasedApplication("view", this, nullptr); }},
      {"createFileLogger", true,
       [&] { return mFactory->createFileLogger(mDir.file("log/a.log")); }},
  };
  for (const Product& product : products) {
    SCOPED_TRACE(product.name);
    PassRefPtr<IObject> made = product.make();
    if (product.builtNow) {
      ASSERT_TRUE(made);
    }
    if (made) {
      EXPECT_EQ(made->getRefCount(), 1u);
    }
  }
}

TEST_F(FactoryTest, StringReaderHoldsTheFramedText) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const std::string nuls("a\0b", 3);
  const std::string long300(300, 'q');
  Bytes framed300 = {0x2C, 0x01, 0x00, 0x00};
  framed300.insert(framed300.end(), long300.begin(), long300.end());
  const Case cases[] = {
      {"", {0x00, 0x00, 0x00, 0x00}},
      {"abc", {0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {nuls, {0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62}},
      {long300, framed300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    PassRefPtr<IStreamReader> reader = mFactory->createStreamReaderFromString(c.text);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getSize(), c.bytes.size());
    EXPECT_EQ(readAll(reader.get()), c.bytes);

    // The framing is the one readString takes apart.
    reader->seek(0, SeekFlag::Begin);
    std::string back = "unchanged";
    EXPECT_EQ(reader->readString(back), c.bytes.size());
    EXPECT_EQ(back, c.text);
  }
}

TEST_F(FactoryTest, MemoryWriterOfSizeZeroTakesWrites) {
  for (bool masked : {false, true}) {
    SCOPED_TRACE(masked);
    PassRefPtr<IStreamWriter> writer =
        masked ? mFactory->createXORStreamWriterFromMemory(0x5A, 0, true)
               : mFactory->createStreamWriterFromMemory(0, true);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->getSize(), 0u);
    EXPECT_EQ(writer->getOffset(), 0u);
    EXPECT_EQ(writer->writeBuffer("xyz", 3), 3u);
    EXPECT_EQ(writer->getOffset(), 3u);
    EXPECT_GE(writer->getSize(), 3u);
    ASSERT_NE(writer->getBuffer(), nullptr);
    if (!masked) {
      EXPECT_EQ(std::memcmp(writer->getBuffer(), "xyz", 3), 0);
    }
  }
}

TEST_F(FactoryTest, MemoryStreamsOverTheCallersBytes) {
  uint8_t lent[] = {'l', 'e', 'n', 't'};
  {
    PassRefPtr<IStreamReader> reader = mFactory->createStreamReaderFromMemory(lent, 4, false);
    ASSERT_TRUE(reader);
    EXPECT_EQ(readAll(reader.get()), Bytes({'l', 'e', 'n', 't'}));
  }
  {
    PassRefPtr<IStreamWriter> writer = mFactory->createStreamWriterFromMemory(lent, 4, false);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->writeBuffer("LE", 2), 2u);
  }
  // Released without freeing or moving the caller's block.
  EXPECT_EQ(Bytes(lent, lent + 4), Bytes({'L', 'E', 'n', 't'}));

  // A masked reader unmasks the block it is given.
  uint8_t masked[] = {'a' ^ 0x5A, 'b' ^ 0x5A};
  PassRefPtr<IStreamReader> reader =
      mFactory->createXORStreamReaderFromMemory(0x5A, masked, 2, false);
  ASSERT_TRUE(reader);
  EXPECT_EQ(readAll(reader.get()), Bytes({'a', 'b'}));
}

TEST_F(FactoryTest, FileStreamsOnUnusablePathsGiveNull) {
  writeFile(mDir.file("plain"), "a file, not a directory");
  EXPECT_FALSE(mFactory->createStreamReaderFromFile(mDir.file("missing.bin")));
  EXPECT_FALSE(mFactory->createStreamReaderFromFile(mDir.file("plain/below.bin")));
  EXPECT_FALSE(mFactory->createStreamReaderFromFile(""));
  EXPECT_FALSE(mFactory->createStreamWriterFromFile(mDir.file("plain/below.bin")));
  EXPECT_FALSE(mFactory->createStreamWriterFromFile(mDir.file("plain/deeper/below.bin")));
  EXPECT_FALSE(mFactory->createStreamWriterFromFile(mDir.path()));
}

TEST_F(FactoryTest, FileStreamsRoundTrip) {
  const std::string path = mDir.file("nested/dir/data.bin");
  {
    PassRefPtr<IStreamWriter> writer = mFactory->createStreamWriterFromFile(path);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->writeString("framed"), 10u);
  }
  PassRefPtr<IStreamReader> reader = mFactory->createStreamReaderFromFile(path);
  ASSERT_TRUE(reader);
  std::string text;
  EXPECT_EQ(reader->readString(text), 10u);
  EXPECT_EQ(text, "framed");
}

TEST_F(FactoryTest, JSONFromText) {
  const std::string good = R"({"name":"x","list":[1,2]})";
  PassRefPtr<IMarkupObject> document = mFactory->createJSONObjectFromString(good);
  ASSERT_TRUE(document);
  EXPECT_EQ(document->toText().toString(), good);

  for (const std::string bad : {"{", "", "not json", R"({"a":1} trailing)", "[1,"}) {
    SCOPED_TRACE(bad);
    const std::string copy = bad;
    EXPECT_FALSE(mFactory->createJSONObjectFromString(bad));
    EXPECT_EQ(bad, copy);
  }
  EXPECT_FALSE(mFactory->createJSONObjectFromStream(nullptr));
  PassRefPtr<IMarkupObject> empty = mFactory->createJSONObject();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->toText().toString(), "{}");
}

TEST_F(FactoryTest, FileLoggerWhereNoDirectoryCanBeMadeGivesNull) {
  writeFile(mDir.file("plain"), "a file, not a directory");
  EXPECT_FALSE(mFactory->createFileLogger(mDir.file("plain/logs/run.log")));
  EXPECT_FALSE(mFactory->createFileLogger(mDir.path()));
  EXPECT_TRUE(mFactory->createFileLogger(mDir.file("logs/deeper/run.log")));
}

TEST_F(FactoryTest, CiphersWorkThroughTheFactory) {
  const uint8_t key[] = {'K', 'e', 'y'};
  PassRefPtr<IRC4Crypto> rc4 = mFactory->createRC4Crypto(key, 3);
  ASSERT_TRUE(rc4);
  const Bytes plain = {'P', 'l', 'a', 'i', 'n', 't', 'e', 'x', 't'};
  Bytes cipher(plain.size());
  EXPECT_EQ(rc4->encrypt(cipher.data(), plain.data(), 9), 9u);
  EXPECT_EQ(cipher, Bytes({0xbb, 0xf3, 0x16, 0xe8, 0xd9, 0x40, 0xaf, 0x0a, 0xd3}));
  Bytes back(plain.size());
  EXPECT_EQ(rc4->decrypt(back.data(), cipher.data(), 9), 9u);
  EXPECT_EQ(back, plain);

  PassRefPtr<IXORCrypto> xorCrypto = mFactory->createXORCrypto(0x15A);
  ASSERT_TRUE(xorCrypto);
  EXPECT_EQ(xorCrypto->getKey(), 0x5Au);
  Bytes masked = plain;
  xorCrypto->encrypt(masked.data(), masked.data(), 9);
  EXPECT_EQ(masked[0], 'P' ^ 0x5A);
  xorCrypto->decrypt(masked.data(), masked.data(), 9);
  EXPECT_EQ(masked, plain);

  PassRefPtr<IRSACrypto> rsa = mFactory->createRSA64Crypto(61, 53);
  ASSERT_TRUE(rsa);
  EXPECT_EQ(rsa->getPublicKey(), "257-3233");
  const uint32_t size = rsa->encrypt(nullptr, plain.data(), 9);
  ASSERT_GT(size, 0u);
  Bytes rsaCipher(size);
  EXPECT_EQ(rsa->encrypt(rsaCipher.data(), plain.data(), 9), size);
  const uint32_t plainSize = rsa->decrypt(nullptr, rsaCipher.data(), size);
  Bytes rsaPlain(plainSize);
  EXPECT_EQ(rsa->decrypt(rsaPlain.data(), rsaCipher.data(), size), plainSize);
  EXPECT_EQ(rsaPlain, plain);

  PassRefPtr<IRSACrypto> placeholder = mFactory->createRSACrypto();
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->getPublicKey(), "");
}

TEST_F(FactoryTest, AllocatorsComeInitialised) {
  PassRefPtr<IAllocator> freeList = mFactory->createFreeListAllocator(4096);
  ASSERT_TRUE(freeList);
  void* block = freeList->alloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);
  freeList->dealloc(block);

  PassRefPtr<IAllocator> heap = mFactory->createMallocAllocator();
  ASSERT_TRUE(heap);
  block = heap->alloc(64);
  ASSERT_NE(block, nullptr);
  heap->dealloc(block);
}

TEST_F(FactoryTest, ProductsOutliveTheFactory) {
  PassRefPtr<IStreamReader> reader = mFactory->createStreamReaderFromString("kept");
  ASSERT_TRUE(reader);
  shutdownAll();
  std::string text;
  EXPECT_EQ(reader->readString(text), 8u);
  EXPECT_EQ(text, "kept");
}

}  // namespace
}  // namespace ORNEL
