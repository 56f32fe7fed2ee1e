#include "archives/block_format.h"

#include <algorithm>
#include <map>

#include "archives/crypto.h"
#include "framework/entry_points.h"
#include "framework/math.h"

namespace ORNEL {

namespace {

void putLE(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLE(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

// ---- Encoding ---------------------------------------------------------------

void encodeHeader(const BlockHeaderInfo& header, uint8_t* bytes) {
  putLE(bytes, header.index);
  putLE(bytes + 4, header.itemSize);
  putLE(bytes + 8, header.size);
  putLE(bytes + 12, header.flags);
}

BlockHeaderInfo decodeHeader(const uint8_t* bytes) {
  return {getLE(bytes), getLE(bytes + 4), getLE(bytes + 8), getLE(bytes + 12)};
}

void encodeOffsetWord(uint32_t offset, uint8_t* bytes) {
  putLE(bytes, offset);
}

uint32_t unmaskOffsetWord(ICrypto* headerCrypto, const uint8_t* word) {
  uint8_t plain[kOffsetBytes];
  headerCrypto->decrypt(plain, word, kOffsetBytes);
  return getLE(plain);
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

bool walkCoversStream(IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers) {
  if (reader == nullptr || headers.empty()) return false;
  const uint32_t start = reader->getOffset();
  const uint32_t size = reader->getSize();
  if (start == kStreamError || size == kStreamError || start > size) return false;
  uint64_t end = start;
  for (const auto& header : headers) end += header.size;
  return end == size;
}

bool holdsDataBlock(const std::vector<BlockHeaderInfo>& headers, const std::string& what,
                    const std::string& holder) {
  for (const BlockHeaderInfo& header : headers) {
    if (isResourceBlock(header) && !isFakeItem(header)) return true;
  }
  return refuseWithoutDataBlock(what, holder);
}

bool refuseWithoutDataBlock(const std::string& what, const std::string& holder) {
  logger()->outputString(Error, "{0} failed due to {1} holds no data block", what, holder);
  return false;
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

}  // namespace ORNEL
