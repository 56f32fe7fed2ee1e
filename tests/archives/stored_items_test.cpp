/*
 * Checks the helpers that read a manifest's stored items: the maximum and total of chunk sizes,
 * which items getResourceItems gives to one resource path, and how blockFileName names block files
 * and isBlockFileName recognises them. The item test builds a manifest through the factory, adds
 * block items and a copy item at nested paths, and then asks for each path's own items.
 */
#include "archives/stored_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"

namespace ORNEL {
namespace {

using ItemData = IManifest::ItemData;

std::vector<std::string> namesOf(const std::vector<ItemData>& items) {
  std::vector<std::string> names;
  for (const ItemData& item : items) names.push_back(item.fileName);
  return names;
}

TEST(StoredItemsTest, ChunkSums) {
  // The fourth fields sum past 32 bits: 0xFFFFFFF0 + 0x20 = 0x100000010. The total must therefore
  // be counted in 64 bits, while the maximum still fits in 32.
  const std::vector<ItemData> chunks = {{"a", "", 1, 0xFFFFFFF0u, 0}, {"b", "", 1, 0x20, 0}};
  EXPECT_EQ(getChunkMaxSize(chunks), 0xFFFFFFF0u);
  EXPECT_EQ(getChunkTotalSize(chunks), 0x100000010ull);
  // An empty list gives 0 for the maximum.
  EXPECT_EQ(getChunkMaxSize({}), 0u);
}

// A resource stored under the name of another resource's directory keeps to
// its own items: the manifest's walk reports those below it as well.
TEST(StoredItemsTest, AResourceHasOnlyTheItemsOfItsOwnDirectory) {
  RefPtr<IManifest> manifest = getFactory()->createManifest();
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(manifest->addItem("img", ItemData{blockFileName("img", 1), "", 4, 24, 0}));
  ASSERT_TRUE(manifest->addItem("img", ItemData{blockFileName("img", 0), "", 4, 24, 200}));
  ASSERT_TRUE(
      manifest->addItem("img/a.png", ItemData{blockFileName("img/a.png", 0), "", 4, 24, 0}));
  ASSERT_TRUE(manifest->addItem("img/a.png/b", ItemData{kCopyItemName, "", 0, 0, 0}));

  const std::vector<ItemData> own = getResourceItems(manifest.get(), "img");
  ASSERT_EQ(own.size(), 2u);
  // The two items under img come back in ascending file-name order, and exactly one of them counts
  // as fake item data.
  EXPECT_LT(own[0].fileName, own[1].fileName);
  EXPECT_TRUE(isFakeItemData(own[0]) != isFakeItemData(own[1]));
  EXPECT_TRUE(hasItemsBelow(manifest.get(), "img"));
  // A leading ./ names the same resource, and its own block file is all it gets.
  EXPECT_EQ(namesOf(getResourceItems(manifest.get(), "./img/a.png")),
            std::vector<std::string>{blockFileName("img/a.png", 0)});
  EXPECT_TRUE(hasItemsBelow(manifest.get(), "img/a.png"));
  EXPECT_EQ(namesOf(getResourceItems(manifest.get(), "img/a.png/b")),
            std::vector<std::string>{kCopyItemName});
  // The copy item is the deepest entry, so nothing lies below its path.
  EXPECT_FALSE(hasItemsBelow(manifest.get(), "img/a.png/b"));
  // An unknown path and a null manifest both yield an empty list rather than failing.
  EXPECT_TRUE(getResourceItems(manifest.get(), "other").empty());
  EXPECT_TRUE(getResourceItems(nullptr, "img").empty());
}

TEST(StoredItemsTest, BlockFileNames) {
  // Names are 32 characters long and differ by both index and resource path.
  EXPECT_EQ(blockFileName("img/a.png", 0).size(), 32u);
  EXPECT_NE(blockFileName("img/a.png", 0), blockFileName("img/a.png", 1));
  EXPECT_NE(blockFileName("img/a.png", 0), blockFileName("img/b.png", 0));
  for (const std::string& name : {blockFileName("x", 7), std::string(32, 'f')}) {
    EXPECT_TRUE(isBlockFileName(name)) << name;
  }
  // Rejected here: the copy item name, lengths 31 and 33, and a 32-character name with uppercase
  // letters.
  for (const std::string& name :
       {std::string(kCopyItemName), std::string(31, 'a'), std::string(33, 'a'),
        std::string("0123456789ABCDEF0123456789abcdef"),
        std::string("../0123456789abcdef0123456789ab")}) {
    EXPECT_FALSE(isBlockFileName(name)) << name;
  }
}

}  // namespace
}  // namespace ORNEL
