/*
 * Checks the XOR-masking memory streams. The writer XORs each byte given to writeBuffer with the
 * low byte of its key. A reader over such a block returns plain bytes while the block itself stays
 * masked. Written bytes reach a reader as a copy of the writer's first getOffset() bytes, handed
 * to an owning reader. Strings, positions, sizes, short reads and block ownership are checked
 * against the streams they wrap.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/ref_ptr.h"
#include "framework/xor_mem_stream_reader.h"
#include "framework/xor_mem_stream_writer.h"
#include "support/objects.h"

namespace ORNEL {
namespace {

using corekit_test::adopt;

std::vector<uint8_t> bytesOf(const uint8_t* data, size_t count) {
  return std::vector<uint8_t>(data, data + count);
}

// Copies the writer's written bytes into a new array block for a reader.
uint8_t* copyWritten(IStreamWriter* writer) {
  // Sized by the offset, not getSize(), because the writer's block can be larger than what was
  // written; the owning reader it is passed to takes this block over.
  uint8_t* block = new uint8_t[writer->getOffset()];
  std::memcpy(block, writer->getBuffer(), writer->getOffset());
  return block;
}

TEST(XORMemStreamTest, BlockHoldsMaskedBytesAndReadsComeOutPlain) {
  const std::vector<uint8_t> plain = {0x00, 0x01, 0xFF, 0x5A};
  struct Case {
    uint32_t key;
    uint8_t mask;
  };
  // Only the key's low byte masks: 0x15A and 0xFFFFFF5A mask with 0x5A, while 0x100 and 0 mask
  // with 0x00 and so leave bytes as they are.
  const Case cases[] = {{0x5A, 0x5A}, {0x15A, 0x5A}, {0xFFFFFF5A, 0x5A}, {0x100, 0x00}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << c.key);
    auto writer = adopt(new XORMemStreamWriter(c.key, 16, true));
    EXPECT_EQ(writer->writeBuffer(plain.data(), 4), 4u);
    std::vector<uint8_t> masked;
    for (uint8_t b : plain) masked.push_back(b ^ c.mask);
    EXPECT_EQ(bytesOf(writer->getBuffer(), 4), masked);

    auto reader = adopt(new XORMemStreamReader(c.key, copyWritten(writer.get()), 4, true));
    uint8_t out[4] = {};
    // Both peeks unmask without moving the offset, so readBuffer still starts at 0.
    EXPECT_EQ(reader->peekBuffer(out, 4, 0), 4u);
    EXPECT_EQ(bytesOf(out, 4), plain);
    EXPECT_EQ(reader->getOffset(), 0u);
    std::memset(out, 0, 4);
    EXPECT_EQ(reader->peekBuffer(out, 4), 4u);
    EXPECT_EQ(bytesOf(out, 4), plain);
    std::memset(out, 0, 4);
    EXPECT_EQ(reader->readBuffer(out, 4), 4u);
    EXPECT_EQ(bytesOf(out, 4), plain);
    EXPECT_TRUE(reader->reachEnd());
    // The reader's block stays masked.
    EXPECT_EQ(bytesOf(reader->getBuffer(), 4), masked);
  }
}

TEST(XORMemStreamTest, StringsPassThroughUnmasked) {
  const uint8_t key = 0x3C;
  auto writer = adopt(new XORMemStreamWriter(key, 0, true));
  // 7 is a 4-byte little-endian length prefix plus three characters, all stored unmasked, while
  // the pair written after them is XORed with the key.
  EXPECT_EQ(writer->writeString("abc"), 7u);
  const uint8_t pair[2] = {1, 2};
  EXPECT_EQ(writer->writeBuffer(pair, 2), 2u);
  EXPECT_EQ(bytesOf(writer->getBuffer(), 9),
            (std::vector<uint8_t>{3, 0, 0, 0, 'a', 'b', 'c', 1 ^ key, 2 ^ key}));

  auto reader = adopt(new XORMemStreamReader(key, copyWritten(writer.get()), 9, true));
  std::string text;
  EXPECT_EQ(reader->readString(text), 7u);
  EXPECT_EQ(text, "abc");
  uint8_t out[7] = {};
  EXPECT_EQ(reader->readBuffer(out, 2), 2u);
  EXPECT_EQ(bytesOf(out, 2), (std::vector<uint8_t>{1, 2}));

  // The string's stored bytes read as a buffer come out masked.
  reader->seek(0, Begin);
  // A buffer read XORs whatever it reads, so the unmasked prefix zeros come out as the key.
  EXPECT_EQ(reader->readBuffer(out, 7), 7u);
  EXPECT_EQ(bytesOf(out, 7),
            (std::vector<uint8_t>{3 ^ key, key, key, key, 'a' ^ key, 'b' ^ key, 'c' ^ key}));
}

TEST(XORMemStreamTest, WriteLeavesTheCallersBytesAlone) {
  auto writer = adopt(new XORMemStreamWriter(0xA5, 8, true));
  uint8_t data[4] = {9, 8, 7, 6};
  EXPECT_EQ(writer->writeBuffer(nullptr, 4), 0u);
  EXPECT_EQ(writer->writeBuffer(data, 0), 0u);
  EXPECT_EQ(writer->getOffset(), 0u);
  EXPECT_EQ(writer->writeBuffer(data, 4), 4u);
  EXPECT_EQ(bytesOf(data, 4), (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST(XORMemStreamTest, PositionsAndSizesAreTheWrappedStreams) {
  auto writer = adopt(new XORMemStreamWriter(0x11, 0, true));
  std::vector<uint8_t> data(10, 0x11);
  EXPECT_EQ(writer->writeBuffer(data.data(), 10), 10u);
  // A writer made with size 0 still starts with 4096 bytes; ten 0x11 bytes under key 0x11 are
  // stored as zeros.
  EXPECT_EQ(writer->getSize(), 4096u);
  EXPECT_EQ(writer->getOffset(), 10u);
  EXPECT_EQ(bytesOf(writer->getBuffer(), 10), std::vector<uint8_t>(10, 0));
  // Seeking 16 past the end returns 4096 and grows the size to 4112.
  EXPECT_EQ(writer->seek(16, End), 4096u);
  EXPECT_EQ(writer->getSize(), 4112u);
  EXPECT_TRUE(writer->flush());
  writer->seek(10, Begin);
  // From offset 10, removing 4 bytes leaves the offset at 6, which setCurOffsetAsEndPos then makes
  // the size.
  EXPECT_EQ(writer->removeBuffer(0, 4), 4u);
  EXPECT_EQ(writer->getOffset(), 6u);
  EXPECT_TRUE(writer->setCurOffsetAsEndPos());
  EXPECT_EQ(writer->getSize(), 6u);

  uint8_t* block = new uint8_t[10]();
  auto reader = adopt(new XORMemStreamReader(0x11, block, 10, true));
  EXPECT_EQ(reader->getSize(), 10u);
  // 10 - 3 = 7; a seek 20 past offset 7 stops at the size, 10.
  EXPECT_EQ(reader->seek(3, End), 7u);
  EXPECT_EQ(reader->getOffset(), 7u);
  EXPECT_EQ(reader->getRemainBytes(), 3u);
  EXPECT_FALSE(reader->reachEnd());
  EXPECT_EQ(reader->seek(20, Current), 10u);
  EXPECT_TRUE(reader->reachEnd());
  EXPECT_EQ(reader->getBuffer(), block);
}

TEST(XORMemStreamTest, ShortReadsUnmaskOnlyWhatArrived) {
  uint8_t* block = new uint8_t[2]{0x10 ^ 0x77, 0x20 ^ 0x77};
  auto reader = adopt(new XORMemStreamReader(0x77, block, 2, true));
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Only two bytes arrive, so only those are unmasked and the rest of out keeps 0xEE.
  EXPECT_EQ(reader->readBuffer(out, 4), 2u);
  EXPECT_EQ(bytesOf(out, 4), (std::vector<uint8_t>{0x10, 0x20, 0xEE, 0xEE}));
}

TEST(XORMemStreamTest, BorrowedBlocksStayWithTheirHolder) {
  // A reader over a borrowed block leaves it alone.
  std::vector<uint8_t> held = {1 ^ 0x42, 2 ^ 0x42};
  {
    auto reader = adopt(new XORMemStreamReader(0x42, held.data(), 2, false));
    uint8_t out[2] = {};
    EXPECT_EQ(reader->readBuffer(out, 2), 2u);
    EXPECT_EQ(bytesOf(out, 2), (std::vector<uint8_t>{1, 2}));
  }
  EXPECT_EQ(held, (std::vector<uint8_t>{1 ^ 0x42, 2 ^ 0x42}));

  // A writer over a caller's block that grows past it must not free it: the
  // caller still wraps its own block in an owning reader afterwards.
  uint8_t* lent = new uint8_t[4]();
  {
    auto writer = adopt(new XORMemStreamWriter(0x42, lent, 4, false));
    uint8_t bytes[4] = {5, 6, 7, 8};
    EXPECT_EQ(writer->writeBuffer(bytes, 4), 4u);
    // Seeking to 12 and writing again takes the stream past the 4-byte lent block, whose first
    // four masked bytes the reader below still decodes.
    EXPECT_EQ(writer->seek(8, Current), 12u);
    EXPECT_EQ(writer->writeBuffer(bytes, 4), 4u);
  }
  auto reader = adopt(new XORMemStreamReader(0x42, lent, 4, true));
  uint8_t out[4] = {};
  EXPECT_EQ(reader->readBuffer(out, 4), 4u);
  EXPECT_EQ(bytesOf(out, 4), (std::vector<uint8_t>{5, 6, 7, 8}));
}

}  // namespace
}  // namespace ORNEL
