/*
 * Exercises the in-memory manifest: a tree of directories keyed by normalized path, each with
 * attributes and items sorted by file name. Traversal reports each item together with its
 * directory path, and the tree converts to and from JSON text. The first group adds, finds,
 * updates and removes items and directories, including concurrent adds and very wide or deep
 * trees. The second group pins the exact text written, how numbers convert on reading, the
 * defaults for missing members, and which names a read refuses.
 */
#include "archives/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "framework/ref_ptr.h"
#include "support/manifests.h"

namespace ORNEL {
namespace {

using corekit_test::blockName;
using corekit_test::item;
using corekit_test::kEmptyManifestText;
using corekit_test::makeManifest;
using corekit_test::Visit;
using corekit_test::visits;
using Item = IManifest::ItemData;

// Every check of written text goes through toJSON().toString(), so the member order and the
// absence of spacing are part of what is checked.
std::string json(IManifest* manifest) {
  return manifest->toJSON().toString();
}

// ---------------------------------------------------------------------------
// Directories, items and traversal

TEST(ManifestTest, FreshManifestHoldsOnlyTheRoot) {
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->hasDirectory("."));
  EXPECT_EQ(manifest->getDirectoryAttributes("."), 0u);
  // The root holds no items, so a walk from it visits nothing.
  EXPECT_TRUE(visits(manifest.get(), ".").empty());
  EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
  // The empty text's length is pinned at 27, matching the 27-byte ciphertext the manifest file
  // test expects.
  EXPECT_EQ(kEmptyManifestText.size(), 27u);
}

TEST(ManifestTest, ItemsKeepUnsignedByteOrderAndReportTheirDirectoryPath) {
  RefPtr<IManifest> manifest = makeManifest();
  EXPECT_TRUE(manifest->addItem("img/a.png", item("b")));
  EXPECT_TRUE(manifest->addItem("img/a.png", item("a")));
  EXPECT_TRUE(manifest->addItem("img/a.png", item("ab")));
  EXPECT_TRUE(manifest->addItem("img/a.png", item("B")));
  EXPECT_TRUE(manifest->addItem("img/a.png", item("\xC3\xA9")));  // sorts after ASCII

  // Names compare as unsigned bytes. "B" (0x42) comes before "a" (0x61), "a" before its extension
  // "ab", and é, whose first byte is 0xC3, comes last. A comparison of signed char would make 0xC3
  // negative and sort é first.
  const std::vector<Visit> expected = {{"./img/a.png", "B"},
                                       {"./img/a.png", "a"},
                                       {"./img/a.png", "ab"},
                                       {"./img/a.png", "b"},
                                       {"./img/a.png", "\xC3\xA9"}};
  EXPECT_EQ(visits(manifest.get(), "."), expected);
  // Walking from the root and walking from the directory itself give the same item paths, each
  // beginning "./".
  EXPECT_EQ(visits(manifest.get(), "img/a.png"), expected);
  // Adding an item also makes its ancestors, with attributes 0.
  EXPECT_TRUE(manifest->hasDirectory("img"));
  EXPECT_EQ(manifest->getDirectoryAttributes("img"), 0u);
}

TEST(ManifestTest, DuplicateFileNameIsRefusedAndTheFirstItemStays) {
  RefPtr<IManifest> manifest = makeManifest();
  EXPECT_TRUE(manifest->addItem("res", item("f", 1, 2, 3, "m1")));
  // The second add under the same file name returns false and changes nothing: all four fields of
  // the first item stay.
  EXPECT_FALSE(manifest->addItem("res", item("f", 9, 9, 9, "m2")));
  const Item* stored = manifest->getItem("res/f");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->size, 1u);
  EXPECT_EQ(stored->userData1, 2u);
  EXPECT_EQ(stored->userData2, 3u);
  EXPECT_EQ(stored->md5, "m1");
  EXPECT_EQ(visits(manifest.get(), "res").size(), 1u);
}

TEST(ManifestTest, SeveralItemsAddedAtOnceStopAtTheFirstRefused) {
  RefPtr<IManifest> manifest = makeManifest();
  // The list is unsorted, yet the items are stored sorted by name.
  EXPECT_TRUE(manifest->addItems("res", {item("c", 3), item("a", 1), item("b", 2)}));
  EXPECT_EQ(visits(manifest.get(), "res"),
            (std::vector<corekit_test::Visit>{{"./res", "a"}, {"./res", "b"}, {"./res", "c"}}));
  // The duplicate ends it: "d" before it stays, "e" after it never comes.
  EXPECT_FALSE(manifest->addItems("res", {item("d", 4), item("a", 9), item("e", 5)}));
  // "a" keeps size 1: the refused duplicate does not overwrite the first item.
  EXPECT_EQ(manifest->getItem("res/a")->size, 1u);
  EXPECT_NE(manifest->getItem("res/d"), nullptr);
  EXPECT_EQ(manifest->getItem("res/e"), nullptr);
  // No items still make the directory, as addItem does.
  EXPECT_TRUE(manifest->addItems("empty/dir", {}));
  EXPECT_TRUE(manifest->hasDirectory("empty/dir"));

  // toJSONText replaces the string's content rather than appending to it, so the leftover words
  // disappear.
  std::string text = "left over";
  manifest->toJSONText(text);
  EXPECT_EQ(text, manifest->toJSON().toString());
}

TEST(ManifestTest, EquivalentPathsNameOneDirectory) {
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(manifest->setDirectoryAttributes("img/a.png", 7));
  // A leading "./" or "/", doubled or trailing separators, "." steps and "x/.." all reduce to the
  // one key img/a.png.
  for (const char* path : {"img/a.png", "./img/a.png", "img//a.png", "img/a.png/", "/img/a.png",
                           "img/./a.png", "img/x/../a.png"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(manifest->hasDirectory(path));
    EXPECT_EQ(manifest->getDirectoryAttributes(path), 7u);
  }
  // Names are case-sensitive.
  EXPECT_FALSE(manifest->hasDirectory("img/A.png"));
}

TEST(ManifestTest, AttributeGetterCreatesNothingAndSetterCreatesAncestors) {
  RefPtr<IManifest> manifest = makeManifest();
  // Reading the attributes of an unknown path returns 0 and creates nothing.
  EXPECT_EQ(manifest->getDirectoryAttributes("a/b/c"), 0u);
  EXPECT_FALSE(manifest->hasDirectory("a/b/c"));
  EXPECT_FALSE(manifest->hasDirectory("a"));

  EXPECT_TRUE(manifest->setDirectoryAttributes("a/b/c", 0xFFFFFFFF));
  EXPECT_EQ(manifest->getDirectoryAttributes("a/b/c"), 0xFFFFFFFFu);
  EXPECT_TRUE(manifest->hasDirectory("a"));
  EXPECT_TRUE(manifest->hasDirectory("a/b"));
  EXPECT_EQ(manifest->getDirectoryAttributes("a/b"), 0u);
  // Ancestors made once are found again, not made twice.
  EXPECT_TRUE(manifest->setDirectoryAttributes("a/b/d", 2));
  // Each directory appears once in the text: b holds both c and d, so setting a/b/d found the
  // existing a and b.
  EXPECT_EQ(json(manifest.get()),
            R"({"name":".","attributes":0,"children":[{"name":"a","attributes":0,"children":[)"
            R"({"name":"b","attributes":0,"children":[{"name":"c","attributes":4294967295},)"
            R"({"name":"d","attributes":2}]}]}]})");
}

TEST(ManifestTest, ItemPathsSplitAtTheLastSeparator) {
  RefPtr<IManifest> manifest = makeManifest();
  // Adding under "." puts the item directly in the root.
  ASSERT_TRUE(manifest->addItem(".", item("a.png", 5)));
  ASSERT_TRUE(manifest->addItem("img", item("x", 1, 10, 20)));

  // Without a separator the directory path is empty, which is not the root.
  EXPECT_FALSE(manifest->hasItem("a.png"));
  EXPECT_TRUE(manifest->hasItem("./a.png"));
  EXPECT_TRUE(manifest->hasItem("img/x"));
  // An item path may also split at a backslash. Directory paths keep a backslash as part of the
  // name, as the traversal test shows.
  EXPECT_TRUE(manifest->hasItem("img\\x"));
  EXPECT_FALSE(manifest->hasItem("img/y"));
  EXPECT_FALSE(manifest->hasItem("nowhere/x"));
  EXPECT_FALSE(manifest->hasDirectory("nowhere"));

  EXPECT_TRUE(manifest->updateItemSize("img/x", 100));
  // updateItemUserData writes userData1; userData2 has no updater.
  EXPECT_TRUE(manifest->updateItemUserData("img/x", 200));
  // Updating a missing item returns false and creates nothing.
  EXPECT_FALSE(manifest->updateItemSize("img/y", 1));
  EXPECT_FALSE(manifest->updateItemUserData("img/y", 1));
  const Item* stored = manifest->getItem("img/x");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->size, 100u);
  EXPECT_EQ(stored->userData1, 200u);
  EXPECT_EQ(stored->userData2, 20u);  // fixed once added
  EXPECT_EQ(manifest->getItem("img/y"), nullptr);

  // Removing an item keeps its directory. A second removal finds nothing and returns false.
  EXPECT_TRUE(manifest->removeItem("img/x"));
  EXPECT_FALSE(manifest->removeItem("img/x"));
  EXPECT_FALSE(manifest->hasItem("img/x"));
  EXPECT_TRUE(manifest->hasDirectory("img"));
}

TEST(ManifestTest, RemovingAnItemKeepsTheOthersInOrder) {
  RefPtr<IManifest> manifest = makeManifest();
  // The items are added out of order, so the ones that remain show that removal keeps the sorted
  // order.
  for (const char* name : {"d", "b", "e", "a", "c"})
    ASSERT_TRUE(manifest->addItem("r", item(name)));
  EXPECT_TRUE(manifest->removeItem("r/c"));
  EXPECT_TRUE(manifest->removeItem("r/a"));
  const std::vector<Visit> expected = {{"./r", "b"}, {"./r", "d"}, {"./r", "e"}};
  EXPECT_EQ(visits(manifest.get(), "r"), expected);
}

// The archive reads one resource's blocks by traversing its directory and
// keeping only the items whose directory path is the resource's own, so the
// path of every directory must be "./" and its key, whatever lies below.
TEST(ManifestTest, TraversalIsPreOrderAndPathsTellNestedDirectoriesApart) {
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(manifest->addItem("img", item("i2")));
  ASSERT_TRUE(manifest->addItem("img/a.png", item("a1")));
  ASSERT_TRUE(manifest->addItem("img", item("i1")));
  ASSERT_TRUE(manifest->addItem("img/a.png/deeper", item("d1")));
  ASSERT_TRUE(manifest->addItem("img/b.png", item("b1")));
  ASSERT_TRUE(manifest->addItem("css", item("c1")));
  ASSERT_TRUE(manifest->addItem(".", item("r1")));

  // Pre-order: a directory's own items come before its children's, and children come in creation
  // order (img before css, although css would sort first). Items are sorted within each directory.
  // The root itself is reported as "." with no slash.
  const std::vector<Visit> all = {{".", "r1"},
                                  {"./img", "i1"},
                                  {"./img", "i2"},
                                  {"./img/a.png", "a1"},
                                  {"./img/a.png/deeper", "d1"},
                                  {"./img/b.png", "b1"},
                                  {"./css", "c1"}};
  EXPECT_EQ(visits(manifest.get(), "."), all);

  // Everything except the root's r1 and css's c1, which leaves exactly img's subtree.
  const std::vector<Visit> underImg(all.begin() + 1, all.end() - 1);
  EXPECT_EQ(visits(manifest.get(), "img"), underImg);
  // "./img/" reduces to the key img.
  EXPECT_EQ(visits(manifest.get(), "./img/"), underImg);
  const std::vector<Visit> underA = {{"./img/a.png", "a1"}, {"./img/a.png/deeper", "d1"}};
  EXPECT_EQ(visits(manifest.get(), "img/a.png"), underA);
  EXPECT_TRUE(visits(manifest.get(), "missing").empty());

  // A backslash is part of a name, never a separator: the directory sits
  // directly below the root, under the same path that names it.
  ASSERT_TRUE(manifest->addItem("img\\c.png", item("k1")));
  const std::vector<Visit> backslash = {{"./img\\c.png", "k1"}};
  EXPECT_EQ(visits(manifest.get(), "img\\c.png"), backslash);
  // img's walk is unchanged, so the backslash directory is not inside img.
  EXPECT_EQ(visits(manifest.get(), "img"), underImg);
}

TEST(ManifestTest, ATrailingSeparatorDoesNotMakeASecondDirectory) {
  RefPtr<IManifest> manifest = makeManifest();
  // "a/" and "a" name one directory, so both items end up under ./a.
  ASSERT_TRUE(manifest->addItem("a/", item("x")));
  ASSERT_TRUE(manifest->addItem("a", item("y")));
  const std::vector<Visit> expected = {{"./a", "x"}, {"./a", "y"}};
  EXPECT_EQ(visits(manifest.get(), "."), expected);
  EXPECT_TRUE(manifest->removeDirectory("a"));
  EXPECT_TRUE(visits(manifest.get(), ".").empty());
  // Removing it leaves the text exactly as fresh.
  EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
}

TEST(ManifestTest, RemoveDirectoryTakesItsWholeSubtree) {
  RefPtr<IManifest> manifest = makeManifest();
  // Removing a missing directory returns false.
  EXPECT_FALSE(manifest->removeDirectory("img"));

  ASSERT_TRUE(manifest->addItem("img", item("i")));
  ASSERT_TRUE(manifest->addItem("img/a.png", item("a")));
  ASSERT_TRUE(manifest->addItem("img/a.png/x", item("x")));
  ASSERT_TRUE(manifest->addItem("img/b.png", item("b")));
  ASSERT_TRUE(manifest->addItem("css/c.css", item("c")));

  // A leaf first.
  EXPECT_TRUE(manifest->removeDirectory("img/b.png"));
  EXPECT_FALSE(manifest->hasDirectory("img/b.png"));
  EXPECT_FALSE(manifest->hasItem("img/b.png/b"));

  // Then a directory with children: nothing below it stays registered.
  EXPECT_TRUE(manifest->removeDirectory("./img"));
  // Every former path reads as absent: no directory, attributes 0 and nothing to visit.
  for (const char* path : {"img", "img/a.png", "img/a.png/x", "img/b.png"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(manifest->hasDirectory(path));
    EXPECT_EQ(manifest->getDirectoryAttributes(path), 0u);
    EXPECT_TRUE(visits(manifest.get(), path).empty());
  }
  EXPECT_FALSE(manifest->hasItem("img/a.png/x/x"));
  // The subtree is gone, so removing part of it again fails.
  EXPECT_FALSE(manifest->removeDirectory("img/a.png"));
  const std::vector<Visit> rest = {{"./css/c.css", "c"}};
  EXPECT_EQ(visits(manifest.get(), "."), rest);
  // Only css is left. An item is written with all five members, and item("c") gives zeros and an
  // empty md5.
  EXPECT_EQ(json(manifest.get()),
            R"({"name":".","attributes":0,"children":[{"name":"css","attributes":0,"children":[)"
            R"({"name":"c.css","attributes":0,"items":[{"size":0,"userData1":0,"userData2":0,)"
            R"("md5":"","fileName":"c"}]}]}]})");

  // The same paths can be made again from scratch.
  ASSERT_TRUE(manifest->addItem("img/a.png/x", item("x2")));
  const std::vector<Visit> again = {{"./img/a.png/x", "x2"}};
  EXPECT_EQ(visits(manifest.get(), "img"), again);
}

TEST(ManifestTest, RemovingSiblingsKeepsTheChildListLinked) {
  RefPtr<IManifest> manifest = makeManifest();
  for (const char* name : {"a", "b", "c", "d"})
    ASSERT_TRUE(manifest->setDirectoryAttributes(name, 1));
  EXPECT_TRUE(manifest->removeDirectory("a"));  // first
  EXPECT_TRUE(manifest->removeDirectory("d"));  // last
  ASSERT_TRUE(manifest->setDirectoryAttributes("e", 2));
  EXPECT_TRUE(manifest->removeDirectory("c"));  // middle
  ASSERT_TRUE(manifest->setDirectoryAttributes("f", 3));
  // The survivors keep their creation order, and the new siblings e and f follow b. Removal at the
  // head, the tail and the middle has left the list whole.
  EXPECT_EQ(json(manifest.get()),
            R"({"name":".","attributes":0,"children":[{"name":"b","attributes":1},)"
            R"({"name":"e","attributes":2},{"name":"f","attributes":3}]})");
}

TEST(ManifestTest, TheRootCannotBeRemoved) {
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(manifest->addItem("a", item("x")));
  // The root refuses removal and keeps its item.
  EXPECT_FALSE(manifest->removeDirectory("."));
  EXPECT_TRUE(manifest->hasDirectory("."));
  EXPECT_EQ(visits(manifest.get(), ".").size(), 1u);
}

TEST(ManifestTest, ClearItemsLeavesTheLoneRoot) {
  RefPtr<IManifest> manifest = makeManifest();
  ASSERT_TRUE(manifest->addItem("img/a.png", item("a")));
  ASSERT_TRUE(manifest->setDirectoryAttributes("img/a.png", 1));
  // clearItems drops directories and attributes as well as items.
  manifest->clearItems();
  EXPECT_TRUE(manifest->hasDirectory("."));
  EXPECT_FALSE(manifest->hasDirectory("img"));
  EXPECT_FALSE(manifest->hasDirectory("img/a.png"));
  EXPECT_TRUE(visits(manifest.get(), ".").empty());
  EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
  // The cleared manifest still takes new items.
  ASSERT_TRUE(manifest->addItem("img/a.png", item("a")));
  EXPECT_EQ(visits(manifest.get(), ".").size(), 1u);
}

TEST(ManifestTest, ThreadsAddingToOneManifestLoseNothing) {
  RefPtr<IManifest> manifest = makeManifest();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The four threads write to disjoint trees t0..t3, each with directories r0..r9. Every thread
    // repeatedly sets attributes, adds and reads on one shared manifest.
    threads.emplace_back([&manifest, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string path = "t" + std::to_string(t) + "/r" + std::to_string(i % 10);
        manifest->setDirectoryAttributes(path, 1);
        manifest->addItem(path, item(blockName(i)));
        manifest->getDirectoryAttributes(path);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 × 300 = 1200 items. Within each r(i%10) the values of i are distinct, so every add has its
  // own block name and should succeed. A lower count means an add was lost.
  EXPECT_EQ(visits(manifest.get(), ".").size(), size_t{kThreads * kPerThread});
}

// Thousands of siblings and deep chains are walked without recursion, and
// appending a child does not walk its siblings.
TEST(ManifestTest, HundredThousandSiblingsBuildWalkRoundTripAndGo) {
  constexpr uint32_t kSiblings = 100000;
  constexpr uint32_t kItemEvery = 1000;
  RefPtr<IManifest> manifest = makeManifest();
  std::vector<Visit> expected;
  for (uint32_t i = 0; i < kSiblings; ++i) {
    const std::string path = "wide/" + std::to_string(i);
    ASSERT_TRUE(manifest->setDirectoryAttributes(path, i));
    // Every thousandth sibling (999, 1999, …) gets an item, 100 in all.
    if (i % kItemEvery == kItemEvery - 1) {
      ASSERT_TRUE(manifest->addItem(path, item(blockName(i), i)));
      expected.emplace_back("./" + path, blockName(i));
    }
  }
  EXPECT_EQ(visits(manifest.get(), "wide"), expected);

  RefPtr<IManifest> copy = makeManifest();
  // The copy reads all 100000 sibling directories back, with their attributes.
  ASSERT_TRUE(copy->fromJSON(json(manifest.get())));
  EXPECT_EQ(visits(copy.get(), "wide"), expected);
  EXPECT_EQ(copy->getDirectoryAttributes("wide/0"), 0u);
  EXPECT_EQ(copy->getDirectoryAttributes("wide/54321"), 54321u);
  EXPECT_EQ(copy->getDirectoryAttributes("wide/99999"), 99999u);

  // Removing wide takes all 100000 subdirectories, leaving the fresh text.
  EXPECT_TRUE(manifest->removeDirectory("wide"));
  EXPECT_FALSE(manifest->hasDirectory("wide/5"));
  EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
  // clearItems empties a tree that was read from text as well.
  copy->clearItems();
  EXPECT_FALSE(copy->hasDirectory("wide/5"));
  EXPECT_EQ(json(copy.get()), kEmptyManifestText);
}

TEST(ManifestTest, DeepChainWalksRoundTripsAndGoes) {
  // Deep enough to matter, shallow enough for the JSON parser's nesting limit.
  constexpr int kDepth = 300;
  RefPtr<IManifest> manifest = makeManifest();
  std::string path = "d";
  // Builds the path d/d/…/d with 300 parts.
  for (int i = 1; i < kDepth; ++i) path += "/d";
  ASSERT_TRUE(manifest->addItem(path, item("__COPY__")));
  const std::vector<Visit> expected = {{"./" + path, "__COPY__"}};
  EXPECT_EQ(visits(manifest.get(), "."), expected);

  RefPtr<IManifest> copy = makeManifest();
  // The 300-deep nesting reads back to the same single visit.
  ASSERT_TRUE(copy->fromJSON(json(manifest.get())));
  EXPECT_EQ(visits(copy.get(), "."), expected);

  EXPECT_TRUE(manifest->removeDirectory("d"));
  EXPECT_FALSE(manifest->hasDirectory(path));
  EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
}

// ---------------------------------------------------------------------------
// JSON text

// The tree of one resource img/a.png stored in block files: two data blocks
// and one decoy, attributes 1.
RefPtr<IManifest> imageTree() {
  // The items are added in an order other than their names' order. The third one carries userData2
  // 201.
  RefPtr<IManifest> manifest = makeManifest();
  manifest->setDirectoryAttributes("img/a.png", 1);
  manifest->addItem("img/a.png", item("e3b0c44298fc1c149afbf4c8996fb924", 700, 1024, 0));
  manifest->addItem("img/a.png", item("0cc175b9c0f1b6a831c399e269772661", 1000, 1024, 0));
  manifest->addItem("img/a.png", item("92eb5ffee6ae2fec3ad71c777531578f", 512, 640, 201));
  return manifest;
}

// The items as written: sorted by fileName, with each object's members in the order size,
// userData1, userData2, md5, fileName.
const std::string kImageItems = R"("items":[{"size":1000,"userData1":1024,"userData2":0,"md5":"",)"
                                R"("fileName":"0cc175b9c0f1b6a831c399e269772661"},)"
                                R"({"size":512,"userData1":640,"userData2":201,"md5":"",)"
                                R"("fileName":"92eb5ffee6ae2fec3ad71c777531578f"},)"
                                R"({"size":700,"userData1":1024,"userData2":0,"md5":"",)"
                                R"("fileName":"e3b0c44298fc1c149afbf4c8996fb924"}])";

TEST(ManifestJSONTest, ImageTreeIsWrittenExactly) {
  RefPtr<IManifest> manifest = imageTree();
  // Every ancestor is written with attributes 0. A directory that has items but no children gets
  // no "children" member.
  EXPECT_EQ(json(manifest.get()),
            R"({"name":".","attributes":0,"children":[{"name":"img","attributes":0,"children":[)"
            R"({"name":"a.png","attributes":1,)" +
                kImageItems + "}]}]}");
}

TEST(ManifestJSONTest, ChildrenComeBeforeItemsAndSiblingsKeepCreationOrder) {
  RefPtr<IManifest> manifest = makeManifest();
  manifest->addItem("z", item("__COPY__"));
  // An md5 holding a quote and a backslash, to show that both are escaped in the text.
  manifest->addItem("z/y", item("b", 1, 2, 3, "m\"d\\5"));
  manifest->setDirectoryAttributes("a", 2);
  // z's children are written before z's items, and a, made last, follows z among the root's
  // children.
  EXPECT_EQ(json(manifest.get()),
            R"({"name":".","attributes":0,"children":[{"name":"z","attributes":0,"children":[)"
            R"({"name":"y","attributes":0,"items":[{"size":1,"userData1":2,"userData2":3,)"
            R"("md5":"m\"d\\5","fileName":"b"}]}],"items":[{"size":0,"userData1":0,)"
            R"("userData2":0,"md5":"","fileName":"__COPY__"}]},{"name":"a","attributes":2}]})");
}

// Reading puts the root object's attributes on the directory with the empty
// key, and single-part paths then find their parent there: the first reading
// adds that directory, from then on the text stays the same.
TEST(ManifestJSONTest, WriteReadWriteSettlesAfterTheFirstReading) {
  RefPtr<IManifest> manifest = imageTree();
  manifest->addItem("top", item("__COPY__"));
  const std::string first = json(manifest.get());

  RefPtr<IManifest> second = makeManifest();
  ASSERT_TRUE(second->fromJSON(first));
  const std::string secondText = json(second.get());
  // After reading, the old top-level content sits one level down, inside a child named "" with
  // attributes 0.
  EXPECT_EQ(secondText,
            R"({"name":".","attributes":0,"children":[{"name":"","attributes":0,"children":[)"
            R"({"name":"img","attributes":0,"children":[{"name":"a.png","attributes":1,)" +
                kImageItems +
                R"(}]},{"name":"top","attributes":0,"items":[{"size":0,"userData1":0,)"
                R"("userData2":0,"md5":"","fileName":"__COPY__"}]}]}]})");
  // Keys and traversal paths are unchanged by the new shape.
  EXPECT_EQ(visits(second.get(), "."), visits(manifest.get(), "."));
  EXPECT_EQ(second->getDirectoryAttributes("img/a.png"), 1u);
  EXPECT_TRUE(second->hasItem("top/__COPY__"));

  RefPtr<IManifest> third = makeManifest();
  ASSERT_TRUE(third->fromJSON(secondText));
  EXPECT_EQ(json(third.get()), secondText);
}

TEST(ManifestJSONTest, NumbersAboveTheSignedRangeRoundTrip) {
  RefPtr<IManifest> manifest = makeManifest();
  manifest->setDirectoryAttributes("r", 4294967295u);
  // Each value is at or above 2^31, where a signed 32-bit conversion would turn it negative.
  manifest->addItem("r", item("__COPY__", 2147483648u, 4294967295u, 2147483648u));
  const std::string text = json(manifest.get());
  // The text writes them as unsigned decimals.
  EXPECT_EQ(text, R"({"name":".","attributes":0,"children":[{"name":"r","attributes":4294967295,)"
                  R"("items":[{"size":2147483648,"userData1":4294967295,"userData2":2147483648,)"
                  R"("md5":"","fileName":"__COPY__"}]}]})");
  RefPtr<IManifest> copy = makeManifest();
  ASSERT_TRUE(copy->fromJSON(text));
  EXPECT_EQ(copy->getDirectoryAttributes("r"), 4294967295u);
  const Item* stored = copy->getItem("r/__COPY__");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->size, 2147483648u);
  EXPECT_EQ(stored->userData1, 4294967295u);
  EXPECT_EQ(stored->userData2, 2147483648u);
}

TEST(ManifestJSONTest, NumbersConvertByTruncationKeepingTheLow32Bits) {
  struct Case {
    const char* value;
    uint32_t expected;
  };
  // Each value goes to both attributes and size. -1 wraps to 4294967295; -1.9 truncates to -1 and
  // wraps the same way. 4294967296 = 2^32 keeps low bits 0. A numeric string, true and 1e3
  // convert. null and [] give 0. -2^31 wraps to 2^31.
  const Case cases[] = {
      {"-1", 4294967295u}, {"1.9", 1},     {"-1.9", 4294967295u}, {"4294967296", 0},
      {"4294967297", 1},   {"\"12\"", 12}, {"true", 1},           {"false", 0},
      {"null", 0},         {"[]", 0},      {"1e3", 1000},         {"-2147483648", 2147483648u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    RefPtr<IManifest> manifest = makeManifest();
    // This root object has neither a name nor attributes; only children is given.
    const std::string text = std::string(R"({"children":[{"name":"r","attributes":)") + c.value +
                             R"(,"items":[{"fileName":"__COPY__","size":)" + c.value + "}]}]}";
    ASSERT_TRUE(manifest->fromJSON(text));
    EXPECT_EQ(manifest->getDirectoryAttributes("r"), c.expected);
    const Item* stored = manifest->getItem("r/__COPY__");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->size, c.expected);
  }
}

TEST(ManifestJSONTest, NumbersOutsideThe64BitRangeAreRefused) {
  // 2^63 is the first double past the signed 64-bit range, just as 1e19 is.
  for (const char* value :
       {"1e400", "-1e400", "1e19", "-1e19", "9223372036854775808", "-9223372036854777856"}) {
    SCOPED_TRACE(value);
    RefPtr<IManifest> manifest = makeManifest();
    EXPECT_FALSE(manifest->fromJSON(std::string(R"({"children":[{"name":"r","attributes":)") +
                                    value + "}]}"));
    EXPECT_FALSE(manifest->fromJSON(
        std::string(R"({"items":[{"fileName":"__COPY__","userData2":)") + value + "}]}"));
  }
  // The doubles next to it inside the range still read, keeping the low 32
  // bits: 2^63 - 1024 and -2^63.
  const std::pair<const char*, uint32_t> inside[] = {{"9223372036854774784", 0xFFFFFC00u},
                                                     {"-9223372036854775808", 0u}};
  // 2^63 − 1024 is 0x7FFFFFFFFFFFFC00, whose low 32 bits are 0xFFFFFC00. The low 32 bits of −2^63
  // are 0.
  for (const auto& [value, low] : inside) {
    SCOPED_TRACE(value);
    RefPtr<IManifest> manifest = makeManifest();
    ASSERT_TRUE(manifest->fromJSON(std::string(R"({"items":[{"fileName":"__COPY__","userData2":)") +
                                   value + "}]}"));
    // The item sits in the empty-key directory, so its path carries no separator.
    const Item* item = manifest->getItem("__COPY__");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->userData2, low);
  }
}

TEST(ManifestJSONTest, MissingMembersTakeDefaultsAndOthersAreIgnored) {
  RefPtr<IManifest> manifest = makeManifest();
  // Unknown members ("extra", "more") and children that are not objects (1, "text") are skipped.
  // The item without size, userData or md5 takes zeros and an empty md5.
  ASSERT_TRUE(manifest->fromJSON(
      R"({"children":[{"items":[{"fileName":"__COPY__","extra":[1,2]}],"attributes":3,)"
      R"("name":"res","more":{"a":1},"children":[{"name":""},{"name":"\\a","attributes":5},)"
      R"(1,"text",{"name":"b"}]},{"name":"empty"}]})"));
  EXPECT_EQ(manifest->getDirectoryAttributes("res"), 3u);
  const Item* stored = manifest->getItem("res/__COPY__");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->md5, "");
  EXPECT_EQ(stored->size, 0u);
  EXPECT_EQ(stored->userData1, 0u);
  EXPECT_EQ(stored->userData2, 0u);
  // The join drops the backslash at the joint.
  EXPECT_EQ(manifest->getDirectoryAttributes("res/a"), 5u);
  // Objects without attributes, items or children make no directory.
  EXPECT_FALSE(manifest->hasDirectory("res/b"));
  EXPECT_FALSE(manifest->hasDirectory("empty"));
}

TEST(ManifestJSONTest, RootObjectMembersGoToTheEmptyKeyDirectory) {
  RefPtr<IManifest> manifest = makeManifest();
  // The root's "name" is ignored. Its attributes and items go to the directory keyed "", not to
  // ".".
  ASSERT_TRUE(
      manifest->fromJSON(R"({"name":"ignored","attributes":7,"items":[{"fileName":"__COPY__"}]})"));
  EXPECT_EQ(manifest->getDirectoryAttributes(""), 7u);
  EXPECT_EQ(manifest->getDirectoryAttributes("."), 0u);
  EXPECT_TRUE(manifest->hasItem("__COPY__"));
  // "./__COPY__" names the real root, which holds nothing.
  EXPECT_FALSE(manifest->hasItem("./__COPY__"));
  const std::vector<Visit> expected = {{"./", "__COPY__"}};
  // The empty-key directory is reported as "./", the root's path plus a separator plus its empty
  // key.
  EXPECT_EQ(visits(manifest.get(), "."), expected);
}

TEST(ManifestJSONTest, DuplicateFileNameStopsReadingAndKeepsWhatCameBefore) {
  RefPtr<IManifest> manifest = makeManifest();
  const std::string a = blockName(1);
  // The second item with the same block name stops the read. The first item stays with size 1, and
  // the sibling directory "later" is never read.
  EXPECT_FALSE(manifest->fromJSON(R"({"children":[{"name":"r","items":[{"fileName":")" + a +
                                  R"(","size":1},)" + R"({"fileName":")" + a +
                                  R"(","size":2}]},{"name":"later","attributes":1}]})"));
  const Item* stored = manifest->getItem("r/" + a);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->size, 1u);
  EXPECT_FALSE(manifest->hasDirectory("later"));
}

TEST(ManifestJSONTest, TextThatIsNotOneObjectIsRefusedAndLeavesTheManifestEmpty) {
  // Empty or blank text, a non-object, a cut-off object and anything after the object all fail.
  for (const char* text :
       {"", "   ", "[]", "5", "\"x\"", "null", "{", "{}x", "{}{}", R"({"name":"."} garbage)"}) {
    SCOPED_TRACE(text);
    RefPtr<IManifest> manifest = makeManifest();
    ASSERT_TRUE(manifest->addItem("old", item("__COPY__")));
    // A failed read still empties the manifest: the earlier "old" is gone and the text equals the
    // fresh one.
    EXPECT_FALSE(manifest->fromJSON(text));
    EXPECT_FALSE(manifest->hasDirectory("old"));
    EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
  }
  RefPtr<IManifest> manifest = makeManifest();
  // Whitespace around a single empty object is accepted.
  EXPECT_TRUE(manifest->fromJSON(" {} \n"));
  EXPECT_EQ(json(manifest.get()), kEmptyManifestText);
}

// Names from a manifest end up in file paths below the archive root.
TEST(ManifestJSONTest, ForgedNamesAreRefused) {
  const std::string hex = blockName(7);
  // An item name must be "__COPY__" exactly or have a block name's form. Each of these fails: a
  // name one character shorter or longer than a block name, uppercase hex, a "g", a path, an empty
  // name and the dot names.
  const std::vector<std::string> itemNames = {"../x",
                                              "..",
                                              ".",
                                              "",
                                              "/etc/passwd",
                                              "a/b",
                                              hex.substr(1),
                                              hex + "0",
                                              "0123456789ABCDEF0123456789abcdef",
                                              "0123456789abcdeg0123456789abcdef",
                                              "__copy__"};
  for (const std::string& name : itemNames) {
    SCOPED_TRACE("item " + name);
    RefPtr<IManifest> manifest = makeManifest();
    EXPECT_FALSE(manifest->fromJSON(R"({"children":[{"name":"r","items":[{"fileName":")" + name +
                                    R"("}]}]})"));
    EXPECT_TRUE(visits(manifest.get(), ".").empty());
  }
  // After JSON unescaping, each doubled backslash in the text is one backslash. These names, with
  // the backslash dropped at the joint, would become a "." or ".." step, so they are refused like
  // ".", "..", leading or trailing slashes and slashes inside a name.
  const std::vector<std::string> directoryNames = {"..", ".",      "../x",   "a/b",      "/a",
                                                   "a/", "\\\\..", "..\\\\", "\\\\.\\\\"};
  for (const std::string& name : directoryNames) {
    SCOPED_TRACE("directory " + name);
    RefPtr<IManifest> manifest = makeManifest();
    EXPECT_FALSE(manifest->fromJSON(R"({"children":[{"name":"r","children":[{"name":")" + name +
                                    R"(","items":[{"fileName":"__COPY__"}]}]}]})"));
    EXPECT_TRUE(visits(manifest.get(), ".").empty());
  }
  // Items that are not objects have no name either.
  RefPtr<IManifest> manifest = makeManifest();
  EXPECT_FALSE(manifest->fromJSON(R"({"items":[{"fileName":"__COPY__"},1]})"));
  EXPECT_FALSE(manifest->fromJSON(R"({"items":["x"]})"));

  // What the archive writes passes.
  EXPECT_TRUE(manifest->fromJSON(R"({"children":[{"name":"..a","children":[{"name":"a\\b",)"
                                 R"("items":[{"fileName":")" +
                                 hex + R"("},{"fileName":"__COPY__"}]}]}]})"));
  // "..a" and "a\b" are plain names that the archive itself writes, and the item is found under
  // them.
  EXPECT_TRUE(manifest->hasItem("..a/a\\b/" + hex));
}

}  // namespace
}  // namespace ORNEL
