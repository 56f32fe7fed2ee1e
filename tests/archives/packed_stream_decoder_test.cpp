#include "archives/packed_stream_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/memory.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/freed_blocks.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::ArchivePtr;
using corekit_test::FreedBlocks;
using corekit_test::impl;
using corekit_test::kNull;
using corekit_test::writeBlock;
using Kind = PackedStreamDecoder::Kind;

// What a decoder made of a stream.
struct Decoded {
  Kind kind = Kind::Undecided;
  std::string content = kNull;
  std::string external = kNull;
  std::string held;
};

// Feeds stream to decoder in pieces cut at the given positions (ascending).
void feedPieces(PackedStreamDecoder& decoder, const std::string& stream,
                const std::vector<size_t>& cuts) {
  size_t at = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(stream.size());
  for (size_t end : ends) {
    decoder.feed(corekit_test::asBytes(stream) + at, static_cast<uint32_t>(end - at));
    at = end;
  }
}

// Feeds stream in pieces cut at the given positions, then ends it; with
// sizeKnown the decoder is told the stream's size first.
Decoded decodeOnce(const BlockCodec& codec, const std::string& stream,
                   const std::vector<size_t>& cuts, bool sizeKnown) {
  PackedStreamDecoder decoder(codec);
  if (sizeKnown) decoder.expectSize(stream.size());
  feedPieces(decoder, stream, cuts);
  Decoded result;
  result.kind = decoder.finish();
  if (result.kind == Kind::Packed) {
    result.content.assign(reinterpret_cast<const char*>(decoder.content()), decoder.contentSize());
    if (decoder.hasExternalData()) {
      result.external.assign(reinterpret_cast<const char*>(decoder.externalData()),
                             decoder.externalDataSize());
    }
  }
  result.held.assign(reinterpret_cast<const char*>(decoder.heldBytes()), decoder.heldSize());
  return result;
}

// decodeOnce without the size; told the size, the decoder must come to the
// same verdict and read the same (plain data may be told sooner, holding
// fewer bytes).
Decoded decode(const BlockCodec& codec, const std::string& stream,
               const std::vector<size_t>& cuts) {
  const Decoded decoded = decodeOnce(codec, stream, cuts, false);
  const Decoded sized = decodeOnce(codec, stream, cuts, true);
  EXPECT_EQ(sized.kind, decoded.kind);
  EXPECT_EQ(sized.content, decoded.content);
  EXPECT_EQ(sized.external, decoded.external);
  return decoded;
}

// Pieces of size bytes each.
std::vector<size_t> everyBytes(size_t size, size_t total) {
  std::vector<size_t> cuts;
  for (size_t at = size; at < total; at += size) cuts.push_back(at);
  return cuts;
}

class PackedStreamDecoderTest : public ::testing::Test {
 protected:
  const BlockCodec& codec() { return impl(mArchive.get())->codec(); }

  // What the archive itself reads from a whole stream.
  Decoded reference(const std::string& stream) {
    Decoded result;
    result.content = corekit_test::loadPacked(mArchive.get(), stream);
    result.external = corekit_test::externalOf(mArchive.get(), stream);
    result.kind = result.content == kNull ? Kind::Broken : Kind::Packed;
    if (result.kind != Kind::Packed) result.external = kNull;
    return result;
  }

  corekit_test::ScopedCapture mCapture;  // the archive's walk logs every header
  ArchivePtr mArchive = corekit_test::openArchive(std::string(), "licence=TEST-0001");
};

TEST_F(PackedStreamDecoderTest, PackedStreamsInPiecesOfAnySize) {
  for (size_t size : {1u, 24u, 1000u, 100000u}) {
    const std::string source = corekit_test::patternBytes(size, static_cast<uint32_t>(size));
    const std::string stream =
        corekit_test::pack(mArchive.get(), source, corekit_test::fileOptions(8, 2));
    ASSERT_FALSE(stream.empty());
    std::vector<std::vector<size_t>> cuttings = {
        {}, everyBytes(4097, stream.size()), everyBytes(16, stream.size())};
    if (stream.size() < 5000) cuttings.push_back(everyBytes(1, stream.size()));
    for (const auto& cuts : cuttings) {
      const Decoded decoded = decode(codec(), stream, cuts);
      ASSERT_EQ(decoded.kind, Kind::Packed) << size << " in " << cuts.size() + 1 << " pieces";
      EXPECT_EQ(decoded.content, source) << size;
      EXPECT_EQ(decoded.external, "licence=TEST-0001") << size;
    }
  }
}

TEST_F(PackedStreamDecoderTest, OneCutAnywhereGivesTheSameResult) {
  const std::string source = corekit_test::patternBytes(300, 9);
  const std::string stream =
      corekit_test::pack(mArchive.get(), source, corekit_test::fileOptions(4, 1));
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    const Decoded decoded = decode(codec(), stream, {cut});
    ASSERT_EQ(decoded.kind, Kind::Packed) << cut;
    EXPECT_EQ(decoded.content, source) << cut;
    EXPECT_EQ(decoded.external, "licence=TEST-0001") << cut;
  }
}

// Blocks in any order, of any sizes, fake blocks anywhere, with or without
// external data: the decoder reads exactly what the archive reads from the
// whole stream.
TEST_F(PackedStreamDecoderTest, ReadsWhatTheArchiveReads) {
  std::mt19937 random(20240611);
  auto below = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> blocks;
    const uint32_t dataCount = 1 + below(6);
    const bool even = below(2) == 0;
    const uint32_t unit = below(200);
    for (uint32_t index = 0; index < dataCount; ++index) {
      const uint32_t size = even ? (index + 1 == dataCount ? unit + below(5) : unit) : below(300);
      blocks.push_back(writeBlock(codec(), index,
                                  corekit_test::patternBytes(size, round * 16 + index),
                                  BlockFlag::Resource));
    }
    for (uint32_t fake = below(3); fake > 0; --fake) {
      blocks.push_back(writeBlock(codec(), genFakeIndex(),
                                  corekit_test::patternBytes(below(300), round),
                                  BlockFlag::Resource));
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    // Every writer puts the external data block last; the readers take it
    // wherever it lies.
    if (below(3) != 0) {
      const std::string contract =
          writeBlock(codec(), static_cast<uint32_t>(blocks.size()),
                     "contract-" + std::to_string(round), BlockFlag::ExternalData);
      const size_t at = below(4) == 0 ? below(static_cast<uint32_t>(blocks.size())) : blocks.size();
      blocks.insert(blocks.begin() + at, contract);
    }
    std::string stream;
    for (const std::string& block : blocks) stream += block;
    std::vector<size_t> cuts;
    for (size_t at = below(64) + 1; at < stream.size(); at += below(200) + 1) cuts.push_back(at);

    const Decoded decoded = decode(codec(), stream, cuts);
    const Decoded expected = reference(stream);
    ASSERT_EQ(decoded.kind, expected.kind) << "round " << round;
    EXPECT_EQ(decoded.content, expected.content) << "round " << round;
    EXPECT_EQ(decoded.external, expected.external) << "round " << round;
  }
}

TEST_F(PackedStreamDecoderTest, LargestBlockFirstMovesIntoPlace) {
  // The packer's last block is its largest: arriving first, it sets a unit
  // that the next block shows to be wrong.
  std::string source = corekit_test::patternBytes(100003, 5);
  const std::string a = writeBlock(codec(), 0, source.substr(0, 33334), 1);
  const std::string b = writeBlock(codec(), 1, source.substr(33334, 33334), 1);
  const std::string c = writeBlock(codec(), 2, source.substr(66668), 1);
  const std::string contract = writeBlock(codec(), 3, "c", BlockFlag::ExternalData);
  for (const std::string& stream :
       {c + b + a + contract, c + a + b + contract, b + c + a + contract, a + c + b + contract}) {
    const Decoded decoded = decode(codec(), stream, everyBytes(4096, stream.size()));
    ASSERT_EQ(decoded.kind, Kind::Packed);
    EXPECT_EQ(decoded.content, source);
    EXPECT_EQ(decoded.external, "c");
  }
}

// A data block whose index puts it far beyond the room allowed is put aside,
// after the blocks before it; a smaller block after it must not move it to
// where its index points, past the bytes held.
TEST_F(PackedStreamDecoderTest, BlockPutAsideStaysInsideTheHeldBytes) {
  const std::string first = writeBlock(codec(), 0, corekit_test::patternBytes(100, 1), 1);
  const std::string aside = writeBlock(codec(), 200000, corekit_test::patternBytes(100, 2), 1);
  const std::string smaller = writeBlock(codec(), 1, corekit_test::patternBytes(10, 3), 1);
  const std::string stream = first + aside + smaller;
  for (const auto& cuts : {std::vector<size_t>{}, everyBytes(7, stream.size())}) {
    const Decoded decoded = decode(codec(), stream, cuts);
    // Indexes 2 to 199999 are missing.
    EXPECT_EQ(decoded.kind, Kind::Broken);
    EXPECT_EQ(reference(stream).kind, Kind::Broken);
  }
}

TEST_F(PackedStreamDecoderTest, PlainDataIsToldFromItsFirstBlock) {
  // Text points its "header" far beyond what arrives: plain once it ends.
  const std::string text = "plain text that is no packed stream\n";
  Decoded decoded = decode(codec(), text, everyBytes(5, text.size()));
  EXPECT_EQ(decoded.kind, Kind::Plain);
  EXPECT_EQ(decoded.held, text);

  // A first block whose header is in reach but invalid: plain at once.
  const std::string bad = corekit_test::craftBlock(8, {0, 4, 32, 7}, 24) + "and more bytes";
  PackedStreamDecoder decoder(codec());
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(bad), 23), Kind::Undecided);
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(bad) + 23, 1), Kind::Plain);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder.heldBytes()), decoder.heldSize()),
            bad.substr(0, 24));
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(bad) + 24, 5), Kind::Plain);

  // An offset word below 4: plain from the fourth byte.
  PackedStreamDecoder small(codec());
  const std::string zero = corekit_test::craftBlock(0, {0, 0, 0, 0}, 4);
  EXPECT_EQ(small.feed(corekit_test::asBytes(zero), 4), Kind::Plain);

  EXPECT_EQ(decode(codec(), std::string(), {}).kind, Kind::Plain);
}

TEST_F(PackedStreamDecoderTest, KnownSizeTellsPlainDataAtOnce) {
  const std::string text = "plain text that is no packed stream\n" + std::string(5000, 't');
  const uint32_t offset = unmaskOffsetWord(codec().headerCrypto(), corekit_test::asBytes(text));
  ASSERT_GT(uint64_t{offset} + 16, text.size()) << "the text must point past its end";
  PackedStreamDecoder decoder(codec());
  decoder.expectSize(text.size());
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(text), 3), Kind::Undecided);
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(text) + 3, 1), Kind::Plain);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder.heldBytes()), decoder.heldSize()),
            text.substr(0, 4));
  // Unknown, the size could reach the header: the decoder waits.
  decoder.reset();
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(text), 4000), Kind::Undecided);

  // Too short for one block: plain from the first byte.
  decoder.reset();
  decoder.expectSize(19);
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(text), 1), Kind::Plain);

  // A header within the announced size is waited for, and then read.
  const std::string source = corekit_test::patternBytes(3000, 4);
  const std::string stream =
      corekit_test::pack(mArchive.get(), source, corekit_test::fileOptions(4, 1));
  decoder.reset();
  decoder.expectSize(stream.size());
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(stream), 4), Kind::Undecided);
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(stream) + 4, corekit_test::sizeOf(stream) - 4),
            Kind::Packed);
  EXPECT_EQ(decoder.finish(), Kind::Packed);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoder.content()), decoder.contentSize()),
            source);
}

TEST_F(PackedStreamDecoderTest, BrokenStreamsAreNeverPacked) {
  const std::string a = writeBlock(codec(), 0, "first block", 1);
  const std::string b = writeBlock(codec(), 1, "second block", 1);
  const std::string fake = writeBlock(codec(), 0x1234567, "fake block", 1);
  const std::string contract = writeBlock(codec(), 2, "contract", 2);
  std::string badFlags = b;
  // The header of b says flags 3, which no writer gives.
  {
    const uint32_t offset = unmaskOffsetWord(codec().headerCrypto(), corekit_test::asBytes(b));
    badFlags[offset + 12] = static_cast<char>(3 ^ corekit_test::headerMask());
  }
  // Streams whose first header ends exactly where the stream does: told
  // that size, the decoder must still read the header, not take the bytes
  // for plain data.
  const uint32_t firstOffset = unmaskOffsetWord(codec().headerCrypto(), corekit_test::asBytes(a));
  const std::string all = a + b + contract;
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"one block only", a},
      {"one block of 0 bytes, its header last", writeBlock(codec(), 0, "", 1)},
      {"cut right after the first header", all.substr(0, firstOffset + 16)},
      {"a repeated index", a + a + contract},
      {"a missing index", b + fake + contract},
      {"cut short", all.substr(0, all.size() - 3)},
      {"only a contract", contract + contract.substr(0, 4)},
      {"no data block", fake + writeBlock(codec(), 1, "contract", 2)},
      {"a data block of 0 bytes and a fake block", writeBlock(codec(), 0, "", 1) + fake},
  };
  for (const Case& c : cases) {
    for (const auto& cuts : {std::vector<size_t>{}, everyBytes(7, c.stream.size())}) {
      EXPECT_EQ(decode(codec(), c.stream, cuts).kind, Kind::Broken) << c.what;
      EXPECT_EQ(reference(c.stream).content, kNull) << c.what;
    }
  }
  // Every block, fake ones included, must carry a flag value the writer
  // gives, and the decoder tells at once.
  PackedStreamDecoder decoder(codec());
  const std::string stream = a + badFlags + contract;
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(stream), static_cast<uint32_t>(a.size())),
            Kind::Packed);
  EXPECT_EQ(decoder.feed(corekit_test::asBytes(stream) + a.size(),
                         static_cast<uint32_t>(badFlags.size())),
            Kind::Broken);

  // A repeated contract spoils the contract, not the resource.
  const Decoded repeated = decode(codec(), a + b + contract + contract, {});
  EXPECT_EQ(repeated.kind, Kind::Packed);
  EXPECT_EQ(repeated.content, "first blocksecond block");
  EXPECT_EQ(repeated.external, kNull);
  EXPECT_EQ(reference(a + b + contract + contract).external, kNull);
}

// The resource's plain content, deciphered as its blocks arrive, is wiped
// before the memory tracker frees its buffer: also when the stream then
// proves broken, and when the buffer grows into a bigger one.
TEST_F(PackedStreamDecoderTest, PlainContentIsWipedBeforeItIsFreed) {
  const std::string piece = "PLAIN:" + corekit_test::patternBytes(4000, 5);
  const std::string first = writeBlock(codec(), 0, piece, 1);
  const std::string third = writeBlock(codec(), 2, piece, 1);
  const std::string contract = writeBlock(codec(), 3, "contract", 2);
  // Index 1 is missing: the stream breaks once it has ended.
  const std::string stream = first + third + contract;
  FreedBlocks freed;
  {
    PackedStreamDecoder decoder(codec());
    feedPieces(decoder, stream, everyBytes(1000, stream.size()));
    EXPECT_EQ(decoder.finish(), Kind::Broken);
  }
  EXPECT_FALSE(freed.anyHolds("PLAIN"));
  const std::vector<FreedBlocks::Block> all = freed.blocks();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const FreedBlocks::Block& block) {
    return block.bytes.size() >= piece.size();
  })) << "the content's buffer goes back to the memory tracker";
}

// A forged header must not make the decoder reserve what the bytes that
// came do not justify: neither a huge index and content, nor a 120-byte
// download whose index puts its content 300 MB ahead, within what a
// resource may be.
TEST_F(PackedStreamDecoderTest, ForgedSizesTakeNoMoreMemoryThanTheStreamBrings) {
  const std::string a = writeBlock(codec(), 0, corekit_test::patternBytes(1000, 1), 1);
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      // A block claiming a huge index and a 3 GB content, of which 100 bytes
      // come.
      {"a huge index and content after a sound block",
       a + corekit_test::craftBlock(4, {0xFFFFF0, 3000000000u, 3000000020u, 1}, 120)},
      // One whole block of 100 content bytes at index 3,000,000.
      {"an index far ahead", corekit_test::craftBlock(4, {3000000, 100, 120, 1}, 120)},
  };
  // The keystream comes from the process-wide cache: made first, it is
  // not counted below.
  decode(codec(), a, {});
  for (const Case& c : cases) {
    for (const auto& cuts : {std::vector<size_t>{}, everyBytes(7, c.stream.size())}) {
      SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(cuts.size() + 1) + " pieces");
      PackedStreamDecoder decoder(codec());
      const uint32_t before = Memory::getInstance().getCurAllocSize();
      feedPieces(decoder, c.stream, cuts);
      EXPECT_LT(Memory::getInstance().getCurAllocSize() - before, 1u << 20);
      EXPECT_EQ(decoder.finish(), Kind::Broken);
    }
  }
}

}  // namespace
}  // namespace ORNEL
