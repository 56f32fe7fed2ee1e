#include "archives/block_format.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "archives/crypto_interface.h"
#include "archives/rc4_keystream_cache.h"
#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/little_endian.h"
#include "framework/math.h"

namespace ORNEL {

namespace {

bool sameHeader(const BlockHeaderInfo& a, const BlockHeaderInfo& b) {
  return a.index == b.index && a.itemSize == b.itemSize && a.size == b.size && a.flags == b.flags;
}

// What the Error lines of a load from a packed stream start with.
constexpr const char* kLoadWhat = "Load resource from stream";

}  // namespace

// ---- Encoding ---------------------------------------------------------------

void encodeHeader(const BlockHeaderInfo& header, uint8_t* bytes) {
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
  if (headerCrypto == nullptr || source == nullptr || sourceSize < kOverheadBytes) return false;
  offset = unmaskOffsetWord(headerCrypto, source);
  if (offset < kOffsetBytes || uint64_t{offset} + kHeaderBytes > sourceSize) return false;
  header = unmaskHeaderBytes(headerCrypto, source + offset);
  return true;
}

// ---- The rules of one block -------------------------------------------------

uint32_t getArrangeBlockSize(uint32_t itemSize) {
  if (itemSize > kMaxItemSize) return 0;
  return Math::ceil(itemSize + kOverheadBytes, kBlockAlignment);
}

uint32_t genOffsetInBytes(uint32_t itemSize) {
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
  for (uint32_t i = 0; i < keyLength; ++i) sum += key[i];
  return sum;
}

bool isFakeItem(const BlockHeaderInfo& header) {
  return header.index > kMaxDataIndex;
}

bool isSoundBlock(uint32_t offset, const BlockHeaderInfo& header) {
  const bool flagsWritten =
      header.flags == Resource || (header.flags == ExternalData && !isFakeItem(header));
  return flagsWritten && offset >= kOffsetBytes && uint64_t{offset} + kHeaderBytes <= header.size &&
         offset - kOffsetBytes <= header.itemSize &&
         uint64_t{header.itemSize} + kOverheadBytes <= header.size;
}

bool checkBlockLayout(uint32_t offset, const BlockHeaderInfo& header) {
  if (isSoundBlock(offset, header)) return true;
  logger()->outputString(
      Error, "Block header is invalid(offset: {0}, itemSize: {1}, size: {2}, flags: {3})", offset,
      header.itemSize, header.size, header.flags);
  return false;
}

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

bool readWholeBlockHeader(ICrypto* headerCrypto, const uint8_t* bytes, uint32_t count,
                          BlockHeaderInfo& header) {
  uint32_t offset = 0;
  if (!unmaskBlockHeader(headerCrypto, bytes, count, offset, header)) return false;
  return header.size == count && isSoundBlock(offset, header);
}

bool isResourceBlock(const BlockHeaderInfo& header) {
  return (header.flags & Resource) != 0;
}

bool isExternalDataBlock(const BlockHeaderInfo& header) {
  return header.flags == ExternalData;
}

// ---- Plans ------------------------------------------------------------------

std::vector<BlockInfo> genBlocks(uint32_t size, uint32_t count) {
  std::vector<BlockInfo> plans;
  if (size == 0 || count == 0) return plans;
  if (size < count) {
    plans.push_back(BlockInfo{0, size, getArrangeBlockSize(size)});
    return plans;
  }
  const uint32_t share = size / count;
  plans.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    // The last block takes the remainder; every offset stays below size.
    const uint32_t offset = k * share;
    const uint32_t itemSize = k + 1 == count ? size - offset : share;
    plans.push_back(BlockInfo{offset, itemSize, getArrangeBlockSize(itemSize)});
  }
  return plans;
}

uint32_t plannedDataCount(uint32_t size, uint32_t count) {
  return size < count ? 1 : count;
}

uint32_t getFakeBlockSize(const std::vector<BlockInfo>& plans) {
  std::map<uint32_t, uint32_t> counts;
  uint32_t best = 0;
  uint32_t bestCount = 0;
  for (const BlockInfo& plan : plans) {
    const uint32_t count = ++counts[plan.itemSize];
    // Strictly greater: on a tie the size that got there first stays.
    if (count > bestCount) {
      best = plan.itemSize;
      bestCount = count;
    }
  }
  return best;
}

uint32_t fakeCountFor(uint32_t fakeSize, uint32_t sourceSize, uint32_t maxFakeBlocks) {
  if (maxFakeBlocks == 0) return 0;
  return fakeSize == sourceSize ? 1 : maxFakeBlocks;
}

std::vector<BlockInfo> genFakeBlocks(uint32_t size, uint32_t count) {
  return std::vector<BlockInfo>(count, BlockInfo{0, size, getArrangeBlockSize(size)});
}

bool isBlockCountAccepted(uint64_t dataCount, uint64_t fakeCount) {
  return dataCount + fakeCount <= kMaxDataIndex;
}

// ---- Lists of headers -------------------------------------------------------

uint64_t getOffsetFromBlocks(const BlockHeaderInfo& header,
                             const std::vector<BlockHeaderInfo>& headers) {
  uint64_t offset = 0;
  for (const BlockHeaderInfo& other : headers) {
    if (!isFakeItem(other) && other.index < header.index) offset += other.itemSize;
  }
  return offset;
}

uint64_t getItemTotalSize(const std::vector<BlockHeaderInfo>& headers) {
  uint64_t total = 0;
  for (const BlockHeaderInfo& header : headers) total += header.itemSize;
  return total;
}

uint32_t getBlockMaxSize(const std::vector<BlockHeaderInfo>& headers) {
  uint32_t largest = 0;
  for (const BlockHeaderInfo& header : headers) largest = std::max(largest, header.size);
  return largest;
}

void filterBlockHeader(std::vector<BlockHeaderInfo>& headers,
                       const std::function<bool(const BlockHeaderInfo&)>& keep) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const BlockHeaderInfo& header) { return !keep(header); }),
                headers.end());
}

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

PlacedBlocks selectBlocks(uint64_t start, const std::vector<BlockHeaderInfo>& headers,
                          bool (*keep)(const BlockHeaderInfo&)) {
  PlacedBlocks selected;
  uint64_t position = start;
  for (const auto& header : headers) {
    if (keep(header)) {
      selected.headers.push_back(header);
      selected.positions.push_back(position);
    }
    position += header.size;
  }
  return selected;
}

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
  return position == size;
}

bool walkCoversStream(IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
                      const std::string& what) {
  const uint32_t start = reader != nullptr ? reader->getOffset() : kStreamError;
  const uint32_t size = reader != nullptr ? reader->getSize() : kStreamError;
  uint64_t end = start;
  for (const auto& header : headers) end += header.size;
  if (!headers.empty() && start != kStreamError && size != kStreamError && end == size) {
    return true;
  }
  logger()->outputString(Error, "{0} failed due to decrypt block headers failed", what);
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
    if (isResourceBlock(header) && !isFakeItem(header)) total += header.itemSize;
  }
  return total;
}

std::optional<uint32_t> findBadDataIndex(const std::vector<BlockHeaderInfo>& headers) {
  std::vector<uint32_t> data;
  std::vector<uint32_t> other;
  for (const auto& header : headers) {
    if (isFakeItem(header)) continue;
    if (header.flags & Resource) {
      data.push_back(header.index);
    } else {
      other.push_back(header.index);
    }
  }
  std::sort(data.begin(), data.end());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] != i) return data[i];
  }
  std::sort(other.begin(), other.end());
  for (size_t i = 0; i < other.size(); ++i) {
    if (other[i] < data.size() || uint64_t{other[i]} != uint64_t{other[0]} + i) return other[i];
  }
  return std::nullopt;
}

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
  auto it = std::lower_bound(offsets.begin(), offsets.end(), std::make_pair(index, uint64_t{0}));
  return it->second;
}

// ---- The codec --------------------------------------------------------------

BlockCodec::BlockCodec(ICrypto* headerCrypto, IRC4Crypto* contentCrypto)
    : mHeaderCrypto(headerCrypto),
      mContentCrypto(contentCrypto),
      mKeystreams(&RC4KeystreamCache::instance()) {}

std::shared_ptr<RC4Keystream> BlockCodec::contentKeystream() const {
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
  if (start == kStreamError || uint64_t{start} + blockSize > UINT32_MAX) {
    logger()->outputString(Error, "Encrypt resource failed due to invalid writer offset({0})",
                           start);
    return false;
  }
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
    if (secondLength != 0) std::memmove(second, block + offset, secondLength);
  } else {
    const uint32_t count = firstLength == 0 ? 0 : content.take(first, firstLength);
    if (count != firstLength) return shortContent("first", count, firstLength);
    const uint32_t rest = secondLength == 0 ? 0 : content.take(second, secondLength);
    if (rest != secondLength) return shortContent("second", rest, secondLength);
  }
  // Each part from keystream position 0, in place: no plain byte is left.
  for (const auto& part :
       {std::make_pair(first, firstLength), std::make_pair(second, secondLength)}) {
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
  encodeHeader(BlockHeaderInfo{index, itemSize, blockSize, flags}, block + offset);
  mHeaderCrypto->encrypt(block + offset, block + offset, kHeaderBytes);
  const uint32_t fillerAt = itemSize + kOverheadBytes;
  Math::randomBytes(block + fillerAt, blockSize - fillerAt);
  return true;
}

BlockOutcome BlockCodec::writeBlock(uint32_t index, uint32_t itemSize, uint32_t flags,
                                    BlockContent& content, const std::string& fileName,
                                    BlockTarget& target) const {
  const uint32_t size = getArrangeBlockSize(itemSize);
  if (size == 0) {
    logger()->outputString(Error, "Encrypt resource failed due to item size is too large({0})",
                           itemSize);
    return BlockOutcome::NotEncrypted;
  }
  uint8_t* block = target.room(size);
  if (block == nullptr) return BlockOutcome::NoWriter;
  if (!composeBlock(index, itemSize, flags, content, block)) return BlockOutcome::NotEncrypted;
  const uint32_t written = target.deliver(fileName, block, size);
  if (written == kStreamError) return BlockOutcome::NoWriter;
  if (written == size) return BlockOutcome::Written;
  logger()->outputString(
      Error, "Encrypt resource failed due to write block size is not match(cur: {0}, expect: {1})",
      written, size);
  return BlockOutcome::NotEncrypted;
}

bool BlockCodec::decryptBlockHeader(IStreamReader* reader, BlockHeaderInfo& header,
                                    uint32_t* offsetOut) const {
  if (reader == nullptr || mHeaderCrypto == nullptr) return false;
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
  const uint32_t offset = unmaskOffsetWord(mHeaderCrypto, bytes);
  logger()->outputString(Debug, "Block header: startHeaderInfo(offset: {0})", offset);

  const uint32_t streamSize = reader->getSize();
  const uint64_t headerAt = uint64_t{begin} + offset;
  if (streamSize == kStreamError || headerAt > streamSize) return finish(false);
  if (reader->seek(static_cast<long>(headerAt), Begin) != headerAt) return finish(false);
  if (reader->readBuffer(bytes, kHeaderBytes) != kHeaderBytes) return finish(false);
  header = unmaskHeaderBytes(mHeaderCrypto, bytes);
  logger()->outputString(
      Debug, "Block header: encryptedHeaderInfo(index: {0}, itemSize: {1}, size: {2}, flags: {3})",
      header.index, header.itemSize, header.size, header.flags);
  if (offsetOut != nullptr) *offsetOut = offset;
  return finish(true);
}

uint32_t BlockCodec::getBlockIndex(IStreamReader* reader) const {
  BlockHeaderInfo header{};
  return decryptBlockHeader(reader, header) ? header.index : kBlockFailed;
}

uint32_t BlockCodec::getBlockSize(IStreamReader* reader) const {
  BlockHeaderInfo header{};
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

bool BlockCodec::isEncryptedResource(IStreamReader* reader) const {
  return walkEncryptedResource(reader, nullptr);
}

bool BlockCodec::walkEncryptedResource(IStreamReader* reader,
                                       std::vector<BlockHeaderInfo>* headers) const {
  if (reader == nullptr) return false;
  const uint32_t streamSize = reader->getSize();
  if (streamSize == 0 || streamSize == kStreamError) return false;
  const uint32_t start = reader->getOffset();
  if (start == kStreamError) return false;

  // It stops at the first block that is not sound, fake blocks included.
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
    // Positions are worked out in 64 bits, so a block near the end of a
    // large stream cannot wrap back to its start. A sound block is at least
    // 20 bytes long, so the walk always moves on; a last block that claims
    // more than is left ends it at the end.
    const uint64_t next = std::min<uint64_t>(uint64_t{position} + header.size, streamSize);
    if (reader->seek(static_cast<long>(next), Begin) != next) {
      result = false;
      break;
    }
  }
  reader->seek(static_cast<long>(start), Begin);
  return result;
}

std::vector<BlockHeaderInfo> BlockCodec::decryptBlockHeaders(IStreamReader* reader) const {
  std::vector<BlockHeaderInfo> headers;
  walkEncryptedResource(reader, &headers);
  return headers;
}

uint32_t BlockCodec::decryptResourceBlock(uint8_t* destination, const uint8_t* source,
                                          uint32_t sourceSize, IStreamWriter* writer) const {
  if (mContentCrypto == nullptr || destination == nullptr || source == nullptr ||
      writer == nullptr || mHeaderCrypto == nullptr) {
    return kBlockFailed;
  }
  uint32_t offset = 0;
  BlockHeaderInfo header{};
  if (!unmaskBlockHeader(mHeaderCrypto, source, sourceSize, offset, header)) {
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
  auto decryptPart = [&](uint8_t* plain, const uint8_t* cipher, uint32_t length) {
    if (mContentCrypto->decrypt(plain, cipher, length) != length) return false;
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

PassRefPtr<IStreamReader> BlockCodec::decryptResourceToStreamReader(
    IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers, bool masked) const {
  if (reader == nullptr) return nullptr;
  const uint32_t start = reader->getOffset();
  if (start == kStreamError) return nullptr;
  return decryptPlacedBlocksToStreamReader(reader, headers, getBlockPositions(start, headers),
                                           masked);
}

PassRefPtr<IStreamReader> BlockCodec::decryptPlacedBlocksToStreamReader(
    IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
    const std::vector<uint64_t>& positions, bool masked) const {
  if (mContentCrypto == nullptr || reader == nullptr || mHeaderCrypto == nullptr ||
      positions.size() != headers.size()) {
    return nullptr;
  }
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
  if (total > UINT32_MAX) {
    logger()->outputString(Error, "Decrypt resource failed due to size is too large({0})", total);
    return nullptr;
  }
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
  for (size_t i = 0; i < headers.size(); ++i) {
    const BlockHeaderInfo& header = headers[i];
    if (isFakeItem(header)) continue;
    uint32_t got = 0;
    if (reader->seek(static_cast<long>(positions[i]), Begin) == positions[i]) {
      got = reader->readBuffer(block.data(), header.size);
    }
    if (got != header.size) {
      logger()->outputString(
          Error, "Decrypt resource failed due to read block failed(cur: {0}, expect: {1})",
          got == kStreamError ? 0 : got, header.size);
      return nullptr;
    }
    // The list says where the block's content goes and how much room it
    // takes; the block itself must say the same.
    uint32_t offset = 0;
    BlockHeaderInfo inner{};
    if (!unmaskBlockHeader(mHeaderCrypto, block.data(), got, offset, inner) ||
        !sameHeader(inner, header)) {
      logger()->outputString(Error,
                             "Decrypt resource failed due to block header is not match(index: {0})",
                             header.index);
      return nullptr;
    }
    const uint64_t at = offsetOf(offsets, header.index);
    if (writer->seek(static_cast<long>(at), Begin) != at) return nullptr;
    const uint32_t result = decryptResourceBlock(plain.data(), block.data(), got, writer.get());
    if (result == kBlockFailed) return nullptr;
    count += result;
  }
  if (count > total) return nullptr;

  writer = nullptr;
  return readerOverWipedArray(content, static_cast<uint32_t>(count),
                              masked ? std::optional<uint32_t>(cExternalDataKey) : std::nullopt);
}

PassRefPtr<IStreamReader> BlockCodec::decryptResourceFromWalk(
    IStreamReader* packed, const std::vector<BlockHeaderInfo>& headers) const {
  // A walk that stops short would leave blocks out of the content.
  if (!walkCoversStream(packed, headers, kLoadWhat)) return nullptr;
  if (!holdsContent(getDataContentSize(headers), kLoadWhat)) return nullptr;
  // The data and fake blocks, each from its own place: external data blocks
  // may lie between them.
  const uint32_t start = packed->getOffset();
  const PlacedBlocks resource = selectBlocks(start, headers, isResourceBlock);
  PassRefPtr<IStreamReader> result =
      decryptPlacedBlocksToStreamReader(packed, resource.headers, resource.positions, false);
  packed->seek(static_cast<long>(start), Begin);
  return result;
}

PassRefPtr<IStreamReader> BlockCodec::decryptExternalDataFromWalk(
    IStreamReader* packed, const std::vector<BlockHeaderInfo>& headers) const {
  if (!walkCoversStream(packed, headers, "Load resource external data from stream")) return nullptr;
  const uint32_t start = packed->getOffset();
  const PlacedBlocks external = selectBlocks(start, headers, isExternalDataBlock);
  if (external.headers.empty()) return nullptr;

  PassRefPtr<IStreamReader> result =
      decryptPlacedBlocksToStreamReader(packed, external.headers, external.positions, true);
  packed->seek(static_cast<long>(start), Begin);
  return result;
}

PassRefPtr<IStreamReader> BlockCodec::decryptResourceFromStream(IStreamReader* packed) const {
  if (packed == nullptr) return nullptr;
  std::vector<BlockHeaderInfo> headers;
  if (!walkEncryptedResource(packed, &headers)) {
    logger()->outputString(Error,
                           "Load resource from stream failed due to it's not encrypted resource");
    return nullptr;
  }
  return decryptResourceFromWalk(packed, headers);
}

PassRefPtr<IStreamReader> BlockCodec::decryptExternalDataFromStream(IStreamReader* packed) const {
  if (packed == nullptr) return nullptr;
  return decryptExternalDataFromWalk(packed, decryptBlockHeaders(packed));
}

}  // namespace ORNEL
