// The manifest's JSON text against the text cJSON prints for the same tree:
// the manifest writes it by itself, and every byte must stay what cJSON's
// unformatted print gave, so that trees keep reading the same.

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/manifest_interface.h"
#include "framework/ref_ptr.h"
#include "support/manifests.h"

namespace {

using corekit_test::item;
using corekit_test::makeManifest;
using ORNEL::IManifest;
using ORNEL::RefPtr;

// A directory of a test tree, as cJSON would be given it: children in the
// order they are made, items in any order (the manifest sorts them).
struct Directory {
  std::string name;
  uint32_t attributes = 0;
  std::vector<IManifest::ItemData> items;
  std::vector<Directory> children;
};

// Makes every directory below parentPath in pre-order, so that siblings come
// into being in their order, and adds its items.
void fill(IManifest* manifest, const Directory& directory, const std::string& path) {
  manifest->setDirectoryAttributes(path, directory.attributes);
  for (const IManifest::ItemData& item : directory.items) {
    ASSERT_TRUE(manifest->addItem(path, item)) << path << "/" << item.fileName;
  }
  for (const Directory& child : directory.children) {
    fill(manifest, child, path == "." ? child.name : path + "/" + child.name);
  }
}

// The tree as cJSON objects with the members in the order the manifest file
// has always had them.
cJSON* toCJSON(const Directory& directory) {
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "name", directory.name.c_str());
  cJSON_AddNumberToObject(object, "attributes", directory.attributes);
  if (!directory.children.empty()) {
    cJSON* children = cJSON_AddArrayToObject(object, "children");
    for (const Directory& child : directory.children) {
      cJSON_AddItemToArray(children, toCJSON(child));
    }
  }
  if (!directory.items.empty()) {
    std::vector<IManifest::ItemData> sorted = directory.items;
    std::sort(sorted.begin(), sorted.end(),
              [](const IManifest::ItemData& a, const IManifest::ItemData& b) {
                return a.fileName < b.fileName;
              });
    cJSON* items = cJSON_AddArrayToObject(object, "items");
    for (const IManifest::ItemData& item : sorted) {
      cJSON* element = cJSON_CreateObject();
      cJSON_AddNumberToObject(element, "size", item.size);
      cJSON_AddNumberToObject(element, "userData1", item.userData1);
      cJSON_AddNumberToObject(element, "userData2", item.userData2);
      cJSON_AddStringToObject(element, "md5", item.md5.c_str());
      cJSON_AddStringToObject(element, "fileName", item.fileName.c_str());
      cJSON_AddItemToArray(items, element);
    }
  }
  return object;
}

std::string printed(cJSON* json) {
  char* text = cJSON_PrintUnformatted(json);
  std::string result = text != nullptr ? text : "";
  cJSON_free(text);
  return result;
}

std::string cjsonText(const Directory& root) {
  cJSON* json = toCJSON(root);
  std::string text = printed(json);
  cJSON_Delete(json);
  return text;
}

Directory root() {
  Directory top;
  top.name = ".";
  return top;
}

Directory directory(const std::string& name, uint32_t attributes = 0) {
  Directory d;
  d.name = name;
  d.attributes = attributes;
  return d;
}

struct Case {
  const char* what;
  Directory tree;
};

std::vector<Case> cases() {
  std::vector<Case> table;
  table.push_back({"the lone root", root()});

  {
    Directory top = root();
    Directory img = directory("img");
    Directory png = directory("a.png", 1);
    png.items = {item(corekit_test::blockName(2), 10, 32), item(corekit_test::blockName(1), 10, 32),
                 item(corekit_test::blockName(7), 10, 32, 200)};
    img.children.push_back(png);
    top.children.push_back(img);
    top.children.push_back(directory("empty"));
    Directory copy = directory("readme.txt");
    copy.items = {item("__COPY__", 0, 0, 0)};
    top.children.push_back(copy);
    table.push_back({"a resource, an empty directory and a plain copy", top});
  }

  {
    // Every control character, the two that JSON escapes by themselves, and
    // bytes that cJSON passes through: DEL, UTF-8 text and stray high bytes.
    std::string controls;
    for (char c = 1; c < 32; ++c) controls += c;
    Directory top = root();
    Directory escapes = directory(controls + "\"quoted\" back\\slash", 2);
    escapes.items = {item("tab\there", 5, 28, 0, "line\nbreak\r\n"),
                     item("quote\"and\\", 6, 28, 0, "\b\f\x1f\x7f /slash"),
                     item("", 7, 28, 0, "empty file name")};
    Directory unicode = directory("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xa6");
    unicode.items = {item("\xff\xfe raw bytes \x80", 8, 28)};
    top.children.push_back(escapes);
    top.children.push_back(unicode);
    top.children.push_back(directory("back\\slash\\only"));
    table.push_back({"names with escapes and unicode", top});
  }

  {
    // Numbers at the edges of cJSON's integer and double printing.
    Directory top = root();
    top.attributes = 4294967295u;
    Directory numbers = directory("numbers", 2147483648u);
    const uint32_t values[] = {0,           1,           9,           10,         99,
                               100,         65535,       2147483646,  2147483647, 2147483648u,
                               3000000000u, 4294967294u, 4294967295u, 123456789,  1000000};
    uint32_t n = 0;
    for (uint32_t value : values) {
      numbers.items.push_back(
          item(corekit_test::blockName(n++), value, value ^ 0x80000000u, 4294967295u - value));
    }
    top.children.push_back(numbers);
    table.push_back({"numbers", top});
  }

  {
    Directory chain = directory("level-99", 1);
    chain.items = {item(corekit_test::blockName(99), 1, 24)};
    for (int level = 98; level >= 0; --level) {
      Directory parent = directory("level-" + std::to_string(level), level % 3 == 0 ? 0 : 2);
      if (level % 10 == 0) parent.items = {item(corekit_test::blockName(level), 1, 24)};
      parent.children.push_back(chain);
      chain = parent;
    }
    Directory top = root();
    top.children.push_back(chain);
    table.push_back({"a deep tree", top});
  }

  {
    Directory top = root();
    for (int folder = 0; folder < 20; ++folder) {
      Directory parent = directory("folder-" + std::to_string(folder));
      for (int file = 0; file < 50; ++file) {
        Directory resource = directory("file-" + std::to_string(file) + ".bin", 1 + file % 2);
        for (uint32_t block = 0; block < 8; ++block) {
          resource.items.push_back(item(corekit_test::blockName(folder * 1000 + file * 8 + block),
                                        512 + block, 532 + block, block < 6 ? 0 : 128 + block));
        }
        parent.children.push_back(resource);
      }
      top.children.push_back(parent);
    }
    table.push_back({"a wide tree", top});
  }
  return table;
}

TEST(ManifestTextTest, IsTheTextCJSONPrints) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    RefPtr<IManifest> manifest = makeManifest();
    fill(manifest.get(), c.tree, ".");
    const std::string text = manifest->toJSON().toString();
    EXPECT_EQ(text, cjsonText(c.tree));

    // cJSON reads the text back to the same members and prints it again
    // unchanged.
    cJSON* parsed = cJSON_Parse(text.c_str());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(printed(parsed), text);
    cJSON_Delete(parsed);
  }
}

TEST(ManifestTextTest, ANameEndsAtANulAsCJSONReadsIt) {
  RefPtr<IManifest> manifest = makeManifest();
  manifest->addItem("dir",
                    item(std::string("before\0after", 12), 3, 24, 0, std::string("\0hidden", 7)));
  Directory expected = root();
  Directory dir = directory("dir");
  dir.items = {item("before", 3, 24, 0, "")};
  expected.children.push_back(dir);
  EXPECT_EQ(manifest->toJSON().toString(), cjsonText(expected));
}

}  // namespace
