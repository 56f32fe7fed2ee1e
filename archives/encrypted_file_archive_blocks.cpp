// The encrypted archive's block format: writing one block, reading and testing
// block headers, walking a stream of blocks, decrypting one block held in
// memory and reassembling a resource's content from its blocks.
//
// One block of N content bytes, header offset H and size S:
//   [0, 4)           H, every byte XORed with the header byte
//   [4, H)           content bytes 0 .. H-5, RC4 from keystream position 0
//   [H, H+16)        {index, N, S, flags}, little-endian, XORed
//   [H+16, N+20)     the rest of the content, RC4 from position 0 again
//   [N+20, S)        0 to 3 random filler bytes
// None of this takes the archive lock: the ciphers keep no state between
// calls, so each thread only needs streams of its own.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/encrypted_file_archive_stored_blocks.h"
#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"

namespace ORNEL {

namespace {

// Two headers agree only when all four fields match; used to check that the header stored inside a
// block says the same as the list entry the block was read for.
bool sameHeader(const BlockHeaderInfo& a, const BlockHeaderInfo& b) {
  return a.index == b.index && a.itemSize == b.itemSize && a.size == b.size && a.flags == b.flags;
}

}  // namespace

// Writes one whole block of itemSize bytes from reader at the writer's current offset, using
// crypto for the content and the header cipher for the offset word and header. It refuses a
// missing stream or cipher, an oversized item, or a block that would end past a 32-bit offset. Any
// failure returns false after a logged line.
bool EncryptedFileArchive::encryptResource(ICrypto* crypto, uint32_t index, uint32_t itemSize,
                                           uint32_t flags, IStreamWriter* writer,
                                           IStreamReader* reader) {
  if (crypto == nullptr || writer == nullptr || reader == nullptr || !mHeaderCrypto) {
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
  // Offsets are 32-bit, so the block must end by UINT32_MAX. For example, a start of 4,294,967,000
  // plus a 400-byte block gives 4,294,967,400, which is refused before anything is written.
  if (start == kStreamError || uint64_t{start} + blockSize > UINT32_MAX) {
    logger()->outputString(Error, "Encrypt resource failed due to invalid writer offset({0})",
                           start);
    return false;
  }
  // nothrow turns an allocation failure into a logged false instead of an exception.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockSize]);
  if (!block) {
    logger()->outputString(Error, "Encrypt resource failed due to cannot allocate {0} bytes",
                           blockSize);
    return false;
  }
  ReaderContent content(reader);
  if (!composeBlock(crypto, index, itemSize, flags, content, block.get())) return false;
  // The whole block in one write, which leaves the writer at its end, where
  // the next block begins.
  const uint32_t written = writer->writeBuffer(block.get(), blockSize);
  if (written == blockSize) return true;
  logger()->outputString(
      Error, "Encrypt resource failed due to write block size is not match(cur: {0}, expect: {1})",
      written == kStreamError ? 0 : std::min(written, blockSize), blockSize);
  return false;
}

// Fills block, which must hold getArrangeBlockSize(itemSize) bytes, with the layout from this
// file's opening comment. The content is taken from content and placed first. Then each part is
// encrypted in place, and the masked offset word, masked header and filler go last. It returns
// false with the whole block wiped when content runs short or the cipher refuses bytes.
bool EncryptedFileArchive::composeBlock(ICrypto* crypto, uint32_t index, uint32_t itemSize,
                                        uint32_t flags, BlockContent& content, uint8_t* block) {
  if (crypto == nullptr || block == nullptr || !mHeaderCrypto || itemSize > kMaxItemSize) {
    logger()->outputString(Error, "Encrypt resource failed due to a missing block or cipher");
    return false;
  }
  // Worked example, if genOffsetInBytes gives 40 for 100 content bytes: firstLength is 36 at
  // block+4, the header sits at block[40,56), and secondLength is 64 at block+56, ending at 120,
  // which is N+20. This relies on the offset lying between 4 and itemSize+4.
  const uint32_t blockSize = getArrangeBlockSize(itemSize);
  const uint32_t offset = genOffsetInBytes(itemSize);
  const uint32_t firstLength = offset - kOffsetBytes;
  const uint32_t secondLength = itemSize - firstLength;
  uint8_t* const first = block + kOffsetBytes;
  uint8_t* const second = block + offset + kHeaderBytes;

  // The plain content goes straight to its place: before the header and
  // after it. Content that comes in one piece lands before the header and
  // its tail moves up past it.
  auto shortContent = [&](const char* which, uint32_t count, uint32_t expected) {
    // The whole block is wiped, not just the part filled, so no plain content is left in the
    // buffer when this returns false.
    wipeBytes(block, blockSize);
    logger()->outputString(
        Error, "Encrypt resource failed due to check {0} block size failed(cur: {1}, expect: {2})",
        which, count == kStreamError ? 0 : count, expected);
    return false;
  };
  if (content.takesWhole()) {
    const uint32_t count = itemSize == 0 ? 0 : content.take(first, itemSize);
    if (count != itemSize) return shortContent("first", count, itemSize);
    // The tail sits at block+offset and moves up by the header's 16 bytes. memmove is needed
    // because the ranges overlap when the tail is longer than 16 bytes. In the example above,
    // content bytes 36..99 move from block[40,104) to block[56,120).
    if (secondLength != 0) std::memmove(second, block + offset, secondLength);
  } else {
    // Content that comes in pieces is taken straight into the two places, first part then second.
    // An empty part makes no take call.
    const uint32_t count = firstLength == 0 ? 0 : content.take(first, firstLength);
    if (count != firstLength) return shortContent("first", count, firstLength);
    const uint32_t rest = secondLength == 0 ? 0 : content.take(second, secondLength);
    if (rest != secondLength) return shortContent("second", rest, secondLength);
  }
  // Each part from keystream position 0, in place: no plain byte is left.
  for (const auto& part :
       {std::make_pair(first, firstLength), std::make_pair(second, secondLength)}) {
    // Each encrypt call starts a fresh keystream, which is what lets a reader decrypt the two
    // parts separately. Empty parts are skipped, and a short count from the cipher fails the
    // block.
    if (part.second == 0 || crypto->encrypt(part.first, part.first, part.second) == part.second) {
      continue;
    }
    wipeBytes(block, blockSize);
    logger()->outputString(Error, "Encrypt resource failed due to the cipher refused {0} bytes",
                           part.second);
    return false;
  }

  // The offset word and header are written after the content is placed. In the single-piece path
  // they overwrite the plain bytes the memmove left behind at block[offset, offset+16).
  encodeOffsetWord(offset, block);
  mHeaderCrypto->encrypt(block, block, kOffsetBytes);
  encodeHeader(BlockHeaderInfo{index, itemSize, blockSize, flags}, block + offset);
  mHeaderCrypto->encrypt(block + offset, block + offset, kHeaderBytes);
  // Only the bytes from the content's end up to blockSize get random filler. For the 100-byte
  // example, fillerAt is 120.
  const uint32_t fillerAt = itemSize + kOverheadBytes;
  Math::randomBytes(block + fillerAt, blockSize - fillerAt);
  return true;
}

// Reads the offset word at the reader's current position and unmasks it. It then reads the 16-byte
// header at begin+offset and unmasks that too. The one buffer serves both reads, since the 4-byte
// word fits in it. The offset is reported through offsetOut when that is not null.
bool EncryptedFileArchive::decryptBlockHeader(IStreamReader* reader, BlockHeaderInfo& header,
                                              uint32_t* offsetOut) {
  if (reader == nullptr || !mHeaderCrypto) return false;
  const uint32_t begin = reader->getOffset();
  logger()->outputString(Debug, "Block header: (beginOffset: {0})", begin);
  if (begin == kStreamError) return false;

  // Whatever happens, the reader goes back to where the block starts.
  auto finish = [&](bool result) {
    reader->seek(static_cast<long>(begin), Begin);
    return result;
  };

  uint8_t bytes[kHeaderBytes];
  if (reader->readBuffer(bytes, kOffsetBytes) != kOffsetBytes) return finish(false);
  const uint32_t offset = unmaskOffsetWord(mHeaderCrypto.get(), bytes);
  logger()->outputString(Debug, "Block header: startHeaderInfo(offset: {0})", offset);

  const uint32_t streamSize = reader->getSize();
  const uint64_t headerAt = uint64_t{begin} + offset;
  // A header starting exactly at the stream's end passes this check; the short read below then
  // fails it.
  if (streamSize == kStreamError || headerAt > streamSize) return finish(false);
  if (reader->seek(static_cast<long>(headerAt), Begin) != headerAt) return finish(false);
  if (reader->readBuffer(bytes, kHeaderBytes) != kHeaderBytes) return finish(false);
  header = unmaskHeaderBytes(mHeaderCrypto.get(), bytes);
  logger()->outputString(
      Debug, "Block header: encryptedHeaderInfo(index: {0}, itemSize: {1}, size: {2}, flags: {3})",
      header.index, header.itemSize, header.size, header.flags);
  if (offsetOut != nullptr) *offsetOut = offset;
  return finish(true);
}

// Failure gives kBlockFailed here, but 0 in getBlockSize, which no sound block of at least 20
// bytes can have.
uint32_t EncryptedFileArchive::getBlockIndex(IStreamReader* reader) {
  BlockHeaderInfo header{};
  return decryptBlockHeader(reader, header) ? header.index : kBlockFailed;
}

uint32_t EncryptedFileArchive::getBlockSize(IStreamReader* reader) {
  BlockHeaderInfo header{};
  return decryptBlockHeader(reader, header) ? header.size : 0;
}

// The same walk as below, checking every block from the current position without keeping the
// headers.
bool EncryptedFileArchive::isEncryptedResource(IStreamReader* reader) {
  return walkEncryptedResource(reader, nullptr);
}

// Steps from the current offset through consecutive blocks to the end. Each header must pass
// checkBlockHeader and checkBlockLayout. It stops at the first bad block and collects headers when
// asked. The reader's offset is put back in every case. An empty stream is false; a reader already
// at its end reads no block and gives true.
bool EncryptedFileArchive::walkEncryptedResource(IStreamReader* reader,
                                                 std::vector<BlockHeaderInfo>* headers) {
  if (reader == nullptr) return false;
  const uint32_t streamSize = reader->getSize();
  if (streamSize == 0 || streamSize == kStreamError) return false;
  const uint32_t start = reader->getOffset();
  if (start == kStreamError) return false;

  bool result = true;
  while (!reader->reachEnd()) {
    const uint32_t position = reader->getOffset();
    BlockHeaderInfo header{};
    uint32_t offset = 0;
    if (position == kStreamError || !decryptBlockHeader(reader, header, &offset) ||
        !checkBlockHeader(header, streamSize) || !checkBlockLayout(offset, header)) {
      result = false;
      break;
    }
    if (headers != nullptr) headers->push_back(header);
    // A sound block is at least 20 bytes long, so the walk always moves on;
    // a last block that claims more than is left ends it at the end.
    const uint64_t next = std::min<uint64_t>(uint64_t{position} + header.size, streamSize);
    // A seek that lands elsewhere ends the walk as not encrypted, rather than reading headers from
    // the wrong place.
    if (reader->seek(static_cast<long>(next), Begin) != next) {
      result = false;
      break;
    }
  }
  reader->seek(static_cast<long>(start), Begin);
  return result;
}

// Decrypts one block held in memory and writes its plain content to writer, using destination,
// which needs room for itemSize bytes, as scratch. It returns the content size, 0 for a fake item
// with nothing written, or kBlockFailed.
uint32_t EncryptedFileArchive::decryptResourceBlock(ICrypto* crypto, uint8_t* destination,
                                                    const uint8_t* source, uint32_t sourceSize,
                                                    IStreamWriter* writer) {
  if (crypto == nullptr || destination == nullptr || source == nullptr || writer == nullptr ||
      !mHeaderCrypto) {
    return kBlockFailed;
  }
  uint32_t offset = 0;
  BlockHeaderInfo header{};
  if (!unmaskBlockHeader(mHeaderCrypto.get(), source, sourceSize, offset, header)) {
    logger()->outputString(
        Error, "Decrypt resource block failed due to header is outside the block(bytes: {0})",
        sourceSize);
    return kBlockFailed;
  }
  if (isFakeItem(header)) return 0;

  // The header and the content must lie inside the bytes held and inside
  // the block's own size, whatever the header says.
  const uint64_t blockBytes = std::min(sourceSize, header.size);
  const uint32_t firstLength = offset - kOffsetBytes;
  if (uint64_t{offset} + kHeaderBytes > blockBytes || firstLength > header.itemSize ||
      uint64_t{header.itemSize} + kOverheadBytes > blockBytes) {
    logger()->outputString(Error,
                           "Decrypt resource block failed due to block is invalid(offset: {0}, "
                           "itemSize: {1}, size: {2}, bytes: {3})",
                           offset, header.itemSize, header.size, sourceSize);
    return kBlockFailed;
  }

  uint64_t written = 0;
  // Each part is decrypted from keystream position 0 and written at once. written counts what the
  // writer accepted, even on a short write, so the log shows how far it got.
  auto decryptPart = [&](uint8_t* plain, const uint8_t* cipher, uint32_t length) {
    if (crypto->decrypt(plain, cipher, length) != length) return false;
    uint32_t count = writer->writeBuffer(plain, length);
    if (count != kStreamError) written += std::min(count, length);
    return count == length;
  };
  const uint32_t secondLength = header.itemSize - firstLength;
  bool ok = true;
  if (firstLength > 0) ok = decryptPart(destination, source + kOffsetBytes, firstLength);
  if (ok && secondLength > 0) {
    ok = decryptPart(destination + firstLength, source + offset + kHeaderBytes, secondLength);
  }
  if (!ok || written != header.itemSize) {
    logger()->outputString(
        Error,
        "Decrypt resource block failed due to write size is not match(cur: {0}, expect: {1})",
        written, header.itemSize);
    return kBlockFailed;
  }
  return header.itemSize;
}

// The blocks are taken to lie one after another from the reader's current offset, placed by
// getBlockPositions.
PassRefPtr<IStreamReader> EncryptedFileArchive::decryptResourceToStreamReader(
    ICrypto* crypto, IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
    bool masked) {
  if (reader == nullptr) return nullptr;
  const uint32_t start = reader->getOffset();
  if (start == kStreamError) return nullptr;
  return decryptPlacedBlocksToStreamReader(crypto, reader, headers,
                                           getBlockPositions(start, headers), masked);
}

// Reassembles a resource from blocks at given positions into one zeroed buffer. Each data block's
// content is written at the offset its index gets from dataOffsets, so the blocks may come in any
// order and fake items are skipped. With masked set, the bytes go through an XOR writer and come
// back through an XOR reader with cExternalDataKey.
PassRefPtr<IStreamReader> EncryptedFileArchive::decryptPlacedBlocksToStreamReader(
    ICrypto* crypto, IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
    const std::vector<uint64_t>& positions, bool masked) {
  if (crypto == nullptr || reader == nullptr || !mHeaderCrypto ||
      positions.size() != headers.size()) {
    return nullptr;
  }
  const uint32_t maxBlockSize = getBlockMaxSize(headers);
  const uint64_t total = getItemTotalSize(headers);
  // Either zero means the list has nothing to decrypt, so no buffer is allocated.
  if (maxBlockSize == 0 || total == 0) {
    logger()->outputString(Error, "Decrypt resource failed due to the blocks hold no content");
    return nullptr;
  }
  if (total > UINT32_MAX) {
    logger()->outputString(Error, "Decrypt resource failed due to size is too large({0})", total);
    return nullptr;
  }
  // A data index that is missing or repeated would leave a gap or have two blocks write the same
  // range, so the list is refused before any read.
  if (const std::optional<uint32_t> badIndex = findBadDataIndex(headers)) {
    logger()->outputString(
        Error, "Decrypt resource failed due to block index is missing or repeated(index: {0})",
        *badIndex);
    return nullptr;
  }
  const auto offsets = dataOffsets(headers);

  const uint32_t totalSize = static_cast<uint32_t>(total);
  uint8_t* content = new (std::nothrow) uint8_t[totalSize]();
  if (content == nullptr) {
    logger()->outputString(Error, "Decrypt resource failed due to cannot allocate {0} bytes",
                           totalSize);
    return nullptr;
  }
  RefPtr<IStreamWriter> writer =
      masked ? getFactory()->createXORStreamWriterFromMemory(cExternalDataKey, content, totalSize,
                                                             false)
             : getFactory()->createStreamWriterFromMemory(content, totalSize, false);
  std::vector<uint8_t> block(maxBlockSize);
  WipedBytes plain(maxBlockSize);

  // The writer is released before the buffer it writes into is wiped and freed.
  auto fail = [&]() -> PassRefPtr<IStreamReader> {
    writer = nullptr;
    wipeBytes(content, totalSize);
    delete[] content;
    return nullptr;
  };
  if (!writer) return fail();

  uint64_t count = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    const BlockHeaderInfo& header = headers[i];
    if (isFakeItem(header)) continue;
    uint32_t got = 0;
    // A failed seek leaves got at 0, which is reported as a short read.
    if (reader->seek(static_cast<long>(positions[i]), Begin) == positions[i]) {
      got = reader->readBuffer(block.data(), header.size);
    }
    if (got != header.size) {
      logger()->outputString(
          Error, "Decrypt resource failed due to read block failed(cur: {0}, expect: {1})",
          got == kStreamError ? 0 : got, header.size);
      return fail();
    }
    // The list says where the block's content goes and how much room it
    // takes; the block itself must say the same.
    uint32_t offset = 0;
    BlockHeaderInfo inner{};
    if (!unmaskBlockHeader(mHeaderCrypto.get(), block.data(), got, offset, inner) ||
        !sameHeader(inner, header)) {
      logger()->outputString(Error,
                             "Decrypt resource failed due to block header is not match(index: {0})",
                             header.index);
      return fail();
    }
    // The writer is moved to the content offset for this index before decrypting, so the block
    // order in the stream does not matter.
    const uint64_t at = offsetOf(offsets, header.index);
    if (writer->seek(static_cast<long>(at), Begin) != at) return fail();
    const uint32_t result =
        decryptResourceBlock(crypto, plain.data(), block.data(), got, writer.get());
    if (result == kBlockFailed) return fail();
    count += result;
  }
  // More decrypted bytes than the list's total planned size is refused.
  if (count > total) return fail();

  writer = nullptr;
  PassRefPtr<IStreamReader> result =
      masked
          ? getFactory()->createXORStreamReaderFromMemory(cExternalDataKey, content,
                                                          static_cast<uint32_t>(count), true)
          : getFactory()->createStreamReaderFromMemory(content, static_cast<uint32_t>(count), true);
  // The buffer is freed here only when no reader was made over it. Otherwise this function leaves
  // it to the reader, created with true as its last argument.
  if (!result) {
    wipeBytes(content, totalSize);
    delete[] content;
  }
  return result;
}

}  // namespace ORNEL
