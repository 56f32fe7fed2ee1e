#include "archives/encrypted_file_archive_stored_blocks.h"

#include <algorithm>

#include "archives/crypto.h"
#include "framework/entry_points.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr size_t kBlockFileNameLength = 32;

uint32_t getLE(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// The 16 header bytes, unmasked, as the header.
EncryptedFileArchive::BlockHeaderInfo decodeHeader(const uint8_t* plain) {
  return {getLE(plain), getLE(plain + 4), getLE(plain + 8), getLE(plain + 12)};
}

// The key the manifest files a directory under.
std::string directoryKey(const std::string& path) {
  return path == "." ? path : Platform::cleanupPath(path, true);
}

struct ResourceItems {
  std::string key;
  std::vector<IManifest::ItemData> items;  // the directory's own
  bool below = false;                      // a directory below it holds items
};

// Runs under the manifest's lock: it only copies.
void collectResourceItems(IManifest*, const std::string& directoryPath,
                          const IManifest::ItemData& item, void* context) {
  auto* collected = static_cast<ResourceItems*>(context);
  if (directoryKey(directoryPath) == collected->key) {
    collected->items.push_back(item);
  } else {
    collected->below = true;
  }
}

// Says why a resource without a data block is refused; false.
bool refuseWithoutDataBlock(const std::string& what, const std::string& holder) {
  logger()->outputString(Error, "{0} failed due to {1} holds no data block", what, holder);
  return false;
}

}  // namespace

bool isBlockFileName(const std::string& fileName) {
  return fileName.size() == kBlockFileNameLength &&
         std::all_of(fileName.begin(), fileName.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<IManifest::ItemData> getResourceItems(IManifest* manifest, const std::string& name) {
  ResourceItems collected{directoryKey(name), {}};
  if (manifest != nullptr) manifest->traverseItems(name, collectResourceItems, &collected);
  return std::move(collected.items);
}

bool hasItemsBelow(IManifest* manifest, const std::string& name) {
  ResourceItems collected{directoryKey(name), {}};
  if (manifest != nullptr) manifest->traverseItems(name, collectResourceItems, &collected);
  return collected.below;
}

bool isFakeItemData(const IManifest::ItemData& item) {
  return item.userData2 > kMaxDataUserData;
}

bool holdsDataBlock(const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers,
                    const std::string& what, const std::string& holder) {
  for (const EncryptedFileArchive::BlockHeaderInfo& header : headers) {
    if (isResourceBlock(header) && !EncryptedFileArchive::isFakeItem(header)) return true;
  }
  return refuseWithoutDataBlock(what, holder);
}

bool holdsDataBlock(const std::vector<IManifest::ItemData>& items, const std::string& what,
                    const std::string& holder) {
  if (std::any_of(items.begin(), items.end(),
                  [](const IManifest::ItemData& item) { return !isFakeItemData(item); })) {
    return true;
  }
  return refuseWithoutDataBlock(what, holder);
}

bool unmaskBlockHeader(ICrypto* headerCrypto, const uint8_t* source, uint32_t sourceSize,
                       uint32_t& offset, EncryptedFileArchive::BlockHeaderInfo& header) {
  if (headerCrypto == nullptr || source == nullptr || sourceSize < kOverheadBytes) return false;
  offset = unmaskOffsetWord(headerCrypto, source);
  if (offset < kOffsetBytes || uint64_t{offset} + kHeaderBytes > sourceSize) return false;
  header = unmaskHeaderBytes(headerCrypto, source + offset);
  return true;
}

uint32_t unmaskOffsetWord(ICrypto* headerCrypto, const uint8_t* word) {
  uint8_t plain[kOffsetBytes];
  headerCrypto->decrypt(plain, word, kOffsetBytes);
  return getLE(plain);
}

EncryptedFileArchive::BlockHeaderInfo unmaskHeaderBytes(ICrypto* headerCrypto,
                                                        const uint8_t* bytes) {
  uint8_t plain[kHeaderBytes];
  headerCrypto->decrypt(plain, bytes, kHeaderBytes);
  return decodeHeader(plain);
}

bool isSoundBlock(uint32_t offset, const EncryptedFileArchive::BlockHeaderInfo& header) {
  const bool flagsWritten = header.flags == EncryptedFileArchive::Resource ||
                            (header.flags == EncryptedFileArchive::ExternalData &&
                             !EncryptedFileArchive::isFakeItem(header));
  return flagsWritten && offset >= kOffsetBytes && uint64_t{offset} + kHeaderBytes <= header.size &&
         offset - kOffsetBytes <= header.itemSize &&
         uint64_t{header.itemSize} + kOverheadBytes <= header.size;
}

bool isResourceBlock(const EncryptedFileArchive::BlockHeaderInfo& header) {
  return (header.flags & EncryptedFileArchive::Resource) != 0;
}

bool isExternalDataBlock(const EncryptedFileArchive::BlockHeaderInfo& header) {
  return header.flags == EncryptedFileArchive::ExternalData;
}

bool readWholeBlockHeader(ICrypto* headerCrypto, const uint8_t* bytes, uint32_t count,
                          EncryptedFileArchive::BlockHeaderInfo& header) {
  uint32_t offset = 0;
  if (!unmaskBlockHeader(headerCrypto, bytes, count, offset, header)) return false;
  return header.size == count && isSoundBlock(offset, header);
}

bool blockMatchesItem(const EncryptedFileArchive::BlockHeaderInfo& header,
                      const IManifest::ItemData& item) {
  return header.flags == EncryptedFileArchive::Resource && header.size == item.userData1 &&
         header.itemSize == item.size &&
         EncryptedFileArchive::isFakeItem(header) == isFakeItemData(item);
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
    const EncryptedFileArchive::BlockHeaderInfo header = unmaskHeaderBytes(headerCrypto, bytes);
    // A sound block is at least 20 bytes long, so the walk always moves on.
    if (!isSoundBlock(offset, header)) return false;
    position += header.size;
  }
  return position == size;
}

std::vector<uint64_t> getBlockPositions(
    uint64_t start, const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers) {
  std::vector<uint64_t> positions;
  positions.reserve(headers.size());
  uint64_t position = start;
  for (const auto& header : headers) {
    positions.push_back(position);
    position += header.size;
  }
  return positions;
}

PlacedBlocks selectBlocks(uint64_t start,
                          const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers,
                          bool (*keep)(const EncryptedFileArchive::BlockHeaderInfo&)) {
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

bool walkCoversStream(IStreamReader* reader,
                      const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers) {
  if (reader == nullptr || headers.empty()) return false;
  const uint32_t start = reader->getOffset();
  const uint32_t size = reader->getSize();
  if (start == kStreamError || size == kStreamError || start > size) return false;
  uint64_t end = start;
  for (const auto& header : headers) end += header.size;
  return end == size;
}

uint32_t findBadDataIndex(const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers) {
  std::vector<uint32_t> data;
  std::vector<uint32_t> other;
  for (const auto& header : headers) {
    if (EncryptedFileArchive::isFakeItem(header)) continue;
    if (header.flags & EncryptedFileArchive::Resource) {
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
  return 0xFFFFFFFF;
}

std::vector<std::pair<uint32_t, uint64_t>> dataOffsets(
    const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers) {
  std::vector<std::pair<uint32_t, uint64_t>> sizes;
  for (const auto& header : headers) {
    if (!EncryptedFileArchive::isFakeItem(header))
      sizes.emplace_back(header.index, header.itemSize);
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
