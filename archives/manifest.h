// The manifest: the in-memory record of an encrypted resource tree.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archives/manifest_interface.h"
#include "framework/object_template.h"
#include "framework/thread_lock.h"

namespace ORNEL {

class IMarkupNode;

// A tree of named directories, each with an attributes word and a list of
// items sorted by fileName, plus a map from each directory's key (its cleaned
// path) to the directory. Made by the factory and shared by reference; the
// tree owns its directories, the map only points at them.
//
// Safe to share between threads: every operation but fromJSON holds mLock
// for its whole run. fromJSON clears and then fills the manifest through the
// public operations, each under its own hold of the lock, so other threads
// may see it half loaded. The traverseItems callback runs with the lock held
// and must not call the same manifest.
//
// Walks over the tree (traversal, export, import, freeing) iterate instead of
// recursing, so neither a deep tree nor thousands of siblings need stack.
class Manifest : public TObject<IManifest> {
 public:
  struct ManifestDirectory {
    uint32_t attributes = 0;
    std::string name;  // the last part of its key; "." for the root
    ManifestDirectory* parent = nullptr;
    ManifestDirectory* previous = nullptr;
    ManifestDirectory* next = nullptr;
    ManifestDirectory* firstChild = nullptr;
    std::vector<ItemData> items;  // ascending fileName, unsigned byte order
    // Appending a child goes here directly instead of walking the siblings.
    ManifestDirectory* lastChild = nullptr;
    // The key it was registered under: removal drops only its own entry.
    std::string key;
  };

  // Without a root: init must run before anything else.
  Manifest();
  Manifest(const Manifest&) = delete;
  Manifest& operator=(const Manifest&) = delete;
  ~Manifest() override;

  void traverseItems(const std::string& path, TraverseItemsCallback callback,
                     void* context) override;
  void clearItems() override;
  bool addItem(const std::string& path, const ItemData& item) override;
  bool updateItemSize(const std::string& itemPath, uint32_t size) override;
  bool updateItemUserData(const std::string& itemPath, uint32_t userData) override;
  bool removeItem(const std::string& itemPath) override;
  bool hasItem(const std::string& itemPath) override;
  const ItemData* getItem(const std::string& itemPath) override;
  bool removeDirectory(const std::string& path) override;
  bool hasDirectory(const std::string& path) override;
  bool setDirectoryAttributes(const std::string& path, uint32_t attributes) override;
  uint32_t getDirectoryAttributes(const std::string& path) override;
  AString toJSON() override;
  // The text must be one JSON object. Names are checked as for a manifest
  // read from disk: item fileNames are 32 lower-case hex digits or
  // "__COPY__", and no directory name below the root can become "." or ".."
  // or holds "/". Anything else, and numbers that cannot be represented,
  // make the reading fail.
  bool fromJSON(const std::string& text) override;
  bool addItems(const std::string& path, const std::vector<ItemData>& items) override;
  void toJSONText(std::string& out) override;

  // Makes the root "." and registers it. Runs once after construction, before
  // the manifest is shared.
  void init() EXCLUDES(mLock);

 private:
  // init's body, run again at the end of clearItems.
  void makeRoot() REQUIRES(mLock);

  // The static helpers work on directories reached under mLock.
  static std::string cleanupPath(const std::string& path);
  ManifestDirectory* getDirectory(const std::string& path) const REQUIRES(mLock);
  ManifestDirectory* createDirectory(const std::string& path) REQUIRES(mLock);
  ManifestDirectory* createParentDirectory(const std::string& parentPath) REQUIRES(mLock);
  ManifestDirectory* newDirectory(ManifestDirectory* parent, const std::string& name,
                                  const std::string& key) REQUIRES(mLock);
  static void linkDirectory(ManifestDirectory* parent, ManifestDirectory* child);
  static void unlinkDirectory(ManifestDirectory* directory);
  static ManifestDirectory* getLastChildDirectory(ManifestDirectory* directory);
  static std::string buildPath(const ManifestDirectory* directory);
  // Frees the directory, everything below it and their map entries.
  void freeDirectoryTree(ManifestDirectory* top) REQUIRES(mLock);

  // Inserts item at its sorted place; false when the directory has an item
  // of that fileName already.
  static bool insertItem(ManifestDirectory* directory, const ItemData& item);
  static ItemData* getItemFromDirectory(ManifestDirectory* directory, const std::string& fileName);
  ItemData* getItemFromPath(const std::string& itemPath) const REQUIRES(mLock);
  ManifestDirectory* searchItem(const std::string& itemPath, std::string* fileName) const
      REQUIRES(mLock);
  void traverseItems(const ManifestDirectory* directory, const std::string& directoryPath,
                     TraverseItemsCallback callback, void* context) REQUIRES(mLock);
  static bool hasItem(const ManifestDirectory* directory, const std::string& fileName);
  static bool removeItem(ManifestDirectory* directory, const std::string& fileName);
  static void clearItems(ManifestDirectory* directory);

  // Appends the JSON text of top and everything below it to out, byte for
  // byte as cJSON prints the same members unformatted.
  static void printJSON(const ManifestDirectory* top, std::string& out);
  // Reads the directory object node, and every object below it, at path.
  // Runs without mLock: it calls the public operations.
  bool importFrom(IMarkupNode* node, const std::string& path) EXCLUDES(mLock);
  // The object's own "attributes" and "items"; its children are left to
  // importFrom.
  bool importDirectory(IMarkupNode* node, const std::string& path) EXCLUDES(mLock);

  ThreadLock mLock;
  std::map<std::string, ManifestDirectory*> mDirectories GUARDED_BY(mLock);
  ManifestDirectory* mRoot GUARDED_BY(mLock) PT_GUARDED_BY(mLock) = nullptr;
};

}  // namespace ORNEL
