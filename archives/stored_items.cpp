#include "archives/stored_items.h"

#include <algorithm>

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

bool holdsDataBlock(const std::vector<IManifest::ItemData>& items, const std::string& what,
                    const std::string& holder) {
  if (std::any_of(items.begin(), items.end(),
                  [](const IManifest::ItemData& item) { return !isFakeItemData(item); })) {
    return true;
  }
  return refuseWithoutDataBlock(what, holder);
}

bool blockMatchesItem(const BlockHeaderInfo& header, const IManifest::ItemData& item) {
  return header.flags == Resource && header.size == item.userData1 &&
         header.itemSize == item.size && isFakeItem(header) == isFakeItemData(item);
}

}  // namespace ORNEL
