// The encrypted archive's reading side: a stored resource by name (plain copy,
// block files or single file), a packed stream from anywhere (through the
// codec), and the traversal that lists one entry per stored resource.
//
// Names, sizes and block files come from a manifest anyone with the packer's
// key can forge, so nothing here trusts them: names stay inside the root, only
// files named like block files are opened, every block must be the one its
// item describes and lie whole inside the bytes actually read, and buffers are
// sized from those bytes (stored_items checks each block file). None of this
// takes the archive lock.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/stored_items.h"
#include "archives/wiped_bytes.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/directories.h"
#include "framework/platform/files.h"
#include "framework/platform/paths.h"

namespace ORNEL {

PassRefPtr<IStreamReader> EncryptedFileArchive::loadResource(const std::string& name) {
  // A memory-only archive has no root to keep names in: its names are paths
  // as the caller gives them.
  if (!getRoot().empty() && !isNameInsideRoot(name)) return nullptr;
  const std::string path = buildFilePath(name);
  const std::vector<IManifest::ItemData> items = getResourceItems(mManifest.get(), name);

  // A plain copy (told by its item, wherever it sorts among others a
  // manifest written elsewhere may hold), or a name the manifest does not
  // know: a plain file below the root. A missing file or a directory of that
  // name is no resource.
  const bool plainCopy =
      std::any_of(items.begin(), items.end(),
                  [](const IManifest::ItemData& item) { return item.fileName == kCopyItemName; });
  if (items.empty() || plainCopy) {
    if (!Platform::isFile(path.c_str()) || Platform::isDirectory(path.c_str())) {
      // A plain copy the manifest lists is meant to be there.
      if (plainCopy) {
        logger()->outputString(
            Error, "Load resource '{0}' failed due to its plain copy is not a file", name);
      }
      return nullptr;
    }
    RefPtr<IStreamReader> file = getFactory()->createStreamReaderFromFile(path);
    // A file the manifest does not list may be left from a store that
    // failed; the blocks of a packed stream never pass for plain content.
    if (file && items.empty() && walksAsBlocks(mCodec.headerCrypto(), file.get())) {
      logger()->outputString(Error,
                             "Load resource '{0}' failed due to it is an encrypted resource the "
                             "manifest does not list",
                             name);
      return nullptr;
    }
    return PassRefPtr<IStreamReader>(file);
  }

  // In both forms the items must list content, as repacking by name asks;
  // a single file's own blocks are asked again when it is read.
  if (!holdsContent(getDataContentSize(items), "Load resource '" + name + "'", "it")) {
    return nullptr;
  }
  const uint32_t attributes = mManifest->getDirectoryAttributes(name);
  if (attributes & static_cast<uint32_t>(StorageMode::SingleFile)) {
    RefPtr<IStreamReader> reader = getFactory()->createStreamReaderFromFile(path);
    if (!reader) {
      // The file reader told why a file that is there does not open.
      if (!Platform::isFile(path.c_str())) {
        logger()->outputString(Error, "Load resource '{0}' failed due to its file does not open",
                               name);
      }
      return nullptr;
    }
    return static_cast<IEncryptedFileArchive*>(this)->loadResourceFromStream(reader.get());
  }

  // Block files: the content goes into one buffer of the stored sizes added
  // up, which bounds it, since every block is larger than its content (each
  // is checked to be, and to be fake exactly when its item says so): the
  // writer never needs more room than the buffer it is lent.
  uint64_t total = 0;
  if (!measureBlockFiles(name, path, items, total) || total == 0) return nullptr;
  // The plain content is wiped on every way out, and by the reader that
  // takes it over when that goes.
  WipedArray buffer = makeWipedArray(total);
  if (!buffer) {
    logger()->outputString(Error, "Load resource '{0}' failed due to cannot allocate {1} bytes",
                           name, total);
    return nullptr;
  }
  RefPtr<IStreamWriter> writer =
      getFactory()->createStreamWriterFromMemory(buffer.get(), static_cast<uint32_t>(total), false);
  if (!writer) return nullptr;
  const uint32_t count = decryptResource(mCodec, name, path, writer.get(), items);
  writer = nullptr;
  if (count == kBlockFailed) return nullptr;
  return readerOverWipedArray(buffer, count);
}

PassRefPtr<IStreamReader> EncryptedFileArchive::loadResourceFromStream(IStreamReader* packed) {
  return mCodec.decryptResourceFromStream(packed);
}

void EncryptedFileArchive::traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                                         void* context) {
  if (callback == nullptr) return;
  // One entry per directory that holds items, in byte order of its path.
  std::map<std::string, TFileFinderData<char>> entries;
  mManifest->traverseItems(
      path,
      [](IManifest*, const std::string& directoryPath, const IManifest::ItemData& item,
         void* found) {
        (*static_cast<std::map<std::string, TFileFinderData<char>>*>(found))[directoryPath].size +=
            item.size;
      },
      &entries);

  // The manifest's lock is no longer held: the callback may call the archive.
  for (auto& [directoryPath, entry] : entries) {
    const size_t slash = directoryPath.find_last_of("/\\");
    entry.name = slash == std::string::npos ? directoryPath : directoryPath.substr(slash + 1);
    entry.relativePath = directoryPath;
    entry.fullPath =
        Platform::cleanupPath(Platform::buildFilePath(getRoot(), directoryPath), false);
    callback(static_cast<IArchive*>(this), entry, context);
  }
}

}  // namespace ORNEL
