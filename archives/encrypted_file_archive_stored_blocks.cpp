/*
 * Holds the stored-block checks that need no cipher: block file names, the manifest items of one
 * resource, fake-item marks and matching a block header against its item. getResourceItems and
 * hasItemsBelow run the same manifest traversal from the resource's name, and collectResourceItems
 * sorts each reported item by its directory. Items whose directory key equals the resource's key
 * are kept, and any other item only sets the below flag. The item form of holdsDataBlock leaves
 * the logged refusal to refuseWithoutDataBlock.
 */
#include "archives/encrypted_file_archive_stored_blocks.h"

#include <algorithm>

#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr size_t kBlockFileNameLength = 32;

// The key the manifest files a directory under.
std::string directoryKey(const std::string& path) {
  // "." stays as it is, and any other path is cleaned, so the caller's name and each reported
  // directory are compared in the same form.
  return path == "." ? path : Platform::cleanupPath(path, true);
}

struct ResourceItems {
  std::string key;
  std::vector<IManifest::ItemData> items;  // the directory's own
  // Set by the first item from another directory and never cleared.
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

}  // namespace

// Exactly 32 characters of 0-9 and a-f, so an upper-case digest or a name with an extension is not
// a block file.
bool isBlockFileName(const std::string& fileName) {
  return fileName.size() == kBlockFileNameLength &&
         std::all_of(fileName.begin(), fileName.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<IManifest::ItemData> getResourceItems(IManifest* manifest, const std::string& name) {
  ResourceItems collected{directoryKey(name), {}};
  if (manifest != nullptr) manifest->traverseItems(name, collectResourceItems, &collected);
  // Without a manifest, the list comes back empty.
  return std::move(collected.items);
}

bool hasItemsBelow(IManifest* manifest, const std::string& name) {
  ResourceItems collected{directoryKey(name), {}};
  if (manifest != nullptr) manifest->traverseItems(name, collectResourceItems, &collected);
  return collected.below;
}

bool isFakeItemData(const IManifest::ItemData& item) {
  // For example, a userData2 of 127 marks a data item and 128 marks a fake one.
  return item.userData2 > kMaxDataUserData;
}

bool holdsDataBlock(const std::vector<IManifest::ItemData>& items, const std::string& what,
                    const std::string& holder) {
  // One item that is not fake is enough, since external data is not listed among the items.
  if (std::any_of(items.begin(), items.end(),
                  [](const IManifest::ItemData& item) { return !isFakeItemData(item); })) {
    return true;
  }
  return refuseWithoutDataBlock(what, holder);
}

bool blockMatchesItem(const BlockHeaderInfo& header, const IManifest::ItemData& item) {
  // All four must agree: the flags are Resource alone, the stored size is userData1, the content
  // size is the item's size, and the fake mark is the same on both sides.
  return header.flags == Resource && header.size == item.userData1 &&
         header.itemSize == item.size && isFakeItem(header) == isFakeItemData(item);
}

}  // namespace ORNEL
