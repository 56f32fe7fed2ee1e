/*
 * Tests the block codec that turns one resource into encrypted blocks and reads them back. Each
 * block is a masked 4-byte header offset, the content split into two parts enciphered on their own
 * around a 16-byte header, and padding up to a multiple of 4. The tests write blocks in memory
 * through a codec over ciphers of the resource key, decode them by hand through corekit_test
 * helpers, and check layout, refusals with their log lines, reassembly of shuffled data and fake
 * blocks, wiping of plain bytes, use from several threads and the header list helpers.
 * Math::setRandomSeed fixes the header offsets and fake indices the codec draws, so a seed gives
 * the same layout each time; ScopedCapture collects the log lines the tests look for.
 */
#include "archives/block_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archives/crypto_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/mem_stream_writer.h"
#include "framework/ref_ptr.h"
#include "generated/resource_key.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/freed_blocks.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using Header = BlockHeaderInfo;
using Bytes = std::vector<uint8_t>;
using corekit_test::allZero;
using corekit_test::FreedBlocks;
using corekit_test::toHex;

// decodeBlock and putMaskedLE XOR header bytes with this mask; if the codec's key changed, hand
// decoding would read garbage while the codec still read its own blocks.
constexpr uint8_t kResourceXOR = 0x22;  // low byte of the resource key's byte sum

// A memory writer that takes at most budget bytes in all, then nothing.
class BudgetWriter : public MemStreamWriter {
 public:
  explicit BudgetWriter(uint32_t budget) : MemStreamWriter(0, true), mBudget(budget) {}
  uint32_t writeBuffer(const void* data, uint32_t n) override {
    // Worked example: a budget of 10 against the 20-byte block of empty content takes 10 bytes,
    // reports 10, and every later write gets 0.
    const uint32_t taken = std::min(n, mBudget);
    mBudget -= taken;
    // Once the budget is gone, the base writer is never called, so a zero-byte write leaves it
    // untouched.
    return taken == 0 ? 0 : MemStreamWriter::writeBuffer(data, taken);
  }

 private:
  uint32_t mBudget;
};

Bytes toBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Writes value little-endian with every byte XORed with mask, the form of a block's first 4 bytes;
// with the 0x22 mask, 0xFFFFFFF0 becomes D2 DD DD DD.
void putMaskedLE(uint8_t* out, uint32_t value, uint8_t mask) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i)) ^ mask;
}

// The block at bytes[at], decoded by hand.
corekit_test::DecodedBlock decodeBlock(const Bytes& bytes, size_t at) {
  // The whole vector goes over as a string, and the helper reads the block that starts at the
  // given byte.
  return corekit_test::decodeBlock(std::string(bytes.begin(), bytes.end()), at, kResourceXOR);
}

// Lets a test write any header at any offset within length bytes, including ones the codec never
// writes, such as size 0 or a header lying outside its block.
Bytes craftBlock(uint32_t offset, const Header& header, size_t length) {
  return toBytes(corekit_test::craftBlock(offset, header, length));
}

// bytes without its last count bytes.
Bytes cutTail(Bytes bytes, size_t count) {
  // count must not exceed the size; the tests cut only a few bytes from streams of several blocks.
  bytes.resize(bytes.size() - count);
  return bytes;
}

// Joins the parts in the order given, so a test sets the physical order of blocks in a stream.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The reader is built over the vector's own bytes, so each test keeps the vector in scope as long
// as it uses the reader.
RefPtr<IStreamReader> readerOver(Bytes& bytes) {
  return getFactory()->createStreamReaderFromMemory(bytes.data(),
                                                    static_cast<uint32_t>(bytes.size()), false);
}

Bytes readAll(IStreamReader* reader) {
  // Reads the reader from its current position to its end and returns the bytes as a vector.
  return toBytes(corekit_test::readAll(reader));
}

// Blocks written and read by a codec over two ciphers of the resource key;
// no archive and no file is involved.
class BlockFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A second cipher over the same key as the codec's content cipher, so a test can compute the
    // expected ciphertext on its own.
    mCipher = getFactory()->createRC4Crypto(SHARE::cResourceKey, SHARE::cResourceKeyLength);
    // Tests that do not reseed get the same drawn header offsets every run, which the fixed
    // vectors rely on.
    Math::setRandomSeed(1234);
  }

  const BlockCodec& codec() const { return mCodec.codec(); }

  // Appends one block to writer; the content comes from content's bytes.
  bool append(IStreamWriter* writer, uint32_t index, const Bytes& content, uint32_t flags = 1,
              const BlockCodec* with = nullptr) {
    // flags 1 is what a filter on BlockFlag::Resource keeps in the shuffle test, so blocks written
    // by default count as resource data.
    return corekit_test::appendBlock(with ? *with : codec(), writer, index,
                                     std::string(content.begin(), content.end()), flags);
  }

  // One block on its own, as bytes.
  Bytes block(uint32_t index, const Bytes& content, uint32_t flags = 1,
              const BlockCodec* with = nullptr) {
    // Same as append, but into a fresh memory writer, handing back the block's bytes.
    return toBytes(corekit_test::writeBlock(with ? *with : codec(), index,
                                            std::string(content.begin(), content.end()), flags));
  }

  // The headers of a stream, in physical order, read block by block.
  std::vector<Header> walk(IStreamReader* reader) {
    std::vector<Header> headers;
    // Kept so the reader can be put back where it was; callers check isEncryptedResource and
    // reassembly from that same position.
    const uint32_t start = reader->getOffset();
    while (!reader->reachEnd()) {
      Header header{};
      const uint32_t position = reader->getOffset();
      // A size of 0 would make the seek below land on the same header again and loop forever, so
      // the walk stops there, as it does on a header that will not decode.
      if (!codec().decryptBlockHeader(reader, header) || header.size == 0) break;
      headers.push_back(header);
      // decryptBlockHeader leaves the position where it was, so the walk jumps over the whole
      // block from its start by hand.
      reader->seek(static_cast<long>(position + header.size), Begin);
    }
    reader->seek(static_cast<long>(start), Begin);
    return headers;
  }

  bool logged(const std::string& word, const std::string& text) {
    // Matches a whole line at the given level; a line that only contains text does not count.
    auto found = mCapture.logger().linesOf(word);
    return std::find(found.begin(), found.end(), text) != found.end();
  }

  corekit_test::ScopedCapture mCapture;
  corekit_test::OwnedCodec mCodec;
  RefPtr<IRC4Crypto> mCipher;  // the content cipher's twin, for expected bytes
};

TEST_F(BlockFormatTest, FixedVectorsWithTheResourceKey) {
  // These bytes hold only for seed 1234 from SetUp; any change to the layout, the header mask or
  // the content cipher changes them. The lengths follow ceil(n + 20, 4): 20 bytes for no content,
  // 36 for 16 bytes.
  EXPECT_EQ(toHex(block(0, {})), "2622222222222222222222223622222223222222");
  EXPECT_EQ(toHex(block(0, toBytes("0123456789abcdef"))),
            "26222222222222223222222206222222232222220d6ec10004c6c6ac671d7fa13ef0ecd5");
}

TEST_F(BlockFormatTest, HeaderByteIsTheLowByteOfTheKeySum) {
  // genXORKey gives the full byte sum, 1058 here; the codec masks with its low byte, which is why
  // kResourceXOR is 0x22.
  EXPECT_EQ(genXORKey(SHARE::cResourceKey, SHARE::cResourceKeyLength), 1058u);  // 0x422
  // A key of zero length or a null key sums to 0.
  EXPECT_EQ(genXORKey(SHARE::cResourceKey, 0), 0u);
  EXPECT_EQ(genXORKey(nullptr, 8), 0u);

  // A key whose bytes add up to a multiple of 256 leaves the header plain.
  const corekit_test::OwnedCodec plain({0x80, 0x80});
  // Bytes 0x80 + 0x80 sum to 256, whose low byte is 0, so the header comes out unmasked and its
  // little-endian fields stand as written.
  EXPECT_EQ(toHex(block(7, {}, 2, &plain.codec())), "0400000007000000000000001400000002000000");
}

TEST_F(BlockFormatTest, EveryWrittenBlockKeepsTheLayoutAndDecryptsBack) {
  std::vector<uint32_t> sizes;
  // Sizes 0 to 40 cross each rounding case and each range of header offsets; 4099 adds a size that
  // is not a multiple of 4 and spans more than one 4 KiB page.
  for (uint32_t n = 0; n <= 40; ++n) sizes.push_back(n);
  sizes.push_back(4099);
  // Indexed by item size 0 to 12: set when a seed put the header after all the content, offset n +
  // 4, which only happens for multiples of 4.
  bool contentOnlyBeforeHeader[13] = {};
  // For n = 24 the header offset can only be 4 or 8 (at least 4, at most n - 16, multiple of 4);
  // slot offset / 4 - 1 records which were seen.
  bool n24Offsets[2] = {};

  for (uint32_t n : sizes) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      SCOPED_TRACE("N=" + std::to_string(n) + " seed=" + std::to_string(seed));
      Math::setRandomSeed(seed);
      const Bytes content = toBytes(corekit_test::patternBytes(n, seed + n));
      RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
      ASSERT_TRUE(append(writer.get(), seed, content));
      const uint32_t s = writer->getOffset();
      // Worked example: n = 5 gives 25 rounded up to 28; n = 16 gives exactly 36.
      EXPECT_EQ(s, Math::ceil(n + 20, 4));
      // A 1-byte block after this one shows the first ends exactly at s: ceil(21, 4) = 24 bytes,
      // hence the size check below.
      ASSERT_TRUE(append(writer.get(), 1, toBytes("x")));
      Bytes bytes(writer->getBuffer(), writer->getBuffer() + writer->getOffset());
      ASSERT_EQ(bytes.size(), s + 24u);

      const auto d = decodeBlock(bytes, 0);
      const uint32_t h = d.offset;
      EXPECT_EQ(d.header.index, seed);
      EXPECT_EQ(d.header.itemSize, n);
      EXPECT_EQ(d.header.size, s);
      EXPECT_EQ(d.header.flags, 1u);
      // The offset is a multiple of 4 past the 4 offset bytes, the first part (h - 4 bytes) fits
      // in the content, and the whole 16-byte header fits inside the block.
      EXPECT_EQ(h % 4, 0u);
      EXPECT_GE(h, 4u);
      EXPECT_LE(h - 4, n);
      EXPECT_LE(h + 16, s);
      EXPECT_LE(n + 20, s);
      EXPECT_LE(s, n + 23);
      // Small items may put the header anywhere up to the end of the content, mid-sizes only right
      // after the offset, and from 24 bytes on it stays at least 20 content bytes before the end.
      if (n <= 15) {
        EXPECT_LE(h, n + 4);
      }
      if (n >= 16 && n <= 23) {
        EXPECT_EQ(h, 4u);
      }
      if (n >= 24) {
        EXPECT_LE(h, n - 16);
      }
      if (n <= 12 && h == n + 4) contentOnlyBeforeHeader[n] = true;
      if (n == 24) n24Offsets[h / 4 - 1] = true;

      // Each part is enciphered on its own, from keystream position 0.
      const uint32_t first = h - 4;
      // The first part is bytes 4 to h, the second from h + 16 to n + 20; padding from n + 20 to s
      // is not compared.
      Bytes expectFirst(content.begin(), content.begin() + first);
      Bytes expectSecond(content.begin() + first, content.end());
      // Each part is enciphered separately by the twin cipher, so the second part's expected bytes
      // do not follow on from the first's keystream.
      mCipher->encrypt(expectFirst.data(), expectFirst.data(), first);
      mCipher->encrypt(expectSecond.data(), expectSecond.data(), n - first);
      EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + h), expectFirst);
      EXPECT_EQ(Bytes(bytes.begin() + h + 16, bytes.begin() + n + 20), expectSecond);

      // The next block starts right after this one.
      const auto next = decodeBlock(bytes, s);
      // A 1-byte item can only take offset 4: its first part is at most 1 byte and its header must
      // fit in 24 bytes.
      EXPECT_EQ(next.offset, 4u);
      EXPECT_EQ(next.header.itemSize, 1u);
      EXPECT_EQ(next.header.size, 24u);

      Bytes one(bytes.begin(), bytes.begin() + s);
      Bytes plain(s);
      RefPtr<IStreamWriter> out = getFactory()->createStreamWriterFromMemory(0, true);
      // Given one block's bytes and a scratch buffer of the same size, the codec returns the item
      // size and writes the plain content to out.
      EXPECT_EQ(codec().decryptResourceBlock(plain.data(), one.data(), s, out.get()), n);
      EXPECT_EQ(Bytes(out->getBuffer(), out->getBuffer() + out->getOffset()), content);
    }
  }
  // Checked after every seed has run, so over 40 seeds each extreme offset must turn up at least
  // once.
  EXPECT_TRUE(contentOnlyBeforeHeader[4]);
  EXPECT_TRUE(contentOnlyBeforeHeader[8]);
  EXPECT_TRUE(contentOnlyBeforeHeader[12]);
  EXPECT_TRUE(n24Offsets[0]);
  EXPECT_TRUE(n24Offsets[1]);
}

TEST_F(BlockFormatTest, WritingFailsOnShortSourcesWritersAndBadArguments) {
  // N = 16 always puts the header first, so all content is the second part.
  {
    Bytes three = toBytes("abc");
    RefPtr<IStreamReader> source = readerOver(three);
    RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
    // The source has 3 bytes where the second part needs 16; the codec refuses and names both
    // counts.
    EXPECT_FALSE(codec().encryptResource(0, 16, 1, writer.get(), source.get()));
    EXPECT_TRUE(logged(
        "Error",
        "Encrypt resource failed due to check second block size failed(cur: 3, expect: 16)"));
  }
  // A seed whose header offset leaves a first part.
  {
    uint32_t seed = 1;
    uint32_t offset = 0;
    // Searches for a seed whose first drawn offset for 40 bytes is at least 8, leaving a first
    // part of 4 bytes or more, more than the 2 bytes supplied.
    for (;; ++seed) {
      Math::setRandomSeed(seed);
      offset = genOffsetInBytes(40);
      if (offset >= 8) break;
    }
    // Reseeding makes encryptResource draw that same offset; the expected error names offset - 4
    // as the first part's size.
    Math::setRandomSeed(seed);
    Bytes two = toBytes("ab");
    RefPtr<IStreamReader> source = readerOver(two);
    RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
    EXPECT_FALSE(codec().encryptResource(0, 40, 1, writer.get(), source.get()));
    EXPECT_TRUE(logged("Error",
                       "Encrypt resource failed due to check first block size failed(cur: 2, "
                       "expect: " +
                           std::to_string(offset - 4) + ")"));
  }
  // A writer that stops taking bytes inside the header.
  {
    RefPtr<IStreamWriter> writer(PassRefPtr<IStreamWriter>(new BudgetWriter(10)));
    // Empty content makes a 20-byte block; the budget of 10 stops inside it, and the codec logs 10
    // of 20.
    EXPECT_FALSE(append(writer.get(), 0, {}));
    EXPECT_TRUE(logged(
        "Error",
        "Encrypt resource failed due to write block size is not match(cur: 10, expect: 20)"));
  }
  // A cipher without a key would write the content in plain.
  {
    RefPtr<IRC4Crypto> keyless = getFactory()->createRC4Crypto(nullptr, 0);
    // Keeps the header cipher and swaps only the content cipher, so the refusal comes from the
    // keyless content cipher.
    const BlockCodec keylessCodec(codec().headerCrypto(), keyless.get());
    Bytes eight = toBytes("01234567");
    RefPtr<IStreamReader> source = readerOver(eight);
    RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
    EXPECT_FALSE(keylessCodec.encryptResource(0, 8, 1, writer.get(), source.get()));
  }
  // Sizes whose block size would not fit 32 bits, and missing streams.
  {
    Bytes none;
    RefPtr<IStreamReader> source = readerOver(none);
    RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
    // 0xFFFFFFF0 + 20 does not fit 32 bits; the codec refuses before writing a byte.
    EXPECT_FALSE(codec().encryptResource(0, 0xFFFFFFF0u, 1, writer.get(), source.get()));
    EXPECT_EQ(writer->getOffset(), 0u);
    // 0xFFFFFFE8 + 20 is 0xFFFFFFFC, already a multiple of 4; one more byte rounds past 2^32, and
    // 0 stands for that overflow.
    EXPECT_EQ(getArrangeBlockSize(0xFFFFFFE8u), 0xFFFFFFFCu);
    EXPECT_EQ(getArrangeBlockSize(0xFFFFFFE9u), 0u);
    // A null writer, a null source or a null content cipher each make writing fail.
    EXPECT_FALSE(codec().encryptResource(0, 0, 1, nullptr, source.get()));
    EXPECT_FALSE(codec().encryptResource(0, 0, 1, writer.get(), nullptr));
    const BlockCodec cipherless(codec().headerCrypto(), nullptr);
    EXPECT_FALSE(cipherless.encryptResource(0, 0, 1, writer.get(), source.get()));
  }
}

TEST_F(BlockFormatTest, HeaderReadingLogsAndLeavesThePositionAlone) {
  // An empty block of 20 bytes followed at byte 20 by a 24-byte block for 3 bytes, 44 bytes in
  // all.
  Bytes stream = concat({block(0, {}), block(0x1234567, toBytes("abc"))});
  RefPtr<IStreamReader> reader = readerOver(stream);

  Header header{};
  mCapture.logger().clear();
  ASSERT_TRUE(codec().decryptBlockHeader(reader.get(), header));
  // The codec logs the start offset, the masked offset it read and the decoded fields at Debug.
  EXPECT_EQ(mCapture.logger().linesOf("Debug"),
            (std::vector<std::string>{
                "Block header: (beginOffset: 0)", "Block header: startHeaderInfo(offset: 4)",
                "Block header: encryptedHeaderInfo(index: 0, itemSize: 0, size: 20, flags: 1)"}));
  EXPECT_EQ(reader->getOffset(), 0u);

  // A fake block's index is above 0xFFFFFF.
  reader->seek(20, Begin);
  // An index above 0xFFFFFF marks a fake block; the query reports it all the same and leaves the
  // position alone.
  EXPECT_EQ(codec().getBlockIndex(reader.get()), 0x1234567u);
  EXPECT_EQ(codec().getBlockSize(reader.get()), 24u);
  EXPECT_EQ(reader->getOffset(), 20u);

  // Fewer than 4 bytes left, or a header offset beyond the stream: no header,
  // and the reader stays where it was.
  reader->seek(41, Begin);
  EXPECT_EQ(codec().getBlockIndex(reader.get()), 0xFFFFFFFFu);
  EXPECT_EQ(codec().getBlockSize(reader.get()), 0u);
  EXPECT_EQ(reader->getOffset(), 41u);
  Bytes far = craftBlock(4, {0, 0, 20, 1}, 20);
  // Overwrites the masked offset with 0xFFFFFFF0, far past the 20-byte stream, so the header
  // cannot be read there.
  putMaskedLE(far.data(), 0xFFFFFFF0u, kResourceXOR);
  RefPtr<IStreamReader> farReader = readerOver(far);
  farReader->seek(0, Begin);
  EXPECT_FALSE(codec().decryptBlockHeader(farReader.get(), header));
  EXPECT_EQ(farReader->getOffset(), 0u);
  Bytes cut = Bytes(stream.begin(), stream.begin() + 12);  // offset 4, header cut short
  RefPtr<IStreamReader> cutReader = readerOver(cut);
  // The 12 bytes hold the offset but not the 16 header bytes at offset 4, so decoding fails
  // without moving the reader.
  EXPECT_FALSE(codec().decryptBlockHeader(cutReader.get(), header));
  EXPECT_EQ(cutReader->getOffset(), 0u);
  EXPECT_EQ(codec().getBlockIndex(nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(codec().getBlockSize(nullptr), 0u);
}

TEST_F(BlockFormatTest, HeaderCheckAgainstTheWholeStream) {
  struct Case {
    Header header;
    uint32_t streamSize;
    const char* error;  // null: passes
  };
  // The checks: itemSize and size each below the stream size, and itemSize at most size; 5 of 28
  // in a 56-byte stream passes.
  const Case cases[] = {
      {{0, 10, 12, 1}, 10, "Block header is invalid(itemSize: 10 >= streamSize: 10)"},
      {{0, 50, 60, 1}, 40, "Block header is invalid(itemSize: 50 >= streamSize: 40)"},
      {{0, 5, 40, 1}, 40, "Block header is invalid(headerSize: 40 >= streamSize: 40)"},
      {{0, 5, 4, 1}, 40, "Block header is invalid(itemSize: 5 > hreaderSize: 4)"},
      {{0, 5, 28, 1}, 56, nullptr},
      {{0, 0, 0, 1}, 40, nullptr},
  };
  for (const Case& c : cases) {
    mCapture.logger().clear();
    EXPECT_EQ(checkBlockHeader(c.header, c.streamSize), c.error == nullptr);
    auto errors = mCapture.logger().linesOf("Error");
    if (c.error) {
      EXPECT_EQ(errors, std::vector<std::string>{c.error});
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST_F(BlockFormatTest, WalkTellsWholeRunsOfBlocksAndAlwaysEnds) {
  // 5 bytes plus 20 is 25, rounded to 28; 16 plus 20 is already 36.
  const Bytes a = block(0, toBytes("hello"));             // 28 bytes
  const Bytes b = block(1, toBytes("0123456789abcdef"));  // 36 bytes, H = 4
  const Bytes zero = craftBlock(4, {0, 0, 0, 1}, 20);     // size 0
  const Bytes text = toBytes("The quick brown fox jumps over the lazy dog");
  // expected: the codec's walk from start; whole: walksAsBlocks, which asks
  // of the whole stream that its blocks end exactly where it does, and
  // nothing of their sizes against it.
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t start;
    bool expected;
    bool whole;
  };
  // A lone block fails the codec's check because its size equals the remaining stream (28 >= 28),
  // while walksAsBlocks accepts it as ending exactly where the stream does.
  std::vector<Case> cases = {
      {"one block", a, 0, false, true},
      {"two blocks", concat({a, b}), 0, true, true},
      {"two blocks after a prefix", concat({toBytes("junk..."), a, b}), 7, true, false},
      {"last block claims more than is left", cutTail(concat({a, b}), 5), 0, true, false},
      {"a block of size 0", concat({zero, a}), 0, false, false},
      {"a block of size 0 last", concat({a, zero}), 0, false, false},
      {"plain text", text, 0, false, false},
      {"three bytes", toBytes("abc"), 0, false, false},
      {"empty", {}, 0, false, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<IStreamReader> reader = readerOver(c.bytes);
    reader->seek(c.start, Begin);
    EXPECT_EQ(codec().isEncryptedResource(reader.get()), c.expected);
    // isEncryptedResource must put the reader back where it was, or callers would read from the
    // wrong place.
    EXPECT_EQ(reader->getOffset(), c.start);
    EXPECT_EQ(walksAsBlocks(codec().headerCrypto(), reader.get()), c.whole);
  }
  EXPECT_FALSE(codec().isEncryptedResource(static_cast<IStreamReader*>(nullptr)));
  // The block of size 0 is refused with this line, and the lone block with the one below.
  EXPECT_TRUE(
      logged("Error", "Block header is invalid(offset: 4, itemSize: 0, size: 0, flags: 1)"));
  EXPECT_TRUE(logged("Error", "Block header is invalid(headerSize: 28 >= streamSize: 28)"));
}

// Malformed blocks are one table, run against every reader
// (malformed_blocks_test.cpp); here the blocks the writer makes.
TEST_F(BlockFormatTest, OneBlockDecryptsInItsOwnBytes) {
  // 16 bytes put the header at offset 4, so all content is in the second part.
  const Bytes good = block(0, toBytes("0123456789abcdef"));  // 36 bytes, H = 4
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t expected;
  };
  std::vector<Case> cases = {
      {"well formed", good, 16},
      {"fake", block(0x2000000, toBytes("0123456789abcdef")), 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly sized buffers, so that any stray access shows under ASan.
    Bytes source = c.bytes;
    Bytes destination(source.size());
    RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
    EXPECT_EQ(codec().decryptResourceBlock(destination.data(), source.data(),
                                           static_cast<uint32_t>(source.size()), writer.get()),
              c.expected);
    EXPECT_EQ(writer->getOffset(), c.expected);
  }

  // A writer that takes fewer bytes than the content.
  Bytes source = good;
  Bytes destination(source.size());
  // The writer takes 15 of the 16 content bytes, so the call reports failure with all ones instead
  // of a count.
  RefPtr<IStreamWriter> shortWriter(PassRefPtr<IStreamWriter>(new BudgetWriter(15)));
  EXPECT_EQ(codec().decryptResourceBlock(destination.data(), source.data(),
                                         static_cast<uint32_t>(source.size()), shortWriter.get()),
            0xFFFFFFFFu);
}

TEST_F(BlockFormatTest, ShuffledDataAndFakeBlocksReassembleTheSameBytes) {
  // 103 bytes split 25, 25, 25 and 28 into blocks 0 to 3, then two fake blocks and the contract as
  // block 6.
  const Bytes content = toBytes(corekit_test::patternBytes(103, 7));
  const Bytes contract = toBytes("contract: 42 bytes of opaque host data....");
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed=" + std::to_string(seed));
    Math::setRandomSeed(seed);
    std::vector<Bytes> blocks;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t length = k < 3 ? 25 : 28;
      blocks.push_back(
          block(k, Bytes(content.begin() + 25 * k, content.begin() + 25 * k + length)));
    }
    for (int j = 0; j < 2; ++j) {
      blocks.push_back(block(genFakeIndex(), toBytes(corekit_test::patternBytes(25, 100 + j))));
    }
    std::mt19937 order(seed);
    // Seed 1 keeps the blocks in index order; every other seed shuffles data and fake blocks
    // together.
    if (seed > 1) std::shuffle(blocks.begin(), blocks.end(), order);
    Bytes resourceBytes;
    for (const Bytes& b : blocks) resourceBytes.insert(resourceBytes.end(), b.begin(), b.end());
    Bytes stream = concat({resourceBytes, block(6, contract, BlockFlag::ExternalData)});

    RefPtr<IStreamReader> reader = readerOver(stream);
    EXPECT_TRUE(codec().isEncryptedResource(reader.get()));
    std::vector<Header> headers = walk(reader.get());
    ASSERT_EQ(headers.size(), 7u);

    std::vector<Header> resource = headers;
    // Fake blocks carry the resource flag too, so 6 pass the filter; reassembly skips the fakes by
    // index and returns the 103 bytes.
    filterBlockHeader(resource,
                      [](const Header& h) { return (h.flags & BlockFlag::Resource) != 0; });
    ASSERT_EQ(resource.size(), 6u);
    PassRefPtr<IStreamReader> plain =
        codec().decryptResourceToStreamReader(reader.get(), resource, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->getSize(), 103u);
    EXPECT_EQ(readAll(plain.get()), content);

    std::vector<Header> external = headers;
    filterBlockHeader(external,
                      [](const Header& h) { return (h.flags & BlockFlag::ExternalData) != 0; });
    ASSERT_EQ(external.size(), 1u);
    // The reader is placed at the contract block before the external data is reassembled.
    reader->seek(static_cast<long>(resourceBytes.size()), Begin);
    PassRefPtr<IStreamReader> masked =
        codec().decryptResourceToStreamReader(reader.get(), external, true);
    ASSERT_TRUE(masked);
    ASSERT_EQ(masked->getSize(), contract.size());
    Bytes held(masked->getBuffer(), masked->getBuffer() + masked->getSize());
    for (size_t i = 0; i < contract.size(); ++i) {
      // With masking on, the reader holds each byte XORed with cExternalDataKey yet gives the
      // plain contract when read.
      EXPECT_EQ(held[i], contract[i] ^ cExternalDataKey);
    }
    EXPECT_EQ(readAll(masked.get()), contract);
  }
}

TEST_F(BlockFormatTest, ReassemblyRefusesBlocksItCannotPlaceOrRead) {
  const Bytes content = toBytes(corekit_test::patternBytes(30, 3));
  auto part = [&](uint32_t k) {
    // Three 10-byte parts of a 30-byte content, one per block.
    return Bytes(content.begin() + 10 * k, content.begin() + 10 * k + 10);
  };
  const Bytes fake = block(0x3000000, part(0));
  struct Case {
    const char* name;
    Bytes stream;
    std::function<void(std::vector<Header>&)> edit;  // applied to the walked list
  };
  auto keep = [](std::vector<Header>&) {};
  // Each case leaves a gap, repeat or out-of-range index, a short block, a list that disagrees
  // with the stream, no list, or nothing to assemble; each must fail and log an Error.
  std::vector<Case> cases = {
      {"missing index", concat({block(0, part(0)), fake, block(2, part(2))}), keep},
      {"missing first index", concat({block(1, part(1)), block(2, part(2))}), keep},
      {"duplicate index", concat({block(0, part(0)), block(0, part(1)), block(2, part(2))}), keep},
      {"index above the total", concat({block(0, part(0)), block(1, part(1)), block(5, part(2))}),
       keep},
      {"short read", cutTail(concat({block(0, part(0)), block(1, part(1)), block(2, part(2))}), 8),
       keep},
      {"list differs from the block",
       concat({block(0, part(0)), block(1, part(1)), block(2, part(2))}),
       [](std::vector<Header>& h) { h[1].itemSize = 9; }},
      {"list claims a larger block",
       concat({block(0, part(0)), block(1, part(1)), block(2, part(2))}),
       [](std::vector<Header>& h) { h[2].size += 400; }},
      {"header outside the block",
       concat({block(0, part(0)), craftBlock(2, {1, 10, 32, 1}, 32), block(2, part(2))}),
       [](std::vector<Header>& h) {
         h.insert(h.begin() + 1, Header{1, 10, 32, 1});
       }},
      {"empty list", concat({block(0, part(0)), block(1, part(1))}),
       [](std::vector<Header>& h) { h.clear(); }},
      {"blocks without content", concat({block(0, {}), block(1, {})}), keep},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<IStreamReader> reader = readerOver(c.stream);
    std::vector<Header> headers = walk(reader.get());
    c.edit(headers);
    mCapture.logger().clear();
    PassRefPtr<IStreamReader> result =
        codec().decryptResourceToStreamReader(reader.get(), headers, false);
    EXPECT_FALSE(result);
    EXPECT_FALSE(mCapture.logger().linesOf("Error").empty());
  }
  // The same blocks, whole and in order, come back.
  Bytes stream = concat({block(2, part(2)), fake, block(0, part(0)), block(1, part(1))});
  RefPtr<IStreamReader> reader = readerOver(stream);
  PassRefPtr<IStreamReader> result =
      codec().decryptResourceToStreamReader(reader.get(), walk(reader.get()), false);
  ASSERT_TRUE(result);
  EXPECT_EQ(readAll(result.get()), content);
}

// Reassembly that fails part-way, once plain content is in place, wipes the
// buffers that held it before the memory tracker frees them; a reader that
// takes the content over wipes it when it goes.
TEST_F(BlockFormatTest, ReassemblyWipesPlainContentOnEveryWayOut) {
  // The content carries the marker PLAIN so any freed buffer still holding plain content can be
  // found.
  const Bytes content = toBytes("PLAIN:0123PLAIN:4567PLAIN:89ab");
  auto part = [&](uint32_t k) {
    return Bytes(content.begin() + 10 * k, content.begin() + 10 * k + 10);
  };
  Bytes whole = concat({block(0, part(0)), block(1, part(1)), block(2, part(2))});
  auto keep = [](std::vector<Header>&) {};
  struct Case {
    const char* name;
    Bytes stream;
    std::function<void(std::vector<Header>&)> edit;  // applied to the walked list
  };
  std::vector<Case> cases = {
      {"the last block reads short", cutTail(whole, 8), keep},
      {"the last block is not the one listed", whole,
       [](std::vector<Header>& h) { h[2].flags = ExternalData; }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records blocks the memory tracker frees while it is in scope.
    FreedBlocks freed;
    {
      RefPtr<IStreamReader> reader = readerOver(c.stream);
      std::vector<Header> headers = walk(reader.get());
      c.edit(headers);
      EXPECT_FALSE(codec().decryptResourceToStreamReader(reader.get(), headers, false));
    }
    // No freed buffer may still hold the marker, and the 30-byte content buffer must have been
    // freed and zeroed.
    EXPECT_FALSE(freed.anyHolds("PLAIN"));
    const std::vector<FreedBlocks::Block> sized = freed.ofSize(content.size());
    EXPECT_FALSE(sized.empty()) << "the content's buffer goes back to the memory tracker";
    for (const FreedBlocks::Block& block : sized) EXPECT_TRUE(allZero(block.bytes));
  }

  FreedBlocks freed;
  const uint8_t* held = nullptr;
  {
    RefPtr<IStreamReader> reader = readerOver(whole);
    RefPtr<IStreamReader> result = codec().decryptResourceFromStream(reader.get());
    ASSERT_TRUE(result);
    EXPECT_EQ(readAll(result.get()), content);
    // Only the address is kept; after the reader goes, it serves to find that buffer among the
    // freed blocks.
    held = result->getBuffer();
  }
  const std::optional<FreedBlocks::Block> left = freed.at(held);
  ASSERT_TRUE(left);
  EXPECT_TRUE(allZero(left->bytes));
}

// Content that falls short leaves no plain byte in the block composed so
// far, in whichever part of the block it falls short.
TEST_F(BlockFormatTest, ComposingFromShortContentLeavesNoPlainByte) {
  // Content that comes whole, one byte short.
  class ShortWhole : public BlockContent {
   public:
    // Always hands back one byte fewer than asked, filled with 'Q', and claims to deliver whole.
    uint32_t take(uint8_t* destination, uint32_t length) override {
      std::memset(destination, 'Q', length - 1);
      return length - 1;
    }
    bool takesWhole() const override { return true; }
  };
  const std::string plain(30, 'Q');
  // N = 16 puts all content after the header; N = 40 draws offsets that
  // leave a first part of 0 to 20 bytes, so the four bytes at hand fall
  // short before the header or after it.
  for (uint32_t itemSize : {16u, 40u}) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
      for (bool whole : {false, true}) {
        SCOPED_TRACE(std::to_string(itemSize) + " bytes, seed " + std::to_string(seed) +
                     (whole ? ", whole" : ""));
        Math::setRandomSeed(seed);
        RefPtr<IStreamReader> source = getFactory()->createStreamReaderFromMemory(
            reinterpret_cast<uint8_t*>(const_cast<char*>(plain.data())), 4, false);
        ReaderContent fromReader(source.get());
        ShortWhole shortWhole;
        BlockContent& content = whole ? static_cast<BlockContent&>(shortWhole) : fromReader;
        // Filled with 0xEE so any 'Q' left after the refusal can only be plain content.
        Bytes composed(getArrangeBlockSize(itemSize), 0xEE);
        EXPECT_FALSE(codec().composeBlock(0, itemSize, Resource, content, composed.data()));
        EXPECT_EQ(std::count(composed.begin(), composed.end(), 'Q'), 0);
      }
    }
  }
}

// One codec and its ciphers serve several threads, each with its own streams.
TEST_F(BlockFormatTest, ThreadsWriteAndReadBlocksThroughOneCodec) {
  constexpr int kThreads = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes, reads and checks its own streams; only the codec is shared.
    threads.emplace_back([this, t, &failures] {
      for (uint32_t round = 0; round < 20; ++round) {
        const Bytes content = toBytes(corekit_test::patternBytes(64 + round, t * 100 + round));
        RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
        const uint32_t half = static_cast<uint32_t>(content.size() / 2);
        Bytes first(content.begin(), content.begin() + half);
        Bytes second(content.begin() + half, content.end());
        RefPtr<IStreamReader> a = readerOver(first);
        RefPtr<IStreamReader> b = readerOver(second);
        // Block 1 is written before block 0, so the physical order is the reverse of the index
        // order that reassembly must restore.
        if (!codec().encryptResource(1, static_cast<uint32_t>(second.size()), 1, writer.get(),
                                     b.get()) ||
            !codec().encryptResource(0, half, 1, writer.get(), a.get())) {
          // Failures go to the thread's own slot, so no two threads write the same counter and
          // assertions stay on the main thread.
          ++failures[t];
          continue;
        }
        Bytes stream(writer->getBuffer(), writer->getBuffer() + writer->getOffset());
        RefPtr<IStreamReader> reader = readerOver(stream);
        // The two headers are decoded by hand, the second found at the first block's size.
        std::vector<Header> headers = {
            decodeBlock(stream, 0).header,
            decodeBlock(stream, decodeBlock(stream, 0).header.size).header};
        PassRefPtr<IStreamReader> plain =
            codec().decryptResourceToStreamReader(reader.get(), headers, false);
        if (!plain || readAll(plain.get()) != content) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST_F(BlockFormatTest, ListOperations) {
  const std::vector<Header> headers = {
      {2, 7, 28, 1}, {0x1000000, 9, 32, 1}, {0, 5, 28, 1}, {1, 6, 28, 1}, {4, 3, 24, 2}};
  // The sum of item sizes of the lower indices: index 2 gets 5 + 6 = 11, index 0 gets 0, index 4
  // gets 5 + 6 + 7 = 18.
  EXPECT_EQ(getOffsetFromBlocks(headers[0], headers), 11u);
  EXPECT_EQ(getOffsetFromBlocks(headers[2], headers), 0u);
  EXPECT_EQ(getOffsetFromBlocks(headers[4], headers), 18u);
  // All five item sizes add up, fake and flags-2 blocks included: 7 + 9 + 5 + 6 + 3 = 30.
  EXPECT_EQ(getItemTotalSize(headers), 30u);
  EXPECT_EQ(getBlockMaxSize(headers), 32u);
  EXPECT_EQ(getBlockMaxSize({}), 0u);
  // The total is 64 bits wide: 0xFFFFFFF0 + 0x20 does not wrap.
  EXPECT_EQ(getItemTotalSize({{0, 0xFFFFFFF0u, 0, 1}, {1, 0x20, 0, 1}}), 0x100000010ull);

  std::vector<Header> kept = headers;
  // Keeps the matching headers in their original order and drops the flags-2 block.
  filterBlockHeader(kept, [](const Header& h) { return h.flags & 1; });
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0].index, 2u);
  EXPECT_EQ(kept[1].index, 0x1000000u);
  EXPECT_EQ(kept[2].index, 0u);
  EXPECT_EQ(kept[3].index, 1u);

  // Indices up to 0xFFFFFF are data; from 0x1000000 on they count as fake.
  EXPECT_FALSE(isFakeItem({0xFFFFFF, 0, 0, 2}));
  EXPECT_TRUE(isFakeItem({0x1000000, 0, 0, 2}));
  // Over 1000 draws, genFakeIndex stays between 0x1000000 and 0xF000000.
  for (int i = 0; i < 1000; ++i) {
    const uint32_t index = genFakeIndex();
    ASSERT_GE(index, 0x1000000u);
    ASSERT_LE(index, 0xF000000u);
  }
}

}  // namespace
}  // namespace ORNEL
