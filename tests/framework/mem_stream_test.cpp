/*
 * Tests MemStreamReader and MemStreamWriter over byte blocks made with new[]. The areas covered
 * are clamped seeking, bounded reads and peeks, length-prefixed strings, the writer's zero-filled
 * growth and trimming, removal from the front, and who frees each block. A true ownership flag
 * makes a stream free its block, while a borrowing stream leaves the block to its holder. A
 * borrowing writer that grows moves to a block of its own, which a caller claims by taking it
 * through getBuffer. Blocks from the helpers hold 0, 1, 2, ... so surviving bytes can be checked
 * by index, and adopt puts each stream in a RefPtr, so dropping that pointer ends the stream.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "framework/mem_stream_reader.h"
#include "framework/mem_stream_writer.h"
#include "framework/ref_ptr.h"
#include "support/objects.h"

namespace ORNEL {
namespace {

using corekit_test::adopt;

// A block of count bytes 0, 1, 2, ... as an array allocation, the way memory
// streams take their blocks.
uint8_t* countingBlock(uint32_t count) {
  uint8_t* block = new uint8_t[count];
  // Values wrap modulo 256, so byte i holds i & 0xFF.
  for (uint32_t i = 0; i < count; ++i) block[i] = static_cast<uint8_t>(i);
  return block;
}

uint8_t* blockOf(const std::vector<uint8_t>& bytes) {
  // The copy goes into a new[] block that an owning stream may free. Callers pass nullptr instead
  // when there are no bytes.
  uint8_t* block = new uint8_t[bytes.size()];
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

std::vector<uint8_t> bytesOf(const uint8_t* data, size_t count) {
  return std::vector<uint8_t>(data, data + count);
}

// --- Reader ---------------------------------------------------------------

struct SeekCase {
  long offset;
  int32_t origin;
  uint32_t expected;
};

// Each case starts from a 10-byte block at position 2. Begin and Current clamp to 0..10. End
// counts back from the end, so 3 gives 7, a negative offset clamps to 10 and 12 clamps to 0. The
// unknown origin 7 leaves the position at 2, and LONG_MIN and LONG_MAX must still clamp to the
// nearer end.
TEST(MemStreamReaderTest, SeekIsHeldInsideTheBlock) {
  const SeekCase cases[] = {
      {20, Begin, 10},        {-3, Begin, 0},      {-3, Current, 0},
      {5, Current, 7},        {3, End, 7},         {-3, End, 10},
      {12, End, 0},           {5, 7, 2},           {LONG_MAX, Current, 10},
      {LONG_MIN, Current, 0}, {LONG_MIN, End, 10}, {LONG_MAX, End, 0},
      {LONG_MIN, Begin, 0},
  };
  for (const SeekCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seek(" << c.offset << ", " << c.origin << ")");
    auto reader = adopt(new MemStreamReader(countingBlock(10), 10, true));
    ASSERT_EQ(reader->seek(2, Begin), 2u);
    EXPECT_EQ(reader->seek(c.offset, static_cast<SeekFlag>(c.origin)), c.expected);
    EXPECT_EQ(reader->getOffset(), c.expected);
  }
}

TEST(MemStreamReaderTest, ReadsStopAtTheEnd) {
  auto reader = adopt(new MemStreamReader(countingBlock(10), 10, true));
  uint8_t dst[8] = {};
  reader->seek(7, Begin);
  EXPECT_EQ(reader->getRemainBytes(), 3u);
  EXPECT_FALSE(reader->reachEnd());
  // Asking for 8 bytes with 3 left copies only 3 and returns that count.
  EXPECT_EQ(reader->readBuffer(dst, 8), 3u);
  EXPECT_EQ(bytesOf(dst, 3), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(reader->getOffset(), 10u);
  EXPECT_TRUE(reader->reachEnd());
  EXPECT_EQ(reader->getRemainBytes(), 0u);
  EXPECT_EQ(reader->readBuffer(dst, 8), 0u);
}

TEST(MemStreamReaderTest, PeeksLeaveThePosition) {
  auto reader = adopt(new MemStreamReader(countingBlock(10), 10, true));
  reader->seek(2, Begin);
  uint8_t dst[4] = {};
  // The third argument is an absolute offset: 4 bytes peeked at 6 are 6..9, not the bytes 6 past
  // the position 2.
  EXPECT_EQ(reader->peekBuffer(dst, 4, 6), 4u);
  EXPECT_EQ(bytesOf(dst, 4), (std::vector<uint8_t>{6, 7, 8, 9}));
  EXPECT_EQ(reader->getOffset(), 2u);

  // Without an offset, the peek starts at the current position.
  EXPECT_EQ(reader->peekBuffer(dst, 3), 3u);
  EXPECT_EQ(bytesOf(dst, 3), (std::vector<uint8_t>{2, 3, 4}));
  EXPECT_EQ(reader->getOffset(), 2u);

  // Past the end nothing is copied and the position still holds.
  EXPECT_EQ(reader->peekBuffer(dst, 4, 20), 0u);
  EXPECT_EQ(reader->getOffset(), 2u);
}

TEST(MemStreamReaderTest, BorrowedBlockIsLeftToItsHolder) {
  std::vector<uint8_t> held = {1, 2, 3};
  {
    // With false, the reader reads the vector's storage but must not delete it.
    auto reader = adopt(new MemStreamReader(held.data(), 3, false));
    uint8_t dst[3] = {};
    EXPECT_EQ(reader->readBuffer(dst, 3), 3u);
    EXPECT_EQ(reader->getBuffer(), held.data());
  }
  // Still ours: a freed vector buffer would trip the sanitizer here.
  EXPECT_EQ(held, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(MemStreamReaderTest, OwnedBlockIsHandedOverWhole) {
  auto* block = new uint8_t[3]{7, 8, 9};
  uint8_t* taken = nullptr;
  {
    auto reader = adopt(new MemStreamReader(block, 3, true));
    // releaseBuffer hands the block to the caller, who frees it with delete[], and the reader
    // keeps neither the block nor its size.
    taken = reader->releaseBuffer();
    EXPECT_EQ(taken, block);
    // Nothing is left to read or to free.
    uint8_t dst[3] = {};
    EXPECT_EQ(reader->getSize(), 0u);
    EXPECT_EQ(reader->readBuffer(dst, 3), 0u);
    EXPECT_EQ(reader->releaseBuffer(), nullptr);
  }
  EXPECT_EQ(std::vector<uint8_t>(taken, taken + 3), (std::vector<uint8_t>{7, 8, 9}));
  delete[] taken;

  // A borrowed block is not the reader's to give.
  std::vector<uint8_t> held = {1, 2};
  auto borrowed = adopt(new MemStreamReader(held.data(), 2, false));
  // A borrowing reader refuses to release and keeps its size.
  EXPECT_EQ(borrowed->releaseBuffer(), nullptr);
  EXPECT_EQ(borrowed->getSize(), 2u);
}

struct StringCase {
  std::vector<uint8_t> bytes;
  uint32_t consumed;
  std::string text;
};

// A string is a 4-byte little-endian length followed by that many bytes. The return value is the
// number of bytes consumed, and out is replaced even when no text is read. In the 'abcd' case the
// 'd' stays unread.
TEST(MemStreamReaderTest, ReadStringFraming) {
  const StringCase cases[] = {
      {{0, 0, 0, 0}, 4, ""},
      {{3, 0, 0, 0, 'a', 'b', 'c'}, 7, "abc"},
      {{3, 0, 0, 0, 'a', 'b', 'c', 'd'}, 7, "abc"},
      // The stream ends inside the length, then inside the text.
      {{5, 0}, 2, ""},
      {{5, 0, 0, 0, 'a', 'b'}, 6, "ab"},
      // A length far beyond the stream reserves only what is there.
      {{0xFF, 0xFF, 0xFF, 0xFF, 'x', 'y'}, 6, "xy"},
      {{}, 0, ""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case of " << c.bytes.size() << " bytes");
    uint32_t size = static_cast<uint32_t>(c.bytes.size());
    auto reader =
        adopt(new MemStreamReader(c.bytes.empty() ? nullptr : blockOf(c.bytes), size, true));
    std::string out = "previous";
    EXPECT_EQ(reader->readString(out), c.consumed);
    EXPECT_EQ(out, c.text);
  }
}

TEST(MemStreamReaderTest, ReadsStringsBackToBack) {
  // The block holds three strings of 2, 0 and 1 characters laid end to end in 15 bytes.
  auto reader = adopt(
      new MemStreamReader(blockOf({2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 1, 0, 0, 0, 'z'}), 15, true));
  std::string out;
  EXPECT_EQ(reader->readString(out), 6u);
  EXPECT_EQ(out, "hi");
  EXPECT_EQ(reader->readString(out), 4u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(reader->readString(out), 5u);
  EXPECT_EQ(out, "z");
  EXPECT_TRUE(reader->reachEnd());
}

// --- Writer ---------------------------------------------------------------

TEST(MemStreamWriterTest, EmptyWriterGrowsByTheStep) {
  // An initial size of 0 allocates nothing, and the first write grows the block by a 4096-byte
  // step.
  auto writer = adopt(new MemStreamWriter(0, true));
  EXPECT_EQ(writer->getSize(), 0u);
  uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(writer->writeBuffer(data, 10), 10u);
  EXPECT_EQ(writer->getSize(), 4096u);
  EXPECT_EQ(writer->getOffset(), 10u);
  EXPECT_EQ(bytesOf(writer->getBuffer(), 10), bytesOf(data, 10));
  // The bytes the growth added are zero, not stale heap contents.
  EXPECT_EQ(bytesOf(writer->getBuffer() + 10, 4086), std::vector<uint8_t>(4086, 0));
}

// In these cases the step is 4096 at sizes 8191 and 8192 and half the size at 10000, giving 10000
// + 5000 = 15000. A need beyond one step grows by exactly the request: 100 + 5000 = 5100.
TEST(MemStreamWriterTest, GrowthStepFollowsTheInitialSize) {
  struct Case {
    uint32_t initial;
    uint32_t position;
    uint32_t written;
    uint32_t grownSize;
  };
  const Case cases[] = {
      {8191, 8191, 1, 8191 + 4096},
      {8192, 8192, 1, 8192 + 4096},
      {10000, 10000, 1, 15000},
      {10000, 9000, 2000, 15000},
      // A request larger than the step grows by the request.
      {100, 100, 5000, 5100},
      // Enough room: no growth.
      {100, 50, 50, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "size " << c.initial << " at " << c.position << " writing " << c.written);
    auto writer = adopt(new MemStreamWriter(countingBlock(c.initial), c.initial, true));
    // Seeking within the block never grows it.
    ASSERT_EQ(writer->seek(c.position, Begin), c.position);
    std::vector<uint8_t> data(c.written, 0xEE);
    EXPECT_EQ(writer->writeBuffer(data.data(), c.written), c.written);
    EXPECT_EQ(writer->getSize(), c.grownSize);
    EXPECT_EQ(writer->getOffset(), c.position + c.written);
    // The old bytes before the position survive the growth.
    uint8_t* block = writer->getBuffer();
    for (uint32_t i = 0; i < c.position; ++i) ASSERT_EQ(block[i], static_cast<uint8_t>(i)) << i;
  }
}

TEST(MemStreamWriterTest, EmptyWritesChangeNothing) {
  // MemStreamWriter(4, true) allocates a 4-byte block itself.
  auto writer = adopt(new MemStreamWriter(4, true));
  uint8_t* before = writer->getBuffer();
  uint8_t data[5] = {1, 2, 3, 4, 5};
  // A null source copies nothing, even with a nonzero length.
  EXPECT_EQ(writer->writeBuffer(nullptr, 5), 0u);
  EXPECT_EQ(writer->writeBuffer(data, 0), 0u);
  EXPECT_EQ(writer->getOffset(), 0u);
  EXPECT_EQ(writer->getSize(), 4u);
  EXPECT_EQ(writer->getBuffer(), before);
}

// Each case starts from a 100-byte block holding 0..99. After the steps, the test checks the
// position, the size, the untouched old bytes and the zeroed new ones.
TEST(MemStreamWriterTest, SeekGrowsTheBlock) {
  struct Step {
    long offset;
    int32_t origin;
  };
  struct Case {
    std::vector<Step> steps;
    uint32_t expected;
    uint32_t size;
  };
  // Begin or Current past the end grows the block to exactly the target, with no step. From End, a
  // positive offset adds that many zero bytes but leaves the position at the old end 100, and a
  // negative one also stays at 100. Positions below 0 clamp to 0, and the origin 7 changes
  // nothing.
  const Case cases[] = {
      {{{150, Begin}}, 150, 150},
      {{{40, Begin}, {80, Current}}, 120, 120},
      {{{16, End}}, 100, 116},
      {{{-5, End}}, 100, 100},
      {{{-5, Begin}}, 0, 100},
      {{{60, Begin}, {-20, Current}}, 40, 100},
      {{{60, Begin}, {-80, Current}}, 0, 100},
      {{{100, Begin}}, 100, 100},
      {{{30, Begin}, {5, 7}}, 30, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case ending at " << c.expected);
    auto writer = adopt(new MemStreamWriter(countingBlock(100), 100, true));
    uint32_t result = 0;
    for (const Step& s : c.steps) result = writer->seek(s.offset, static_cast<SeekFlag>(s.origin));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(writer->getOffset(), c.expected);
    EXPECT_EQ(writer->getSize(), c.size);
    uint8_t* block = writer->getBuffer();
    for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(block[i], static_cast<uint8_t>(i)) << i;
    for (uint32_t i = 100; i < c.size; ++i) ASSERT_EQ(block[i], 0) << i;
  }
}

TEST(MemStreamWriterTest, GrowthBeyond32BitsIsRefused) {
  auto writer = adopt(new MemStreamWriter(countingBlock(100), 100, true));
  writer->seek(30, Begin);
  uint8_t* before = writer->getBuffer();

  // Growing 100 bytes by 0xFFFFFFFF would pass 2^32 - 1, so grow returns false and nothing
  // changes.
  EXPECT_FALSE(writer->grow(0xFFFFFFFFu));
  // Offsets above 32 bits can only be written where long is 64 bits.
  if (sizeof(long) > 4) {
    EXPECT_EQ(writer->seek(static_cast<long>(0x100000000LL), Begin), 30u);
    EXPECT_EQ(writer->seek(static_cast<long>(0xFFFFFFF0LL), Current), 30u);
    EXPECT_EQ(writer->seek(static_cast<long>(0xFFFFFFFFLL), End), 30u);
    EXPECT_EQ(writer->seek(LONG_MAX, End), 30u);
  }
  EXPECT_EQ(writer->getSize(), 100u);
  EXPECT_EQ(writer->getOffset(), 30u);
  EXPECT_EQ(writer->getBuffer(), before);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(before[i], static_cast<uint8_t>(i)) << i;
}

TEST(MemStreamWriterTest, SetCurOffsetAsEndPosTrimsAnOwnedBlock) {
  auto empty = adopt(new MemStreamWriter(4096, true));
  // At offset 0 the call fails and the block keeps its size.
  EXPECT_FALSE(empty->setCurOffsetAsEndPos());
  EXPECT_EQ(empty->getSize(), 4096u);

  auto borrowed = adopt(new MemStreamWriter(4096, false));
  borrowed->seek(10, Begin);
  EXPECT_FALSE(borrowed->setCurOffsetAsEndPos());
  EXPECT_EQ(borrowed->getSize(), 4096u);
  EXPECT_EQ(borrowed->getOffset(), 10u);

  auto owned = adopt(new MemStreamWriter(countingBlock(4096), 4096, true));
  owned->seek(10, Begin);
  // The block is cut to the 10 bytes before the position, and the position goes back to 0.
  EXPECT_TRUE(owned->setCurOffsetAsEndPos());
  EXPECT_EQ(owned->getSize(), 10u);
  EXPECT_EQ(owned->getOffset(), 0u);
  EXPECT_EQ(bytesOf(owned->getBuffer(), 10), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(MemStreamWriterTest, RemoveBufferDropsBytesFromTheFront) {
  struct Case {
    uint32_t count;
    uint32_t result;
    uint32_t position;
    std::vector<uint8_t> block;  // the block afterwards
  };
  std::vector<uint8_t> untouched;
  for (uint8_t i = 0; i < 20; ++i) untouched.push_back(i);
  // Each case uses a 20-byte block at position 12. The position drops by the count, clamped at 0,
  // while the size stays 20 and bytes past the moved region keep their old values. A count of 0,
  // or one above the size, returns 0 and changes nothing.
  const Case cases[] = {
      {5, 5, 7, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 15, 16, 17, 18, 19}},
      {15, 15, 0, {12, 13, 14, 15, 16, 17, 18, 19, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {0, 0, 12, untouched},
      {21, 0, 12, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "removeBuffer(0, " << c.count << ")");
    auto writer = adopt(new MemStreamWriter(countingBlock(20), 20, true));
    writer->seek(12, Begin);
    EXPECT_EQ(writer->removeBuffer(0, c.count), c.result);
    EXPECT_EQ(writer->getOffset(), c.position);
    EXPECT_EQ(writer->getSize(), 20u);
    EXPECT_EQ(bytesOf(writer->getBuffer(), 20), c.block);
  }

  // A writer that borrows its block refuses to remove and keeps its position.
  auto borrowed = adopt(new MemStreamWriter(20, false));
  borrowed->seek(12, Begin);
  EXPECT_EQ(borrowed->removeBuffer(0, 5), 0u);
  EXPECT_EQ(borrowed->getOffset(), 12u);
}

TEST(MemStreamWriterTest, WriteStringFraming) {
  auto writer = adopt(new MemStreamWriter(0, true));
  // Even an empty string writes its 4-byte length.
  EXPECT_EQ(writer->writeString(""), 4u);
  EXPECT_EQ(writer->getOffset(), 4u);
  EXPECT_EQ(writer->writeString("abc"), 7u);
  EXPECT_EQ(writer->getOffset(), 11u);
  EXPECT_EQ(bytesOf(writer->getBuffer(), 11),
            (std::vector<uint8_t>{0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}));

  std::string longText(300, 'q');
  EXPECT_EQ(writer->writeString(longText), 304u);
  // 300 is 0x012C, stored low byte first as 2C 01 00 00.
  EXPECT_EQ(bytesOf(writer->getBuffer() + 11, 4), (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));

  // Round trip through a reader over the written bytes.
  auto reader = adopt(new MemStreamReader(writer->getBuffer(), writer->getOffset(), false));
  std::string out;
  EXPECT_EQ(reader->readString(out), 4u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(reader->readString(out), 7u);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(reader->readString(out), 304u);
  EXPECT_EQ(out, longText);
  EXPECT_TRUE(reader->reachEnd());
}

TEST(MemStreamWriterTest, WritesFromItsOwnBlock) {
  // A writer over 16 bytes 0..15, at a position, writes n bytes of its own
  // block from offset from. Under AddressSanitizer a read of the block that
  // a growth freed shows.
  struct Case {
    const char* what;
    uint32_t position;
    uint32_t from;
    uint32_t n;
  };
  const Case cases[] = {
      {"full, the whole block", 16, 0, 16},
      {"full, its tail", 16, 10, 6},
      {"full, reaching past the old end", 16, 12, 8},
      {"room left, onto itself", 4, 0, 12},
      {"growing, onto itself", 4, 2, 20},
  };
  // kOwned hands the writer a block with true. kWritersOwnBlock lets the writer allocate 16 bytes
  // itself and fills them by writing. kLent passes a block with false that the test keeps.
  enum Form { kOwned, kWritersOwnBlock, kLent };
  for (const Case& c : cases) {
    for (Form form : {kOwned, kWritersOwnBlock, kLent}) {
      SCOPED_TRACE(testing::Message() << c.what << ", form " << form);
      uint8_t* lent = form == kLent ? countingBlock(16) : nullptr;
      RefPtr<MemStreamWriter> writer;
      if (form == kOwned) writer = adopt(new MemStreamWriter(countingBlock(16), 16, true));
      if (form == kLent) writer = adopt(new MemStreamWriter(lent, 16, false));
      if (form == kWritersOwnBlock) {
        writer = adopt(new MemStreamWriter(16, false));
        for (uint8_t i = 0; i < 16; ++i) writer->writeBuffer(&i, 1);
      }
      ASSERT_EQ(writer->seek(c.position, Begin), c.position);

      // The source bytes as they were before the write; those past the old
      // end are the zeros a growth adds.
      std::vector<uint8_t> expected(c.n, 0);
      for (uint32_t i = 0; i < c.n && c.from + i < 16; ++i) expected[i] = c.from + i;

      // The source points into the very block being written, which a growth may replace partway
      // through the call.
      EXPECT_EQ(writer->writeBuffer(writer->getBuffer() + c.from, c.n), c.n);
      EXPECT_EQ(writer->getOffset(), c.position + c.n);
      EXPECT_EQ(bytesOf(writer->getBuffer() + c.position, c.n), expected);
      for (uint32_t i = 0; i < c.position; ++i) ASSERT_EQ(writer->getBuffer()[i], i) << i;

      // A writer that does not own its block leaves the block getBuffer()
      // showed last to the caller.
      uint8_t* taken = form == kOwned ? nullptr : writer->getBuffer();
      writer = nullptr;
      // Without growth, getBuffer still returns lent, so lent is freed only once.
      if (taken != lent) delete[] taken;
      delete[] lent;
    }
  }
}

// --- Ownership of blocks (checked by the address and leak sanitizers) ------

TEST(MemStreamOwnershipTest, GrownBlockPassesFromWriterToOwningReader) {
  // A borrowing writer allocates a 4-byte block of its own, and writing 5000 bytes moves it to a
  // grown block.
  auto writer = adopt(new MemStreamWriter(4, false));
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(writer->writeBuffer(data.data(), 5000), 5000u);
  // The reader takes the grown block with true after getBuffer handed it out, so dropping the
  // writer must not free it.
  auto reader = adopt(new MemStreamReader(writer->getBuffer(), writer->getOffset(), true));
  writer = nullptr;
  std::vector<uint8_t> back(5000);
  EXPECT_EQ(reader->readBuffer(back.data(), 5000), 5000u);
  EXPECT_EQ(back, data);
}

TEST(MemStreamOwnershipTest, UnclaimedBlockOfTheWriterIsFreed) {
  // A writer that grew and is dropped before anyone took its block frees it.
  auto writer = adopt(new MemStreamWriter(4, false));
  std::vector<uint8_t> data(5000, 1);
  EXPECT_EQ(writer->writeBuffer(data.data(), 5000), 5000u);
  // The leak sanitizer reports it if the grown block is not freed here.
  writer = nullptr;
}

TEST(MemStreamOwnershipTest, LentBlockStaysWithTheCaller) {
  uint8_t* lent = countingBlock(8);
  uint8_t* grown = nullptr;
  {
    auto writer = adopt(new MemStreamWriter(lent, 8, false));
    std::vector<uint8_t> data(12, 0xAB);
    // The first 4 bytes fit and land in lent. The 12 that follow do not fit, so the writer grows
    // into a new block that starts with a copy of lent's bytes.
    ASSERT_EQ(writer->writeBuffer(data.data(), 4), 4u);
    ASSERT_EQ(writer->writeBuffer(data.data(), 12), 12u);
    EXPECT_GT(writer->getSize(), 8u);
    grown = writer->getBuffer();
    EXPECT_NE(grown, lent);
    EXPECT_EQ(bytesOf(grown, 16), (std::vector<uint8_t>(16, 0xAB)));
  }
  // The caller's block is still alive and holds what fitted before growth.
  EXPECT_EQ(bytesOf(lent, 8), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB, 0xAB, 4, 5, 6, 7}));
  // The caller took the grown block through getBuffer(), so both are its own.
  delete[] lent;
  delete[] grown;
}

TEST(MemStreamOwnershipTest, LentBlockOutlivesAGrowingSeekAndTheWriter) {
  // The reassembly pattern: a caller's block written through a borrowing
  // writer, then read through an owning reader over the caller's pointer.
  uint8_t* lent = new uint8_t[16]();
  {
    auto writer = adopt(new MemStreamWriter(lent, 16, false));
    writer->seek(40, Begin);  // past the block: grows into the writer's own block
    uint8_t tail[4] = {9, 9, 9, 9};
    writer->writeBuffer(tail, 4);
    writer->seek(0, Begin);
    uint8_t head[4] = {1, 2, 3, 4};
    // After the growth, this write lands in the writer's block, not in lent.
    writer->writeBuffer(head, 4);
  }
  // The reader takes lent with true and frees it.
  auto reader = adopt(new MemStreamReader(lent, 16, true));
  uint8_t out[4] = {};
  EXPECT_EQ(reader->readBuffer(out, 4), 4u);
  // lent still holds the zeros it was made with.
  EXPECT_EQ(bytesOf(out, 4), (std::vector<uint8_t>(4, 0)));
}

TEST(MemStreamOwnershipTest, OwnedBlocksAreFreedOnGrowthTrimAndRelease) {
  auto writer = adopt(new MemStreamWriter(countingBlock(16), 16, true));
  std::vector<uint8_t> data(10000, 3);
  // Each growth, the trim and the later growth replace an owned block, and each old block must be
  // freed or the leak sanitizer reports it.
  EXPECT_EQ(writer->writeBuffer(data.data(), 10000), 10000u);
  EXPECT_TRUE(writer->setCurOffsetAsEndPos());
  EXPECT_EQ(writer->getSize(), 10000u);
  // From End, an offset of 100 grows the trimmed 10000 bytes to 10100.
  writer->seek(100, End);
  EXPECT_EQ(writer->getSize(), 10100u);
}

}  // namespace
}  // namespace ORNEL
