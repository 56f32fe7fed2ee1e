#include "archives/manifest.h"

#include <algorithm>
#include <cstring>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/markup_interface.h"
#include "framework/platform/paths.h"
#include "framework/ref_ptr.h"

namespace ORNEL {

namespace {

using ItemData = IManifest::ItemData;

// The marker item of a file stored as a plain copy.
const char kCopyItemName[] = "__COPY__";
// The length of a block file name: an MD5 digest in hex.
constexpr size_t kBlockFileNameLength = 32;

bool isLowerHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Item names end up in file paths below the archive root, so a manifest from
// disk may hold only the names the archive itself writes.
bool isStoredItemName(const std::string& name) {
  if (name == kCopyItemName) return true;
  return name.size() == kBlockFileNameLength &&
         std::all_of(name.begin(), name.end(), isLowerHexDigit);
}

// A directory name from disk must stay one level below its parent. Joining a
// path drops the backslashes at the joint, so "\.." or "..\" would still
// climb; those count as "..".
bool isStoredDirectoryName(const std::string& name) {
  if (name.find('/') != std::string::npos) return false;
  const size_t first = name.find_first_not_of('\\');
  if (first == std::string::npos) return true;
  const size_t last = name.find_last_not_of('\\');
  const std::string core = name.substr(first, last - first + 1);
  return core != "." && core != "..";
}

// A number from the markup as a 32-bit field: integers keep their low 32 bits,
// doubles are truncated toward zero to 64 bits first. A double outside the
// 64-bit range (or not a number) cannot be truncated and is refused.
bool readNumber(const Variable& value, uint32_t* field) {
  if (!value.isDouble()) {
    *field = value.asUInt32();
    return true;
  }
  const double number = value.asDouble();
  if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) return false;
  *field = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number)));
  return true;
}

// The index of the first item whose fileName is not less than fileName, in
// unsigned byte order (std::string's order).
size_t lowerBound(const std::vector<ItemData>& items, const std::string& fileName) {
  auto place = std::lower_bound(
      items.begin(), items.end(), fileName,
      [](const ItemData& item, const std::string& name) { return item.fileName < name; });
  return static_cast<size_t>(place - items.begin());
}

// cJSON skips every byte up to the space as white space before a value.
bool startsWithObject(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return c == '{';
  }
  return false;
}

// The most bytes putJSONString writes for text: every byte escaped as
// \u00xx, and the quotation marks.
size_t jsonStringBound(const std::string& text) {
  return 6 * text.size() + 2;
}

// Writes text as a JSON string the way cJSON prints one: quotation mark and
// backslash escaped, the control characters with a short escape where JSON
// has one and as \u00xx (lower-case hex) otherwise, every other byte as it
// is. cJSON reads its input as a C string, so the text ends at a NUL.
// Returns the end of what was written.
char* putJSONString(char* out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  *out++ = '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 31 && c != '"' && c != '\\') {
      *out++ = c;
      continue;
    }
    if (byte == 0) break;
    *out++ = '\\';
    switch (c) {
      case '"':
      case '\\':
        *out++ = c;
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\r':
        *out++ = 'r';
        break;
      case '\t':
        *out++ = 't';
        break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = kHex[byte >> 4];
        *out++ = kHex[byte & 0xF];
        break;
    }
  }
  *out++ = '"';
  return out;
}

// The most bytes putJSONNumber writes.
constexpr size_t kNumberBound = 10;

// Writes a 32-bit field as cJSON prints it: every such value is a whole
// number that its double holds exactly, printed in plain decimal.
char* putJSONNumber(char* out, uint32_t value) {
  char digits[kNumberBound];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count != 0) *out++ = digits[--count];
  return out;
}

// Writes the characters of a literal without its terminator.
template <size_t N>
char* putLiteral(char* out, const char (&text)[N]) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

// Puts the text together piece by piece in a staging buffer, which goes
// over to the output whole: the pieces are small and many.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : mOut(out) {}

  // Room for bound bytes; end() with what was written there.
  char* begin(size_t bound) {
    if (mStage.size() < bound) mStage.resize(bound);
    return mStage.data();
  }
  void end(const char* written) { mOut.append(mStage.data(), written - mStage.data()); }

  void append(char c) { mOut += c; }

  // The opening of a directory object: its name and attributes.
  void directoryHead(const Manifest::ManifestDirectory* directory) {
    char* out = begin(jsonStringBound(directory->name) + 32 + kNumberBound);
    out = putLiteral(out, "{\"name\":");
    out = putJSONString(out, directory->name);
    out = putLiteral(out, ",\"attributes\":");
    end(putJSONNumber(out, directory->attributes));
  }

  // The close of a directory object: its "items" array, when it has items.
  void directoryTail(const Manifest::ManifestDirectory* directory) {
    if (!directory->items.empty()) {
      mOut += ",\"items\":[";
      bool first = true;
      for (const ItemData& item : directory->items) {
        char* out = begin(jsonStringBound(item.md5) + jsonStringBound(item.fileName) + 64 +
                          3 * kNumberBound);
        if (!first) *out++ = ',';
        first = false;
        out = putLiteral(out, "{\"size\":");
        out = putJSONNumber(out, item.size);
        out = putLiteral(out, ",\"userData1\":");
        out = putJSONNumber(out, item.userData1);
        out = putLiteral(out, ",\"userData2\":");
        out = putJSONNumber(out, item.userData2);
        out = putLiteral(out, ",\"md5\":");
        out = putJSONString(out, item.md5);
        out = putLiteral(out, ",\"fileName\":");
        out = putJSONString(out, item.fileName);
        *out++ = '}';
        end(out);
      }
      mOut += ']';
    }
    mOut += '}';
  }

 private:
  std::string& mOut;
  std::vector<char> mStage;
};

// The first element of an array member of node, or null.
RefPtr<IMarkupNode> firstElement(IMarkupNode* node, const char* member) {
  PassRefPtr<IMarkupAttribute> array = node->getAttributeByName(member);
  if (!array) return nullptr;
  return RefPtr<IMarkupNode>(array->getValueAsObject(0));
}

}  // namespace

Manifest::Manifest() = default;

Manifest::~Manifest() {
  if (mRoot != nullptr) freeDirectoryTree(mRoot);
}

void Manifest::init() {
  ThreadLock::Guard guard(mLock);
  makeRoot();
}

void Manifest::makeRoot() {
  mRoot = new ManifestDirectory;
  mRoot->name = ".";
  mRoot->key = ".";
  mDirectories["."] = mRoot;
}

void Manifest::traverseItems(const std::string& path, TraverseItemsCallback callback,
                             void* context) {
  ThreadLock::Guard guard(mLock);
  const ManifestDirectory* top = getDirectory(path);
  if (top == nullptr || callback == nullptr) return;
  // Pre-order without recursion. prefix is the path of the current
  // directory's parent as buildPath writes it ("./img/" for img/a.png);
  // prefixLengths holds it for every level above.
  const std::string topPath = buildPath(top);
  std::string prefix = topPath.substr(0, topPath.size() - top->name.size());
  std::vector<size_t> prefixLengths;
  const ManifestDirectory* directory = top;
  while (true) {
    traverseItems(directory, prefix + directory->name, callback, context);
    if (directory->firstChild != nullptr) {
      prefixLengths.push_back(prefix.size());
      if (!directory->name.empty()) prefix += directory->name + "/";
      directory = directory->firstChild;
      continue;
    }
    while (directory != top && directory->next == nullptr) {
      directory = directory->parent;
      prefix.resize(prefixLengths.back());
      prefixLengths.pop_back();
    }
    if (directory == top) break;
    directory = directory->next;
  }
}

void Manifest::clearItems() {
  ThreadLock::Guard guard(mLock);
  mDirectories.clear();
  freeDirectoryTree(mRoot);
  makeRoot();
}

bool Manifest::addItem(const std::string& path, const ItemData& item) {
  ThreadLock::Guard guard(mLock);
  return insertItem(createDirectory(path), item);
}

bool Manifest::addItems(const std::string& path, const std::vector<ItemData>& items) {
  ThreadLock::Guard guard(mLock);
  ManifestDirectory* directory = createDirectory(path);
  for (const ItemData& item : items) {
    if (!insertItem(directory, item)) return false;
  }
  return true;
}

bool Manifest::insertItem(ManifestDirectory* directory, const ItemData& item) {
  std::vector<ItemData>& items = directory->items;
  const size_t place = lowerBound(items, item.fileName);
  if (place < items.size() && items[place].fileName == item.fileName) return false;
  items.insert(items.begin() + place, item);
  return true;
}

bool Manifest::updateItemSize(const std::string& itemPath, uint32_t size) {
  ThreadLock::Guard guard(mLock);
  ItemData* item = getItemFromPath(itemPath);
  if (item == nullptr) return false;
  item->size = size;
  return true;
}

bool Manifest::updateItemUserData(const std::string& itemPath, uint32_t userData) {
  ThreadLock::Guard guard(mLock);
  ItemData* item = getItemFromPath(itemPath);
  if (item == nullptr) return false;
  item->userData1 = userData;
  return true;
}

bool Manifest::removeItem(const std::string& itemPath) {
  ThreadLock::Guard guard(mLock);
  std::string fileName;
  ManifestDirectory* directory = searchItem(itemPath, &fileName);
  return directory != nullptr && removeItem(directory, fileName);
}

bool Manifest::hasItem(const std::string& itemPath) {
  ThreadLock::Guard guard(mLock);
  std::string fileName;
  const ManifestDirectory* directory = searchItem(itemPath, &fileName);
  return directory != nullptr && hasItem(directory, fileName);
}

const IManifest::ItemData* Manifest::getItem(const std::string& itemPath) {
  ThreadLock::Guard guard(mLock);
  return getItemFromPath(itemPath);
}

bool Manifest::removeDirectory(const std::string& path) {
  ThreadLock::Guard guard(mLock);
  auto entry = mDirectories.find(cleanupPath(path));
  // Every walk and every creation starts from the root, so it stays.
  if (entry == mDirectories.end() || entry->second == mRoot) return false;
  ManifestDirectory* directory = entry->second;
  unlinkDirectory(directory);
  // Children go with their parent: left behind they would stay registered
  // with a dangling parent link, out of reach of every walk from the root.
  freeDirectoryTree(directory);
  return true;
}

bool Manifest::hasDirectory(const std::string& path) {
  ThreadLock::Guard guard(mLock);
  return getDirectory(path) != nullptr;
}

bool Manifest::setDirectoryAttributes(const std::string& path, uint32_t attributes) {
  ThreadLock::Guard guard(mLock);
  createDirectory(path)->attributes = attributes;
  return true;
}

uint32_t Manifest::getDirectoryAttributes(const std::string& path) {
  ThreadLock::Guard guard(mLock);
  const ManifestDirectory* directory = getDirectory(path);
  return directory != nullptr ? directory->attributes : 0;
}

AString Manifest::toJSON() {
  std::string text;
  toJSONText(text);
  return AString(text);
}

void Manifest::toJSONText(std::string& out) {
  out.clear();
  ThreadLock::Guard guard(mLock);
  printJSON(mRoot, out);
}

bool Manifest::fromJSON(const std::string& text) {
  clearItems();
  // The JSON layer takes any single value and measures text in 32 bits.
  if (text.size() >= UINT32_MAX || !startsWithObject(text)) return false;
  PassRefPtr<IMarkupObject> document = getFactory()->createJSONObjectFromString(text);
  if (!document) return false;
  PassRefPtr<IMarkupNode> root = document->getRoot();
  if (!root) return false;
  // The root object is read at the empty path: its attributes and items go
  // to the directory with the empty key, not to the root ".".
  return importFrom(root.get(), std::string());
}

std::string Manifest::cleanupPath(const std::string& path) {
  if (path == ".") return path;
  return Platform::cleanupPath(path, true);
}

Manifest::ManifestDirectory* Manifest::getDirectory(const std::string& path) const {
  auto entry = mDirectories.find(cleanupPath(path));
  return entry != mDirectories.end() ? entry->second : nullptr;
}

Manifest::ManifestDirectory* Manifest::createDirectory(const std::string& path) {
  const std::string key = cleanupPath(path);
  auto entry = mDirectories.find(key);
  if (entry != mDirectories.end()) return entry->second;
  // The name and the parent come from the key, which splits at "/" only and
  // has no empty parts: so a directory sits in the tree where its key says,
  // its path from buildPath is "./" and its key, and it is registered under
  // the same key again after the manifest is written and read back.
  const size_t slash = key.rfind('/');
  const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
  const std::string parentKey = slash == std::string::npos ? std::string() : key.substr(0, slash);
  ManifestDirectory* parent = getDirectory(parentKey);
  if (parent == nullptr) parent = createParentDirectory(parentKey);
  return newDirectory(parent, name, key);
}

Manifest::ManifestDirectory* Manifest::createParentDirectory(const std::string& parentPath) {
  ManifestDirectory* current = mRoot;
  std::string pathSoFar;
  for (const std::string& part : Platform::splitString(parentPath.c_str(), "/")) {
    if (!pathSoFar.empty()) pathSoFar += '/';
    pathSoFar += part;
    ManifestDirectory* found = getDirectory(pathSoFar);
    current = found != nullptr ? found : newDirectory(current, part, cleanupPath(pathSoFar));
  }
  return current;
}

Manifest::ManifestDirectory* Manifest::newDirectory(ManifestDirectory* parent,
                                                    const std::string& name,
                                                    const std::string& key) {
  auto* directory = new ManifestDirectory;
  directory->name = name;
  directory->key = key;
  linkDirectory(parent, directory);
  mDirectories[key] = directory;
  return directory;
}

void Manifest::linkDirectory(ManifestDirectory* parent, ManifestDirectory* child) {
  ManifestDirectory* last = getLastChildDirectory(parent);
  if (last != nullptr) {
    last->next = child;
    child->previous = last;
  } else {
    parent->firstChild = child;
  }
  parent->lastChild = child;
  child->parent = parent;
}

void Manifest::unlinkDirectory(ManifestDirectory* directory) {
  ManifestDirectory* parent = directory->parent;
  if (parent != nullptr) {
    if (parent->firstChild == directory) parent->firstChild = directory->next;
    if (parent->lastChild == directory) parent->lastChild = directory->previous;
  }
  if (directory->previous != nullptr) directory->previous->next = directory->next;
  if (directory->next != nullptr) directory->next->previous = directory->previous;
  directory->parent = directory->previous = directory->next = nullptr;
}

Manifest::ManifestDirectory* Manifest::getLastChildDirectory(ManifestDirectory* directory) {
  return directory->lastChild;
}

std::string Manifest::buildPath(const ManifestDirectory* directory) {
  // Collected upwards and joined once, so a deep directory costs its depth.
  std::vector<const std::string*> names;
  for (const ManifestDirectory* d = directory->parent; d != nullptr; d = d->parent) {
    if (!d->name.empty()) names.push_back(&d->name);
  }
  std::string path;
  for (auto name = names.rbegin(); name != names.rend(); ++name) {
    path += **name;
    path += '/';
  }
  return path + directory->name;
}

void Manifest::freeDirectoryTree(ManifestDirectory* top) {
  std::vector<ManifestDirectory*> pending{top};
  while (!pending.empty()) {
    ManifestDirectory* directory = pending.back();
    pending.pop_back();
    for (ManifestDirectory* child = directory->firstChild; child != nullptr; child = child->next) {
      pending.push_back(child);
    }
    auto entry = mDirectories.find(directory->key);
    if (entry != mDirectories.end() && entry->second == directory) mDirectories.erase(entry);
    clearItems(directory);
    delete directory;
  }
}

IManifest::ItemData* Manifest::getItemFromDirectory(ManifestDirectory* directory,
                                                    const std::string& fileName) {
  std::vector<ItemData>& items = directory->items;
  const size_t place = lowerBound(items, fileName);
  return place < items.size() && items[place].fileName == fileName ? &items[place] : nullptr;
}

IManifest::ItemData* Manifest::getItemFromPath(const std::string& itemPath) const {
  std::string fileName;
  ManifestDirectory* directory = searchItem(itemPath, &fileName);
  return directory != nullptr ? getItemFromDirectory(directory, fileName) : nullptr;
}

Manifest::ManifestDirectory* Manifest::searchItem(const std::string& itemPath,
                                                  std::string* fileName) const {
  const size_t separator = itemPath.find_last_of("\\/");
  if (separator == std::string::npos) {
    *fileName = itemPath;
    return getDirectory(std::string());
  }
  *fileName = itemPath.substr(separator + 1);
  return getDirectory(itemPath.substr(0, separator));
}

void Manifest::traverseItems(const ManifestDirectory* directory, const std::string& directoryPath,
                             TraverseItemsCallback callback, void* context) {
  for (const ItemData& item : directory->items) callback(this, directoryPath, item, context);
}

bool Manifest::hasItem(const ManifestDirectory* directory, const std::string& fileName) {
  const size_t place = lowerBound(directory->items, fileName);
  return place < directory->items.size() && directory->items[place].fileName == fileName;
}

bool Manifest::removeItem(ManifestDirectory* directory, const std::string& fileName) {
  std::vector<ItemData>& items = directory->items;
  const size_t place = lowerBound(items, fileName);
  if (place == items.size() || items[place].fileName != fileName) return false;
  items.erase(items.begin() + place);
  return true;
}

void Manifest::clearItems(ManifestDirectory* directory) {
  directory->items.clear();
}

void Manifest::printJSON(const ManifestDirectory* top, std::string& out) {
  // Depth first without recursion: a directory's object opens with its name
  // and attributes, holds its children in sibling order, then its items.
  JSONWriter writer(out);
  const ManifestDirectory* directory = top;
  writer.directoryHead(directory);
  while (true) {
    if (directory->firstChild != nullptr) {
      out += ",\"children\":[";
      directory = directory->firstChild;
      writer.directoryHead(directory);
      continue;
    }
    writer.directoryTail(directory);
    while (directory != top && directory->next == nullptr) {
      directory = directory->parent;
      out += ']';
      writer.directoryTail(directory);
    }
    if (directory == top) break;
    out += ',';
    directory = directory->next;
    writer.directoryHead(directory);
  }
}

bool Manifest::importFrom(IMarkupNode* node, const std::string& path) {
  // Depth first without recursion: each entry is the next element of a
  // "children" array and the path of the object that holds the array. A
  // child and everything below it are read before its next sibling.
  struct Pending {
    RefPtr<IMarkupNode> element;
    std::string parentPath;
  };
  if (!importDirectory(node, path)) return false;
  std::vector<Pending> pending;
  if (RefPtr<IMarkupNode> first = firstElement(node, "children")) pending.push_back({first, path});
  while (!pending.empty()) {
    Pending& last = pending.back();
    RefPtr<IMarkupNode> object = last.element;
    std::string parentPath = last.parentPath;
    last.element = object->getNext();
    if (!last.element) pending.pop_back();

    const std::string name = object->getAttributeAsString("name").toString();
    if (!isStoredDirectoryName(name)) return false;
    const std::string childPath = Platform::buildFilePath(parentPath, name);
    if (!importDirectory(object.get(), childPath)) return false;
    if (RefPtr<IMarkupNode> first = firstElement(object.get(), "children")) {
      pending.push_back({first, childPath});
    }
  }
  return true;
}

bool Manifest::importDirectory(IMarkupNode* node, const std::string& path) {
  if (PassRefPtr<IMarkupAttribute> attributes = node->getAttributeByName("attributes")) {
    uint32_t value = 0;
    if (!readNumber(attributes->getValueAsNumber(kMarkupSelf), &value)) return false;
    setDirectoryAttributes(path, value);
  }
  PassRefPtr<IMarkupAttribute> items = node->getAttributeByName("items");
  if (!items) return true;
  uint32_t count = 0;
  for (RefPtr<IMarkupNode> object = items->getValueAsObject(0); object;
       object = object->getNext()) {
    ++count;
    ItemData item;
    item.fileName = object->getAttributeAsString("fileName").toString();
    item.md5 = object->getAttributeAsString("md5").toString();
    if (!isStoredItemName(item.fileName) ||
        !readNumber(object->getAttributeAsNumber("size"), &item.size) ||
        !readNumber(object->getAttributeAsNumber("userData1"), &item.userData1) ||
        !readNumber(object->getAttributeAsNumber("userData2"), &item.userData2) ||
        !addItem(path, item)) {
      return false;
    }
  }
  // An element that is not an object has no fileName; the walk above skips
  // all but the first of those, so they are counted here.
  return count == items->getNumber();
}

}  // namespace ORNEL
