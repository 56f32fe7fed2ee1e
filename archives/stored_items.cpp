#include "archives/stored_items.h"

#include <algorithm>

#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/files.h"
#include "framework/platform/md5_name.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr size_t kBlockFileNameLength = 32;

// The key the manifest files a directory under.
std::string directoryKey(const std::string& path) {
  return path == "." ? path : Platform::cleanupPath(path, true);
}

struct ResourceItems {
  std::string key;
  std::vector<IManifest::ItemData> items;  // the directory's own
  bool below = false;                      // a directory below it holds items
  // The traversal reports one directory's items together: its path is
  // cleaned once per directory.
  bool seen = false;
  std::string lastPath;
  bool lastOwn = false;
};

// Runs under the manifest's lock: it only copies.
void collectResourceItems(IManifest*, const std::string& directoryPath,
                          const IManifest::ItemData& item, void* context) {
  auto* collected = static_cast<ResourceItems*>(context);
  if (!collected->seen || directoryPath != collected->lastPath) {
    collected->seen = true;
    collected->lastPath = directoryPath;
    collected->lastOwn = directoryKey(directoryPath) == collected->key;
  }
  if (collected->lastOwn) {
    collected->items.push_back(item);
  } else {
    collected->below = true;
  }
}

ResourceItems collect(IManifest* manifest, const std::string& name) {
  ResourceItems collected;
  collected.key = directoryKey(name);
  if (manifest != nullptr) manifest->traverseItems(name, collectResourceItems, &collected);
  return collected;
}

// The path of one block file: the resource's directory and the item's name.
std::string blockFilePath(const std::string& directory, const IManifest::ItemData& item) {
  return directory + "/" + item.fileName;
}

// The block file of a stored item, opened, when it has the stored size the
// item gives; null (with an Error line for a wrong size) otherwise.
RefPtr<IStreamReader> openBlockFile(const std::string& name, const std::string& directory,
                                    const IManifest::ItemData& item) {
  if (!isStoredItem(item, "Load resource '" + name + "'")) return nullptr;
  const std::string path = blockFilePath(directory, item);
  RefPtr<IStreamReader> reader = getFactory()->createStreamReaderFromFile(path);
  if (!reader) {
    // The file reader told why a file that is there does not open.
    if (!Platform::isFile(path.c_str())) {
      logger()->outputString(Error, "Load resource '{0}' failed due to '{1}' does not open", name,
                             item.fileName);
    }
    return nullptr;
  }
  const uint32_t fileSize = reader->getSize();
  if (fileSize != item.userData1) {
    logger()->outputString(
        Error,
        "Load resource '{0}' failed due to block file size is not match(file: {1}, size: {2}, "
        "expect: {3})",
        name, item.fileName, fileSize, item.userData1);
    return nullptr;
  }
  return reader;
}

}  // namespace

std::string blockFileName(const std::string& name, uint32_t position) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(name.size() + 9);
  text += name;
  text += '/';
  for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(position >> shift) & 0xF];
  return Platform::buildMD5Code(text);
}

bool isBlockFileName(const std::string& fileName) {
  return fileName.size() == kBlockFileNameLength &&
         std::all_of(fileName.begin(), fileName.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<IManifest::ItemData> getResourceItems(IManifest* manifest, const std::string& name) {
  return std::move(collect(manifest, name).items);
}

bool hasItemsBelow(IManifest* manifest, const std::string& name) {
  return collect(manifest, name).below;
}

bool isFakeItemData(const IManifest::ItemData& item) {
  return item.userData2 > kMaxDataUserData;
}

uint32_t getChunkMaxSize(const std::vector<IManifest::ItemData>& items) {
  uint32_t largest = 0;
  for (const IManifest::ItemData& item : items) largest = std::max(largest, item.userData1);
  return largest;
}

uint64_t getChunkTotalSize(const std::vector<IManifest::ItemData>& items) {
  uint64_t total = 0;
  for (const IManifest::ItemData& item : items) total += item.userData1;
  return total;
}

uint64_t getDataContentSize(const std::vector<IManifest::ItemData>& items) {
  uint64_t total = 0;
  for (const IManifest::ItemData& item : items) {
    if (!isFakeItemData(item)) total += item.size;
  }
  return total;
}

bool isStoredItem(const IManifest::ItemData& item, const std::string& what) {
  if (!isBlockFileName(item.fileName)) {
    logger()->outputString(Error, "{0} failed due to item '{1}' is not a block file", what,
                           item.fileName);
    return false;
  }
  if (item.size == 0 || item.userData1 == 0) {
    logger()->outputString(Error,
                           "{0} failed due to item '{1}' has a size of 0(size: {2}, stored: {3})",
                           what, item.fileName, item.size, item.userData1);
    return false;
  }
  return true;
}

bool blockMatchesItem(const BlockHeaderInfo& header, const IManifest::ItemData& item) {
  return header.flags == Resource && header.size == item.userData1 &&
         header.itemSize == item.size && isFakeItem(header) == isFakeItemData(item);
}

bool measureBlockFiles(const std::string& name, const std::string& directory,
                       const std::vector<IManifest::ItemData>& items, uint64_t& total) {
  total = 0;
  for (const IManifest::ItemData& item : items) {
    if (!openBlockFile(name, directory, item)) return false;
    total += item.userData1;
  }
  if (total > UINT32_MAX) {
    logger()->outputString(Error, "Load resource '{0}' failed due to size is too large({1})", name,
                           total);
    return false;
  }
  return true;
}

uint32_t decryptResource(const BlockCodec& codec, const std::string& name,
                         const std::string& directory, IStreamWriter* writer,
                         const std::vector<IManifest::ItemData>& items) {
  if (items.empty()) return 0;
  if (writer == nullptr) return kBlockFailed;
  // Sized by the files actually read, never by what an item claims. The
  // plain bytes of each block are wiped on every way out.
  std::vector<uint8_t> block;
  WipedBytes plain;
  uint64_t total = 0;
  uint32_t dataIndex = 0;
  for (const IManifest::ItemData& item : items) {
    RefPtr<IStreamReader> reader = openBlockFile(name, directory, item);
    if (!reader) return kBlockFailed;
    const uint32_t fileSize = item.userData1;
    if (block.size() < fileSize) {
      block.resize(fileSize);
      plain.resize(fileSize);
    }
    const uint32_t got = reader->readBuffer(block.data(), fileSize);
    if (got != fileSize) {
      logger()->outputString(Error,
                             "Load resource '{0}' failed due to read block file failed(file: "
                             "{1}, cur: {2}, expect: {3})",
                             name, item.fileName, got == kStreamError ? 0 : got, fileSize);
      return kBlockFailed;
    }
    // Content is laid out in item order, so each data block must also carry
    // the next index: then a packed stream made from these files (which is
    // laid out by index) holds the same content.
    BlockHeaderInfo header{};
    if (!readWholeBlockHeader(codec.headerCrypto(), block.data(), fileSize, header) ||
        !blockMatchesItem(header, item) || (!isFakeItem(header) && header.index != dataIndex)) {
      logger()->outputString(
          Error, "Load resource '{0}' failed due to '{1}' is not a block of the resource", name,
          item.fileName);
      return kBlockFailed;
    }
    const uint32_t result =
        codec.decryptResourceBlock(plain.data(), block.data(), fileSize, writer);
    if (result != (isFakeItem(header) ? 0 : header.itemSize)) return kBlockFailed;
    if (!isFakeItem(header)) ++dataIndex;
    total += result;
  }
  if (total >= kBlockFailed) return kBlockFailed;
  return static_cast<uint32_t>(total);
}

}  // namespace ORNEL
