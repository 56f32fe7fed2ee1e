// The reading half of the block format: the checks a reader makes of
// blocks it meets, the lists of headers a walk gives, the walks over a
// stream of blocks and the reassembly of their content.

#include "archives/block_format.h"

#include <algorithm>

#include "archives/crypto_interface.h"
#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace ORNEL {

namespace {

// Two headers match when index, item size, size and flags all agree; the offset word is not
// compared, so a block may place its header anywhere as long as it describes the same content.
bool sameHeader(const BlockHeaderInfo& a, const BlockHeaderInfo& b) {
  return a.index == b.index && a.itemSize == b.itemSize && a.size == b.size && a.flags == b.flags;
}

// What the Error lines of the loads from a packed stream start with.
constexpr const char* kLoadWhat = "Load resource from stream";
constexpr const char* kExternalWhat = "Load resource external data from stream";

}  // namespace

// ---- Checks -----------------------------------------------------------------

bool checkBlockLayout(uint32_t offset, const BlockHeaderInfo& header) {
  // Applies the same test as isSoundBlock, but on failure logs the offset and the header's size
  // fields, so a walk that stops shows which block stopped it.
  if (isSoundBlock(offset, header)) return true;
  logger()->outputString(
      Error, "Block header is invalid(offset: {0}, itemSize: {1}, size: {2}, flags: {3})", offset,
      header.itemSize, header.size, header.flags);
  return false;
}

// Each size must be strictly below the stream size, and the content may not be larger than the
// block that carries it; the first rule that fails is logged and ends the check.
bool checkBlockHeader(const BlockHeaderInfo& header, uint32_t streamSize) {
  if (header.itemSize >= streamSize) {
    logger()->outputString(Error, "Block header is invalid(itemSize: {0} >= streamSize: {1})",
                           header.itemSize, streamSize);
    return false;
  }
  if (header.size >= streamSize) {
    logger()->outputString(Error, "Block header is invalid(headerSize: {0} >= streamSize: {1})",
                           header.size, streamSize);
    return false;
  }
  if (header.size < header.itemSize) {
    logger()->outputString(Error, "Block header is invalid(itemSize: {0} > hreaderSize: {1})",
                           header.itemSize, header.size);
    return false;
  }
  return true;
}

// The header is unmasked from the bytes given, and the block must then fill exactly those count
// bytes and pass isSoundBlock; a block shorter or longer than the bytes is refused even when its
// header reads well.
bool readWholeBlockHeader(ICrypto* headerCrypto, const uint8_t* bytes, uint32_t count,
                          BlockHeaderInfo& header) {
  uint32_t offset = 0;
  if (!unmaskBlockHeader(headerCrypto, bytes, count, offset, header)) return false;
  return header.size == count && isSoundBlock(offset, header);
}

// ---- Lists of headers -------------------------------------------------------

uint64_t getOffsetFromBlocks(const BlockHeaderInfo& header,
                             const std::vector<BlockHeaderInfo>& headers) {
  // Content is laid out by index, so a block's content starts after that of every non-fake block
  // with a lower index. For example, with index 0 holding 10 bytes, index 1 fake and index 2
  // holding 5 bytes, index 2 starts at 10.
  uint64_t offset = 0;
  for (const BlockHeaderInfo& other : headers) {
    if (!isFakeItem(other) && other.index < header.index) offset += other.itemSize;
  }
  return offset;
}

// Fake blocks are counted here as well; getDataContentSize is the sum that leaves them out.
uint64_t getItemTotalSize(const std::vector<BlockHeaderInfo>& headers) {
  uint64_t total = 0;
  for (const BlockHeaderInfo& header : headers) total += header.itemSize;
  return total;
}

// Gives 0 for an empty list, which decryptPlacedBlocksToStreamReader takes as no content.
uint32_t getBlockMaxSize(const std::vector<BlockHeaderInfo>& headers) {
  uint32_t largest = 0;
  for (const BlockHeaderInfo& header : headers) largest = std::max(largest, header.size);
  return largest;
}

void filterBlockHeader(std::vector<BlockHeaderInfo>& headers,
                       const std::function<bool(const BlockHeaderInfo&)>& keep) {
  // std::remove_if keeps the kept headers in their order, so positions worked out from the list
  // afterwards still follow the stream order of what is left.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const BlockHeaderInfo& header) { return !keep(header); }),
                headers.end());
}

// Blocks are taken to lie back to back in list order from start: with start 8 and sizes 30 and 40,
// the positions are 8 and 38.
std::vector<uint64_t> getBlockPositions(uint64_t start,
                                        const std::vector<BlockHeaderInfo>& headers) {
  std::vector<uint64_t> positions;
  positions.reserve(headers.size());
  uint64_t position = start;
  for (const auto& header : headers) {
    positions.push_back(position);
    position += header.size;
  }
  return positions;
}

std::vector<PlacedBlock> placeBlocks(uint64_t start, const std::vector<BlockHeaderInfo>& headers) {
  const std::vector<uint64_t> positions = getBlockPositions(start, headers);
  std::vector<PlacedBlock> placed;
  placed.reserve(headers.size());
  // Positions come from the whole list, so each block keeps its real place in the stream even
  // after others are filtered out.
  for (size_t i = 0; i < headers.size(); ++i) placed.push_back({headers[i], positions[i]});
  return placed;
}

std::vector<PlacedBlock> selectBlocks(const std::vector<PlacedBlock>& blocks,
                                      bool (*keep)(const BlockHeaderInfo&)) {
  std::vector<PlacedBlock> selected;
  for (const PlacedBlock& block : blocks) {
    // The positions are kept as they are, so the selected blocks can still be read from their own
    // places with other blocks lying between them.
    if (keep(block.header)) selected.push_back(block);
  }
  return selected;
}

std::vector<PlacedBlock> selectBlocks(uint64_t start, const std::vector<BlockHeaderInfo>& headers,
                                      bool (*keep)(const BlockHeaderInfo&)) {
  return selectBlocks(placeBlocks(start, headers), keep);
}

uint64_t getPlacedSize(const std::vector<PlacedBlock>& blocks) {
  uint64_t total = 0;
  for (const PlacedBlock& block : blocks) total += block.header.size;
  return total;
}

// Walks from the stream's very start with peekBuffer and absolute positions; the reader's own
// position is not moved. It is true only when the stream splits into sound blocks whose last one
// ends exactly at its size.
bool walksAsBlocks(ICrypto* headerCrypto, IStreamReader* reader) {
  if (headerCrypto == nullptr || reader == nullptr) return false;
  const uint32_t size = reader->getSize();
  if (size == 0 || size == kStreamError) return false;
  uint64_t position = 0;
  while (position < size) {
    uint8_t bytes[kHeaderBytes];
    if (reader->peekBuffer(bytes, kOffsetBytes, static_cast<uint32_t>(position)) != kOffsetBytes) {
      return false;
    }
    const uint32_t offset = unmaskOffsetWord(headerCrypto, bytes);
    // Each block opens with an offset word that says how far into the block its header lies.
    const uint64_t headerAt = position + offset;
    if (headerAt + kHeaderBytes > size ||
        reader->peekBuffer(bytes, kHeaderBytes, static_cast<uint32_t>(headerAt)) != kHeaderBytes) {
      return false;
    }
    const BlockHeaderInfo header = unmaskHeaderBytes(headerCrypto, bytes);
    // A sound block is at least 20 bytes long, so the walk always moves on.
    if (!isSoundBlock(offset, header)) return false;
    position += header.size;
  }
  // A last block that runs past the end leaves position above size, which fails here.
  return position == size;
}

bool walkCoversStream(IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
                      const std::string& what, bool readFailed) {
  // A missing reader gives kStreamError for both values, so it always ends in the logged failure.
  const uint32_t start = reader != nullptr ? reader->getOffset() : kStreamError;
  const uint32_t size = reader != nullptr ? reader->getSize() : kStreamError;
  uint64_t end = start;
  // The list covers the stream when its blocks, laid back to back from the reader's current
  // offset, end exactly at the stream size.
  for (const auto& header : headers) end += header.size;
  if (!readFailed && !headers.empty() && start != kStreamError && size != kStreamError &&
      end == size) {
    return true;
  }
  // readFailed picks the reason that is logged; an empty list or a wrong end with no read failure
  // is reported as headers that did not decrypt.
  logger()->outputString(Error, "{0} failed due to {1} failed", what,
                         readFailed ? "read block header" : "decrypt block headers");
  return false;
}

bool holdsContent(uint64_t dataBytes, const std::string& what, const std::string& holder) {
  if (dataBytes > 0) return true;
  logger()->outputString(Error, "{0} failed due to {1} holds no content", what, holder);
  return false;
}

uint64_t getDataContentSize(const std::vector<BlockHeaderInfo>& headers) {
  uint64_t total = 0;
  for (const BlockHeaderInfo& header : headers) {
    // Only resource blocks that are not fake add content; external data blocks and fake blocks add
    // nothing.
    if (isResourceBlock(header) && !isFakeItem(header)) total += header.itemSize;
  }
  return total;
}

// Indexes of non-fake blocks must form one gapless run with no repeats; when any resource block is
// present the run must start at 0, otherwise at the smallest index. For example, sorted indexes 0,
// 1, 1, 3 give 1, the repeat, and 0, 2 give 2, the gap.
std::optional<uint32_t> findBadDataIndex(const std::vector<BlockHeaderInfo>& headers) {
  std::vector<uint32_t> indexes;
  bool holdsData = false;
  for (const auto& header : headers) {
    if (isFakeItem(header)) continue;
    indexes.push_back(header.index);
    holdsData = holdsData || isResourceBlock(header);
  }
  if (indexes.empty()) return std::nullopt;
  std::sort(indexes.begin(), indexes.end());
  const uint64_t first = holdsData ? 0 : indexes.front();
  for (size_t i = 0; i < indexes.size(); ++i) {
    // The first index that breaks the run is returned, so a missing index shows as the one after
    // the gap and a repeat as the repeated index itself.
    if (indexes[i] != first + i) return indexes[i];
  }
  return std::nullopt;
}

// Gives each non-fake index the offset of its content, sorted by index. For example, (2, 5 bytes)
// and (0, 10 bytes) become (0, 0) and (2, 10): offsets are running sums of item sizes in index
// order.
std::vector<std::pair<uint32_t, uint64_t>> dataOffsets(
    const std::vector<BlockHeaderInfo>& headers) {
  std::vector<std::pair<uint32_t, uint64_t>> sizes;
  for (const auto& header : headers) {
    if (!isFakeItem(header)) sizes.emplace_back(header.index, header.itemSize);
  }
  std::sort(sizes.begin(), sizes.end());
  uint64_t offset = 0;
  for (auto& entry : sizes) {
    uint64_t itemSize = entry.second;
    entry.second = offset;
    offset += itemSize;
  }
  return sizes;
}

uint64_t offsetOf(const std::vector<std::pair<uint32_t, uint64_t>>& offsets, uint32_t index) {
  // The list must be sorted as dataOffsets gives it, and index must be in it; a pair with item 0
  // sorts no later than any pair with the same index, so the first entry for index is found.
  auto it = std::lower_bound(offsets.begin(), offsets.end(), std::make_pair(index, uint64_t{0}));
  return it->second;
}

// ---- The codec: reading -----------------------------------------------------

bool BlockCodec::decryptBlockHeader(IStreamReader* reader, BlockHeaderInfo& header,
                                    uint32_t* offsetOut, bool* readFailed) const {
  // Reads the offset word at the reader's current offset, then the header that many bytes further
  // in, and unmasks both. The reader ends back at the block start on every path after its position
  // is known, so callers can still seek from there.
  if (reader == nullptr || mHeaderCrypto == nullptr) return false;
  const uint32_t begin = reader->getOffset();
  logger()->outputString(Debug, "Block header: (beginOffset: {0})", begin);
  const uint32_t streamSize = reader->getSize();
  // A stream that cannot say where it is or how long it is failed to read.
  if (begin == kStreamError || streamSize == kStreamError) {
    if (readFailed != nullptr) *readFailed = true;
    return false;
  }

  // Whatever happens, the reader goes back to where the block starts.
  auto finish = [&](bool result) {
    reader->seek(static_cast<long>(begin), Begin);
    return result;
  };
  // Bytes the stream holds that do not come, or a seek that does not land,
  // are a read that failed; a stream that ends first holds no header.
  auto read = [&](uint8_t* bytes, uint64_t at, uint32_t count) {
    // A seek that lands anywhere but at gives kStreamError as the count, which marks the read as
    // failed below.
    const uint32_t got = reader->seek(static_cast<long>(at), Begin) == at
                             ? reader->readBuffer(bytes, count)
                             : kStreamError;
    if (got == count) return true;
    // A short read is a failure of the stream only when the bytes asked for lie within it; when
    // they run past the end the stream simply holds no header, and readFailed is left as it was.
    if (readFailed != nullptr && (got == kStreamError || at + count <= streamSize)) {
      *readFailed = true;
    }
    return false;
  };

  uint8_t bytes[kHeaderBytes];
  if (!read(bytes, begin, kOffsetBytes)) return finish(false);
  const uint32_t offset = unmaskOffsetWord(mHeaderCrypto, bytes);
  logger()->outputString(Debug, "Block header: startHeaderInfo(offset: {0})", offset);

  const uint64_t headerAt = uint64_t{begin} + offset;
  // A header that starts past the stream's end is refused without reading; one that starts at the
  // end fails the read as a stream that ended first.
  if (headerAt > streamSize || !read(bytes, headerAt, kHeaderBytes)) return finish(false);
  header = unmaskHeaderBytes(mHeaderCrypto, bytes);
  logger()->outputString(
      Debug, "Block header: encryptedHeaderInfo(index: {0}, itemSize: {1}, size: {2}, flags: {3})",
      header.index, header.itemSize, header.size, header.flags);
  if (offsetOut != nullptr) *offsetOut = offset;
  return finish(true);
}

uint32_t BlockCodec::getBlockIndex(IStreamReader* reader) const {
  BlockHeaderInfo header{};
  // kBlockFailed stands for any failure, whether reading or unmasking.
  return decryptBlockHeader(reader, header) ? header.index : kBlockFailed;
}

uint32_t BlockCodec::getBlockSize(IStreamReader* reader) const {
  BlockHeaderInfo header{};
  // A block whose header cannot be read gives 0.
  return decryptBlockHeader(reader, header) ? header.size : 0;
}

bool BlockCodec::startsPacked(const uint8_t* bytes, uint64_t size) const {
  // A sound block is at most 4 GiB long, so only its first 4 GiB matter.
  const auto held = static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
  uint32_t offset = 0;
  BlockHeaderInfo header{};
  return unmaskBlockHeader(mHeaderCrypto, bytes, held, offset, header) &&
         isSoundBlock(offset, header);
}

// True only when the whole stream from the current position splits into sound blocks; no headers
// are kept.
bool BlockCodec::isEncryptedResource(IStreamReader* reader) const {
  return walkEncryptedResource(reader, nullptr);
}

// Walks block by block from the reader's current offset to the end, checking each header against
// the stream size and the block layout. Headers found before a failure stay in headers, so a false
// result can still leave a partial list. The reader ends back at start whatever the result.
bool BlockCodec::walkEncryptedResource(IStreamReader* reader, std::vector<BlockHeaderInfo>* headers,
                                       bool* readFailed) const {
  if (reader == nullptr) return false;
  const uint32_t streamSize = reader->getSize();
  const uint32_t start = reader->getOffset();
  if (streamSize == kStreamError || start == kStreamError) {
    if (readFailed != nullptr) *readFailed = true;
    return false;
  }
  // An empty stream is not an encrypted resource, but not a read failure either.
  if (streamSize == 0) return false;

  // It stops at the first block that is not sound, fake blocks included.
  bool result = true;
  while (!reader->reachEnd()) {
    const uint32_t position = reader->getOffset();
    BlockHeaderInfo header{};
    uint32_t offset = 0;
    // decryptBlockHeader puts the reader back at position, so each block is read from its own
    // start.
    if (position == kStreamError || !decryptBlockHeader(reader, header, &offset, readFailed) ||
        !checkBlockHeader(header, streamSize) || !checkBlockLayout(offset, header)) {
      result = false;
      break;
    }
    if (headers != nullptr) headers->push_back(header);
    // Positions are worked out in 64 bits, so a block near the end of a
    // large stream cannot wrap back to its start. A sound block is at least
    // 20 bytes long, so the walk always moves on; a last block that claims
    // more than is left ends it at the end.
    const uint64_t next = std::min<uint64_t>(uint64_t{position} + header.size, streamSize);
    // A seek that does not land at next is a read that failed, not a stream of the wrong kind.
    if (reader->seek(static_cast<long>(next), Begin) != next) {
      if (readFailed != nullptr) *readFailed = true;
      result = false;
      break;
    }
  }
  reader->seek(static_cast<long>(start), Begin);
  return result;
}

std::vector<BlockHeaderInfo> BlockCodec::decryptBlockHeaders(IStreamReader* reader,
                                                             bool* readFailed) const {
  std::vector<BlockHeaderInfo> headers;
  // The result is not checked: on failure the partial list is returned, and readFailed says
  // whether reading was to blame.
  walkEncryptedResource(reader, &headers, readFailed);
  return headers;
}

// A block holds its offset word, then the first part of its content, then its header at offset,
// then the rest of the content. For example, with offset six bytes past the offset word and
// itemSize 10, six bytes are read just after the word and four just after the header. Gives
// itemSize on success, 0 for a fake block and kBlockFailed on any failure.
uint32_t BlockCodec::decryptResourceBlock(uint8_t* destination, const uint8_t* source,
                                          uint32_t sourceSize, IStreamWriter* writer) const {
  if (mContentCrypto == nullptr || destination == nullptr || source == nullptr ||
      writer == nullptr || mHeaderCrypto == nullptr) {
    return kBlockFailed;
  }
  // The block must be one the writer makes, whatever its header says, and
  // lie whole inside the bytes held: then neither part of its content is
  // read from outside them.
  uint32_t offset = 0;
  BlockHeaderInfo header{};
  if (!unmaskBlockHeader(mHeaderCrypto, source, sourceSize, offset, header)) {
    logger()->outputString(
        Error, "Decrypt resource block failed due to header is outside the block(bytes: {0})",
        sourceSize);
    return kBlockFailed;
  }
  if (!isSoundBlock(offset, header) || header.size > sourceSize) {
    logger()->outputString(Error,
                           "Decrypt resource block failed due to block is invalid(offset: {0}, "
                           "itemSize: {1}, size: {2}, flags: {3}, bytes: {4})",
                           offset, header.itemSize, header.size, header.flags, sourceSize);
    return kBlockFailed;
  }
  // A fake block is checked like any other but writes nothing.
  if (isFakeItem(header)) return 0;

  const uint32_t firstLength = offset - kOffsetBytes;
  uint64_t written = 0;
  auto decryptPart = [&](uint8_t* plain, const uint8_t* cipher, uint32_t length) {
    if (mContentCrypto->decrypt(plain, cipher, length) != length) return false;
    uint32_t count = writer->writeBuffer(plain, length);
    // Only bytes the writer took are counted, capped at what was asked, so written can be checked
    // against itemSize below.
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

PassRefPtr<IStreamReader> BlockCodec::decryptResourceToStreamReader(
    IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers, bool masked) const {
  if (reader == nullptr) return nullptr;
  const uint32_t start = reader->getOffset();
  if (start == kStreamError) return nullptr;
  return decryptPlacedBlocksToStreamReader(reader, placeBlocks(start, headers), masked);
}

PassRefPtr<IStreamReader> BlockCodec::decryptPlacedBlocksToStreamReader(
    IStreamReader* reader, const std::vector<PlacedBlock>& blocks, bool masked) const {
  // Decrypts each non-fake block into one buffer, each at the offset its index gives, so the
  // blocks may be listed in any order and the content still comes out in index order.
  if (mContentCrypto == nullptr || reader == nullptr || mHeaderCrypto == nullptr) return nullptr;
  std::vector<BlockHeaderInfo> headers;
  headers.reserve(blocks.size());
  for (const PlacedBlock& block : blocks) headers.push_back(block.header);
  // Each block is read whole into a buffer of this size, so the largest block sets it.
  const uint32_t maxBlockSize = getBlockMaxSize(headers);
  // Room for the content alone: fake blocks put nothing there.
  uint64_t total = 0;
  for (const BlockHeaderInfo& header : headers) {
    if (!isFakeItem(header)) total += header.itemSize;
  }
  if (maxBlockSize == 0 || total == 0) {
    logger()->outputString(Error, "Decrypt resource failed due to the blocks hold no content");
    return nullptr;
  }
  // Content and readers are sized in 32 bits, so more than UINT32_MAX bytes of content is refused.
  if (total > UINT32_MAX) {
    logger()->outputString(Error, "Decrypt resource failed due to size is too large({0})", total);
    return nullptr;
  }
  // A gap or repeat would leave part of the content unwritten or written twice.
  if (const std::optional<uint32_t> badIndex = findBadDataIndex(headers)) {
    logger()->outputString(
        Error, "Decrypt resource failed due to block index is missing or repeated(index: {0})",
        *badIndex);
    return nullptr;
  }
  const auto offsets = dataOffsets(headers);

  const uint32_t totalSize = static_cast<uint32_t>(total);
  // The plain content is wiped on every way out, and by the reader that
  // takes it over when that goes; the writer, made after it, goes first.
  WipedArray content = makeWipedArray(totalSize);
  if (!content) {
    logger()->outputString(Error, "Decrypt resource failed due to cannot allocate {0} bytes",
                           totalSize);
    return nullptr;
  }
  RefPtr<IStreamWriter> writer =
      masked ? getFactory()->createXORStreamWriterFromMemory(cExternalDataKey, content.get(),
                                                             totalSize, false)
             : getFactory()->createStreamWriterFromMemory(content.get(), totalSize, false);
  if (!writer) return nullptr;
  std::vector<uint8_t> block(maxBlockSize);
  WipedBytes plain(maxBlockSize);

  uint64_t count = 0;
  for (const PlacedBlock& listed : blocks) {
    if (isFakeItem(listed.header)) continue;
    const uint64_t at = offsetOf(offsets, listed.header.index);
    // The writer must sit at the block's own offset before decryptResourceBlock writes through it.
    if (writer->seek(static_cast<long>(at), Begin) != at) return nullptr;
    const uint32_t result =
        decryptPlacedBlock(reader, listed, block.data(), plain.data(), writer.get());
    if (result == kBlockFailed) return nullptr;
    count += result;
  }
  // Each block that succeeds adds its itemSize, so count reaches total; the check keeps the count
  // given to the reader within the content.
  if (count > total) return nullptr;

  writer = nullptr;
  return readerOverWipedArray(content, static_cast<uint32_t>(count),
                              masked ? std::optional<uint32_t>(cExternalDataKey) : std::nullopt);
}

uint32_t BlockCodec::decryptPlacedBlock(IStreamReader* reader, const PlacedBlock& listed,
                                        uint8_t* block, uint8_t* plain,
                                        IStreamWriter* writer) const {
  const BlockHeaderInfo& header = listed.header;
  uint32_t got = 0;
  // A failed seek leaves got at 0, which the size check below reports as a read failure.
  if (reader->seek(static_cast<long>(listed.position), Begin) == listed.position) {
    got = reader->readBuffer(block, header.size);
  }
  if (got != header.size) {
    logger()->outputString(
        Error, "Decrypt resource failed due to read block failed(cur: {0}, expect: {1})",
        got == kStreamError ? 0 : got, header.size);
    return kBlockFailed;
  }
  // The list says where the block's content goes and how much room it
  // takes; the block itself must say the same.
  uint32_t offset = 0;
  BlockHeaderInfo inner{};
  // The block's own header is read from its bytes again, so a list that misplaces or misdescribes
  // a block is caught before its content is written.
  if (!unmaskBlockHeader(mHeaderCrypto, block, got, offset, inner) || !sameHeader(inner, header)) {
    logger()->outputString(Error,
                           "Decrypt resource failed due to block header is not match(index: {0})",
                           header.index);
    return kBlockFailed;
  }
  // The block buffer holds got bytes, which is header.size, so decryptResourceBlock sees the block
  // as exactly that long.
  return decryptResourceBlock(plain, block, got, writer);
}

// The walk must cover the whole stream and hold data content; only resource blocks are decrypted,
// each at its place in the stream, and the reader is put back at start afterwards.
PassRefPtr<IStreamReader> BlockCodec::decryptResourceFromWalk(
    IStreamReader* packed, const std::vector<BlockHeaderInfo>& headers) const {
  // A walk that stops short would leave blocks out of the content.
  if (!walkCoversStream(packed, headers, kLoadWhat)) return nullptr;
  if (!holdsContent(getDataContentSize(headers), kLoadWhat)) return nullptr;
  // The data and fake blocks, each from its own place: external data blocks
  // may lie between them.
  const uint32_t start = packed->getOffset();
  PassRefPtr<IStreamReader> result = decryptPlacedBlocksToStreamReader(
      packed, selectBlocks(start, headers, isResourceBlock), false);
  packed->seek(static_cast<long>(start), Begin);
  return result;
}

// External data blocks are picked out by their places in the stream and decrypted into masked
// content; no such block gives nullptr. The reader is put back at start afterwards.
PassRefPtr<IStreamReader> BlockCodec::decryptExternalDataFromWalk(
    IStreamReader* packed, const std::vector<BlockHeaderInfo>& headers) const {
  if (!walkCoversStream(packed, headers, kExternalWhat)) return nullptr;
  const uint32_t start = packed->getOffset();
  const std::vector<PlacedBlock> external = selectBlocks(start, headers, isExternalDataBlock);
  if (external.empty()) return nullptr;

  PassRefPtr<IStreamReader> result = decryptPlacedBlocksToStreamReader(packed, external, true);
  packed->seek(static_cast<long>(start), Begin);
  return result;
}

// Walks the stream once and decrypts the content from that walk; a failed walk is logged as a read
// failure or as a stream that is not an encrypted resource.
PassRefPtr<IStreamReader> BlockCodec::decryptResourceFromStream(IStreamReader* packed) const {
  if (packed == nullptr) return nullptr;
  std::vector<BlockHeaderInfo> headers;
  bool readFailed = false;
  if (!walkEncryptedResource(packed, &headers, &readFailed)) {
    if (readFailed) {
      logger()->outputString(Error, "{0} failed due to read block header failed", kLoadWhat);
    } else {
      logger()->outputString(Error,
                             "Load resource from stream failed due to it's not encrypted resource");
    }
    return nullptr;
  }
  return decryptResourceFromWalk(packed, headers);
}

// An empty result stands for any failure: a read that failed, a header that did not decrypt, or
// blocks that do not end at the stream size.
std::vector<BlockHeaderInfo> BlockCodec::walkWholeStream(IStreamReader* reader,
                                                         const std::string& what) const {
  bool readFailed = false;
  std::vector<BlockHeaderInfo> headers = decryptBlockHeaders(reader, &readFailed);
  if (!walkCoversStream(reader, headers, what, readFailed)) headers.clear();
  return headers;
}

// The walk must cover the whole stream before any external data is decrypted.
PassRefPtr<IStreamReader> BlockCodec::decryptExternalDataFromStream(IStreamReader* packed) const {
  if (packed == nullptr) return nullptr;
  const std::vector<BlockHeaderInfo> headers = walkWholeStream(packed, kExternalWhat);
  if (headers.empty()) return nullptr;
  return decryptExternalDataFromWalk(packed, headers);
}

}  // namespace ORNEL
