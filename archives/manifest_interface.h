// The in-memory record of an encrypted resource tree: named directories, each
// with an attributes word and a sorted list of items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/astring.h"
#include "framework/object_interface.h"

namespace ORNEL {

class IManifest : public IObject {
 public:
  // One stored block file of a resource, or the marker item of a plain copy.
  // The manifest treats every field as opaque.
  struct ItemData {
    std::string fileName;  // unique within its directory; the sort key
    std::string md5;
    uint32_t size;
    uint32_t userData1;
    uint32_t userData2;
  };

  // Runs with the manifest's lock held: it must not call the same manifest.
  // directoryPath is "./" followed by the cleaned path of the item's own
  // directory ("." for the root), so a caller that wants one directory's items
  // only keeps those whose directoryPath matches that directory's.
  using TraverseItemsCallback = void (*)(IManifest* manifest, const std::string& directoryPath,
                                         const ItemData& item, void* context);

  virtual void traverseItems(const std::string& path, TraverseItemsCallback callback,
                             void* context) = 0;
  virtual void clearItems() = 0;
  virtual bool addItem(const std::string& path, const ItemData& item) = 0;
  virtual bool updateItemSize(const std::string& itemPath, uint32_t size) = 0;
  virtual bool updateItemUserData(const std::string& itemPath, uint32_t userData) = 0;
  virtual bool removeItem(const std::string& itemPath) = 0;
  virtual bool hasItem(const std::string& itemPath) = 0;
  // Points into the directory's items; valid until that directory changes.
  virtual const ItemData* getItem(const std::string& itemPath) = 0;
  virtual bool removeDirectory(const std::string& path) = 0;
  virtual bool hasDirectory(const std::string& path) = 0;
  virtual bool setDirectoryAttributes(const std::string& path, uint32_t attributes) = 0;
  virtual uint32_t getDirectoryAttributes(const std::string& path) = 0;
  virtual AString toJSON() = 0;
  virtual bool fromJSON(const std::string& text) = 0;
  // Added after the operations above, so that their order stays as it was:
  // addItem for each item in turn, under one hold of the lock; false at the
  // first item refused, the ones before it added.
  virtual bool addItems(const std::string& path, const std::vector<ItemData>& items) = 0;
  // toJSON's text, put in out (whose capacity is kept, so a caller that
  // writes the text again and again reuses one buffer).
  virtual void toJSONText(std::string& out) = 0;
};

}  // namespace ORNEL
