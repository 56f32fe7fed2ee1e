/*
 * Encodes block headers and offset words, unmasks them, checks single blocks against the layout
 * and composes whole encrypted blocks. The free functions turn header fields into little-endian
 * bytes and back, unmask them through the header cipher, and draw random header offsets and fake
 * indexes. BlockCodec builds on them: composeBlock lays out one block in a caller's buffer, and
 * encryptResource and writeBlock wrap it, one writing to a stream writer, the other to a
 * BlockTarget that first gives room and then takes the finished block. Once content has been
 * placed, each failure of composeBlock wipes the block before returning.
 */
#include "archives/block_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archives/crypto_interface.h"
#include "archives/rc4_keystream_cache.h"
#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/little_endian.h"
#include "framework/math.h"

namespace ORNEL {

// ---- Encoding ---------------------------------------------------------------

void encodeHeader(const BlockHeaderInfo& header, uint8_t* bytes) {
  // Field order index, itemSize, size, flags at byte offsets 0, 4, 8, 12 is what stored files
  // hold; decodeHeader reads the same order back.
  encodeLittleEndian32(bytes, header.index);
  encodeLittleEndian32(bytes + 4, header.itemSize);
  encodeLittleEndian32(bytes + 8, header.size);
  encodeLittleEndian32(bytes + 12, header.flags);
}

BlockHeaderInfo decodeHeader(const uint8_t* bytes) {
  return {decodeLittleEndian32(bytes), decodeLittleEndian32(bytes + 4),
          decodeLittleEndian32(bytes + 8), decodeLittleEndian32(bytes + 12)};
}

void encodeOffsetWord(uint32_t offset, uint8_t* bytes) {
  encodeLittleEndian32(bytes, offset);
}

// The word is deciphered into a local copy, so the caller's bytes stay masked.
uint32_t unmaskOffsetWord(ICrypto* headerCrypto, const uint8_t* word) {
  uint8_t plain[kOffsetBytes];
  headerCrypto->decrypt(plain, word, kOffsetBytes);
  return decodeLittleEndian32(plain);
}

BlockHeaderInfo unmaskHeaderBytes(ICrypto* headerCrypto, const uint8_t* bytes) {
  uint8_t plain[kHeaderBytes];
  headerCrypto->decrypt(plain, bytes, kHeaderBytes);
  return decodeHeader(plain);
}

bool unmaskBlockHeader(ICrypto* headerCrypto, const uint8_t* source, uint32_t sourceSize,
                       uint32_t& offset, BlockHeaderInfo& header) {
  // Fewer than 20 bytes cannot hold an offset word and a header.
  if (headerCrypto == nullptr || source == nullptr || sourceSize < kOverheadBytes) return false;
  offset = unmaskOffsetWord(headerCrypto, source);
  // An offset below 4 would put the header over the offset word; the sum is taken in 64 bits so an
  // offset near 2^32 cannot wrap past the size check. Only placement is checked here, not
  // isSoundBlock.
  if (offset < kOffsetBytes || uint64_t{offset} + kHeaderBytes > sourceSize) return false;
  header = unmaskHeaderBytes(headerCrypto, source + offset);
  return true;
}

// ---- The rules of one block -------------------------------------------------

uint32_t getArrangeBlockSize(uint32_t itemSize) {
  if (itemSize > kMaxItemSize) return 0;
  // Example: 10 content bytes give 30, rounded up to 32, leaving 2 filler bytes.
  return Math::ceil(itemSize + kOverheadBytes, kBlockAlignment);
}

uint32_t genOffsetInBytes(uint32_t itemSize) {
  // Example: itemSize 10 draws from 4 to 14, so H is 4, 8 or 12; itemSize 100 draws from 4 to 84,
  // so at least 20 content bytes follow the header.
  uint32_t high = itemSize <= 15 ? itemSize + kOffsetBytes
                                 : std::max<uint32_t>(itemSize - kHeaderBytes, kOffsetBytes);
  return Math::floor(Math::random<unsigned int>(kOffsetBytes, high), kBlockAlignment);
}

uint32_t genFakeIndex() {
  return Math::random<unsigned int>(kFakeIndexLow, kFakeIndexHigh);
}

uint32_t genXORKey(const uint8_t* key, uint32_t keyLength) {
  uint32_t sum = 0;
  if (key == nullptr) return sum;
  // The sum wraps in 32 bits, which leaves its low byte intact: bytes 1, 2 and 255 give 258, whose
  // low byte is 2.
  for (uint32_t i = 0; i < keyLength; ++i) sum += key[i];
  return sum;
}

bool isFakeItem(const BlockHeaderInfo& header) {
  return header.index > kMaxDataIndex;
}

bool isSoundBlock(uint32_t offset, const BlockHeaderInfo& header) {
  // The two rules of the header's place also follow from the two of the
  // content's (offset - 4 wraps above any item size for an offset below 4);
  // they are spelled out as the layout draws them.
  const bool flagsWritten =
      header.flags == Resource || (header.flags == ExternalData && !isFakeItem(header));
  // The size checks are taken in 64 bits so that a header claiming sizes near 2^32 cannot wrap
  // past them.
  return flagsWritten && offset >= kOffsetBytes && uint64_t{offset} + kHeaderBytes <= header.size &&
         offset - kOffsetBytes <= header.itemSize &&
         uint64_t{header.itemSize} + kOverheadBytes <= header.size;
}
bool isResourceBlock(const BlockHeaderInfo& header) {
  return (header.flags & Resource) != 0;
}

bool isExternalDataBlock(const BlockHeaderInfo& header) {
  return header.flags == ExternalData;
}

// ---- The codec: writing -----------------------------------------------------

BlockCodec::BlockCodec(ICrypto* headerCrypto, IRC4Crypto* contentCrypto)
    : mHeaderCrypto(headerCrypto),
      mContentCrypto(contentCrypto),
      mKeystreams(&RC4KeystreamCache::instance()) {}

std::shared_ptr<RC4Keystream> BlockCodec::contentKeystream() const {
  // A default-constructed codec has no cache and no content cipher, so it yields no keystream.
  if (mContentCrypto == nullptr || mKeystreams == nullptr) return nullptr;
  return mKeystreams->keystreamOf(mContentCrypto->getKey(), mContentCrypto->getKeyLength());
}

bool BlockCodec::encryptResource(uint32_t index, uint32_t itemSize, uint32_t flags,
                                 IStreamWriter* writer, IStreamReader* reader) const {
  if (mContentCrypto == nullptr || writer == nullptr || reader == nullptr ||
      mHeaderCrypto == nullptr) {
    logger()->outputString(Error, "Encrypt resource failed due to a missing stream or cipher");
    return false;
  }
  if (itemSize > kMaxItemSize) {
    logger()->outputString(Error, "Encrypt resource failed due to item size is too large({0})",
                           itemSize);
    return false;
  }
  const uint32_t blockSize = getArrangeBlockSize(itemSize);
  const uint32_t start = writer->getOffset();
  // Positions are 32-bit, so a block that would end past UINT32_MAX is refused before anything is
  // written.
  if (start == kStreamError || uint64_t{start} + blockSize > UINT32_MAX) {
    logger()->outputString(Error, "Encrypt resource failed due to invalid writer offset({0})",
                           start);
    return false;
  }
  // Allocation failure is reported and refused instead of throwing.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockSize]);
  if (!block) {
    logger()->outputString(Error, "Encrypt resource failed due to cannot allocate {0} bytes",
                           blockSize);
    return false;
  }
  ReaderContent content(reader);
  if (!composeBlock(index, itemSize, flags, content, block.get())) return false;
  // The whole block in one write, which leaves the writer at its end, where
  // the next block begins.
  const uint32_t written = writer->writeBuffer(block.get(), blockSize);
  if (written == blockSize) return true;
  logger()->outputString(
      Error, "Encrypt resource failed due to write block size is not match(cur: {0}, expect: {1})",
      written == kStreamError ? 0 : std::min(written, blockSize), blockSize);
  return false;
}

bool BlockCodec::composeBlock(uint32_t index, uint32_t itemSize, uint32_t flags,
                              BlockContent& content, uint8_t* block) const {
  if (mContentCrypto == nullptr || block == nullptr || mHeaderCrypto == nullptr ||
      itemSize > kMaxItemSize) {
    logger()->outputString(Error, "Encrypt resource failed due to a missing block or cipher");
    return false;
  }
  const uint32_t blockSize = getArrangeBlockSize(itemSize);
  const uint32_t offset = genOffsetInBytes(itemSize);
  // Example: itemSize 10 and offset 8 give 4 content bytes before the header and 6 after it, which
  // start at byte 24.
  const uint32_t firstLength = offset - kOffsetBytes;
  const uint32_t secondLength = itemSize - firstLength;
  uint8_t* const first = block + kOffsetBytes;
  uint8_t* const second = block + offset + kHeaderBytes;

  // The plain content goes straight to its place: before the header and
  // after it. Content that comes in one piece lands before the header and
  // its tail moves up past it.
  auto shortContent = [&](const char* which, uint32_t count, uint32_t expected) {
    wipeBytes(block, blockSize);
    logger()->outputString(
        Error, "Encrypt resource failed due to check {0} block size failed(cur: {1}, expect: {2})",
        which, count == kStreamError ? 0 : count, expected);
    return false;
  };
  if (content.takesWhole()) {
    const uint32_t count = itemSize == 0 ? 0 : content.take(first, itemSize);
    if (count != itemSize) return shortContent("first", count, itemSize);
    // With the whole content at block+4, its tail sits at block+offset and moves 16 bytes up; the
    // ranges can overlap, hence memmove. This must run before the header is encoded, which
    // overwrites block+offset.
    if (secondLength != 0) std::memmove(second, block + offset, secondLength);
  } else {
    const uint32_t count = firstLength == 0 ? 0 : content.take(first, firstLength);
    if (count != firstLength) return shortContent("first", count, firstLength);
    // For split content, each part is read straight into its own place, first the part before the
    // header, then the part after it.
    const uint32_t rest = secondLength == 0 ? 0 : content.take(second, secondLength);
    if (rest != secondLength) return shortContent("second", rest, secondLength);
  }
  // Each part from keystream position 0, in place: no plain byte is left.
  for (const auto& part :
       {std::make_pair(first, firstLength), std::make_pair(second, secondLength)}) {
    // A cipher that handles fewer bytes than asked would leave plain bytes, so the block is wiped
    // and refused.
    if (part.second == 0 ||
        mContentCrypto->encrypt(part.first, part.first, part.second) == part.second) {
      continue;
    }
    wipeBytes(block, blockSize);
    logger()->outputString(Error, "Encrypt resource failed due to the cipher refused {0} bytes",
                           part.second);
    return false;
  }

  encodeOffsetWord(offset, block);
  mHeaderCrypto->encrypt(block, block, kOffsetBytes);
  // The header goes over the bytes the tail was moved away from; the block size recorded is the
  // rounded one.
  encodeHeader(BlockHeaderInfo{index, itemSize, blockSize, flags}, block + offset);
  mHeaderCrypto->encrypt(block + offset, block + offset, kHeaderBytes);
  const uint32_t fillerAt = itemSize + kOverheadBytes;
  // Between 0 and 3 filler bytes: blockSize exceeds itemSize + 20 only by the rounding to 4.
  Math::randomBytes(block + fillerAt, blockSize - fillerAt);
  return true;
}

BlockOutcome BlockCodec::writeBlock(uint32_t index, uint32_t itemSize, uint32_t flags,
                                    BlockContent& content, const std::string& fileName,
                                    BlockTarget& target) const {
  const uint32_t size = getArrangeBlockSize(itemSize);
  // Only an itemSize above kMaxItemSize gives size 0.
  if (size == 0) {
    logger()->outputString(Error, "Encrypt resource failed due to item size is too large({0})",
                           itemSize);
    return BlockOutcome::NotEncrypted;
  }
  // The target owns the room; on a composition failure it is left wiped, not delivered.
  uint8_t* block = target.room(size);
  if (block == nullptr) return BlockOutcome::NoWriter;
  if (!composeBlock(index, itemSize, flags, content, block)) return BlockOutcome::NotEncrypted;
  const uint32_t written = target.deliver(fileName, block, size);
  // No file or writer could be made, which the caller reports as NoWriter, the same as having no
  // room.
  if (written == kStreamError) return BlockOutcome::NoWriter;
  if (written == size) return BlockOutcome::Written;
  logger()->outputString(
      Error, "Encrypt resource failed due to write block size is not match(cur: {0}, expect: {1})",
      written, size);
  // A partial delivery counts as a failed block, like one that could not be composed.
  return BlockOutcome::NotEncrypted;
}

}  // namespace ORNEL
