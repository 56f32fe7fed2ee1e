// The external data block of a packed stream (the packer's contract): reading
// it back decrypted, stripping it, and repacking a resource with new external
// data, from a packed stream or from the archive by name.
//
// Blocks are copied as they are stored, still encrypted; only the new external
// data block is encrypted. Each block is taken from its own place in the
// stream, found by the block walk, so no reader relies on the external data
// block coming last. A walk that stops short of the end of its stream fails:
// the blocks after the stop would otherwise be lost without a word. None of
// this takes the archive lock; repacking by name goes through the root
// archive's unlocked cache, so callers serialise it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/packed_stream_buffer.h"
#include "archives/sort_items.h"
#include "archives/stored_items.h"
#include "framework/entry_points.h"
#include "framework/platform/files.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr const char* kRemoveWhat = "Remove resource external data";
constexpr const char* kRepackWhat = "Pack resource with external data";

// The size of a repacked stream: the copied blocks and the new external
// data block. False, with an "Error" line, when the whole stream could not
// be held in 32 bits.
bool getRepackSize(uint64_t copied, uint32_t externalSize, uint64_t& size) {
  const uint32_t externalBlock = getArrangeBlockSize(externalSize);
  size = copied + externalBlock;
  if (externalSize == kStreamError || externalBlock == 0 || size > UINT32_MAX) {
    logger()->outputString(
        Error, "Pack resource with external data failed due to size is too large({0} + {1})",
        copied, externalSize);
    return false;
  }
  return true;
}

// A stored block file of a resource with the header index its data block
// must carry (none for a fake block: fake indexes are random).
struct ListedBlock {
  IManifest::ItemData item;
  std::optional<uint32_t> dataIndex;
};

// True when a file the root archive gave no reader for is there: the file
// reader has told why it does not open.
bool toldWhyNotOpen(const RefPtr<IStreamReader>& reader, const std::string& path) {
  return !reader && Platform::isFile(path.c_str());
}

// A block file of a stored resource (in directory, the resource's directory
// below the root), through the root archive's cache, when it has the stored
// size its item gives; null, with an "Error" line, otherwise.
RefPtr<IStreamReader> loadBlockFile(IFileCacheArchive* root, const std::string& name,
                                    const std::string& directory, const IManifest::ItemData& item) {
  if (!isStoredItem(item, kRepackWhat)) return nullptr;
  RefPtr<IStreamReader> reader = root->loadResource(Platform::buildFilePath(name, item.fileName));
  if (toldWhyNotOpen(reader, Platform::buildFilePath(directory, item.fileName))) return nullptr;
  const uint32_t size = reader ? reader->getSize() : 0;
  if (size == 0 || size == kStreamError) {
    logger()->outputString(
        Error, "Pack resource with external data failed due to '{0}' does not open or is empty",
        item.fileName);
    return nullptr;
  }
  if (size != item.userData1) {
    logger()->outputString(
        Error,
        "Pack resource with external data failed due to block file size is not match(file: "
        "{0}, size: {1}, expect: {2})",
        item.fileName, size, item.userData1);
    return nullptr;
  }
  return reader;
}

// The data and fake blocks of a resource stored as one file, in their stored
// order, in a buffer with room left for an external data block of
// externalSize bytes; count receives their number. Null when the file does
// not read as the resource (an "Error" line says why) or no buffer can be
// had.
std::unique_ptr<PackedStreamBuffer> copySingleFile(IFileCacheArchive* root, const BlockCodec& codec,
                                                   const std::string& name, const std::string& path,
                                                   uint32_t externalSize, uint32_t& count) {
  RefPtr<IStreamReader> stored = root->loadResource(name);
  if (toldWhyNotOpen(stored, path)) return nullptr;
  const uint32_t storedSize = stored ? stored->getSize() : 0;
  if (storedSize == 0 || storedSize == kStreamError) {
    logger()->outputString(
        Error, "Pack resource with external data failed due to '{0}' does not open or is empty",
        name);
    return nullptr;
  }
  const std::vector<BlockHeaderInfo> headers = codec.walkWholeStream(stored.get(), kRepackWhat);
  if (headers.empty()) return nullptr;
  if (!holdsContent(getDataContentSize(headers), kRepackWhat)) return nullptr;
  const std::vector<PlacedBlock> resource =
      selectBlocks(stored->getOffset(), headers, isResourceBlock);
  uint64_t size = 0;
  if (!getRepackSize(getPlacedSize(resource), externalSize, size)) return nullptr;
  auto output = std::make_unique<PackedStreamBuffer>(size);
  if (output->bytes() == nullptr || !output->copyBlocks(stored.get(), resource, kRepackWhat)) {
    return nullptr;
  }
  count = static_cast<uint32_t>(resource.size());
  return output;
}

// The listed block files of a resource, in the list's order, in a buffer
// with room left for an external data block of externalSize bytes; count
// receives their number. Every block file is measured before anything is
// allocated, so the buffer is sized by bytes that exist, never by what an
// item claims. One file is open at a time: each is measured and let go, then
// loaded again to be copied (from the root archive's cache, which the first
// load filled), so a resource of thousands of blocks never holds thousands
// of files open. Null when a file is not the block its item lists (an
// "Error" line says why) or no buffer can be had.
std::unique_ptr<PackedStreamBuffer> copyBlockFiles(IFileCacheArchive* root, const BlockCodec& codec,
                                                   const std::string& name,
                                                   const std::string& directory,
                                                   const std::vector<ListedBlock>& listed,
                                                   uint32_t externalSize, uint32_t& count) {
  uint64_t sum = 0;
  for (const ListedBlock& block : listed) {
    if (!loadBlockFile(root, name, directory, block.item)) return nullptr;
    sum += block.item.userData1;
  }
  uint64_t size = 0;
  if (!getRepackSize(sum, externalSize, size)) return nullptr;
  auto output = std::make_unique<PackedStreamBuffer>(size);
  if (output->bytes() == nullptr) return nullptr;
  for (const ListedBlock& block : listed) {
    const IManifest::ItemData& item = block.item;
    RefPtr<IStreamReader> reader = loadBlockFile(root, name, directory, item);
    const uint64_t at = output->used();
    BlockHeaderInfo header{};
    if (!reader || !output->copyFrom(reader.get(), 0, item.userData1, kRepackWhat)) return nullptr;
    // Each file must hold exactly one data or fake block, the one its item
    // lists; nothing else is ever copied out.
    if (!readWholeBlockHeader(codec.headerCrypto(), output->bytes() + at, item.userData1, header) ||
        !blockMatchesItem(header, item) ||
        (!isFakeItem(header) && header.index != block.dataIndex)) {
      logger()->outputString(
          Error,
          "Pack resource with external data failed due to '{0}' is not a block of the resource",
          item.fileName);
      return nullptr;
    }
  }
  count = static_cast<uint32_t>(listed.size());
  return output;
}

}  // namespace

bool EncryptedFileArchive::appendExternalData(uint32_t index, IStreamReader* externalData,
                                              BlockTarget& target) {
  ReaderContent content(externalData);
  return mCodec.writeBlock(index, externalData->getSize(), ExternalData, content, std::string(),
                           target) == BlockOutcome::Written;
}

PassRefPtr<IStreamReader> EncryptedFileArchive::loadResourceExternalDataFromStream(
    IStreamReader* packed) {
  return mCodec.decryptExternalDataFromStream(packed);
}

PassRefPtr<IStreamReader> EncryptedFileArchive::removeResourceExternalData(IStreamReader* packed) {
  if (packed == nullptr) return nullptr;
  const std::vector<BlockHeaderInfo> headers = mCodec.walkWholeStream(packed, kRemoveWhat);
  if (headers.empty()) return nullptr;
  if (!holdsContent(getDataContentSize(headers), kRemoveWhat)) return nullptr;
  const std::vector<PlacedBlock> resource =
      selectBlocks(packed->getOffset(), headers, isResourceBlock);
  // No reader takes a stream that is one block (a block must be smaller than
  // its stream), so one data block alone is refused rather than handed out.
  if (resource.size() == 1) {
    logger()->outputString(Error, "{0} failed due to the stream would be left a single block",
                           kRemoveWhat);
    return nullptr;
  }
  // The blocks lie inside the stream, so their sizes add up to 32 bits.
  PackedStreamBuffer output(getPlacedSize(resource));
  if (output.bytes() == nullptr || !output.copyBlocks(packed, resource, kRemoveWhat)) {
    return nullptr;
  }
  // The reader is left at the end of the stream, as a walk through it leaves it.
  packed->seek(static_cast<long>(packed->getSize()), Begin);
  return output.finish();
}

PassRefPtr<IStreamReader> EncryptedFileArchive::repackResourceWithExternalData(
    IStreamReader* packed, IStreamReader* externalData, const PackResourceOptions& options,
    void* context) {
  if (packed == nullptr || externalData == nullptr) return nullptr;
  const std::vector<BlockHeaderInfo> headers = mCodec.walkWholeStream(packed, kRepackWhat);
  if (headers.empty()) return nullptr;
  if (!holdsContent(getDataContentSize(headers), kRepackWhat)) return nullptr;
  std::vector<PlacedBlock> placed = placeBlocks(packed->getOffset(), headers);
  // Every block gets a key, external data blocks included, so the keys drawn
  // do not depend on what the stream holds.
  sortItems(placed, options.sortKeyCallback, context);
  const std::vector<PlacedBlock> resource = selectBlocks(placed, isResourceBlock);

  uint64_t size = 0;
  if (!getRepackSize(getPlacedSize(resource), externalData->getSize(), size)) return nullptr;
  PackedStreamBuffer output(size);
  if (output.bytes() == nullptr || !output.copyBlocks(packed, resource, kRepackWhat) ||
      !appendExternalData(static_cast<uint32_t>(resource.size()), externalData, output)) {
    return nullptr;
  }
  return output.finish();
}

PassRefPtr<IStreamReader> EncryptedFileArchive::repackResourceWithExternalData(
    const std::string& name, IStreamReader* externalData, const PackResourceOptions& options,
    void* context) {
  if (externalData == nullptr) return nullptr;
  if (!mRootArchive) {
    logger()->outputString(Error, "Get block files failed, due to root archive is empty");
    return nullptr;
  }
  if (!isNameInsideRoot(name)) return nullptr;
  std::vector<IManifest::ItemData> items = getResourceItems(mManifest.get(), name);
  const uint32_t attributes = mManifest->getDirectoryAttributes(name);
  if (items.empty() || attributes == 0) {
    logger()->outputString(Error, "Get block files failed, due to '{0}' is not encrypted resource",
                           name);
    return nullptr;
  }
  // Only names the packer writes are opened: anything else could name a file
  // outside the resource's directory.
  for (const IManifest::ItemData& item : items) {
    if (!isBlockFileName(item.fileName)) {
      logger()->outputString(
          Error, "Pack resource with external data failed due to item '{0}' is not a block file",
          item.fileName);
      return nullptr;
    }
  }
  // As loading by name asks, in both forms: the items list content, and so
  // do the blocks a single file holds.
  if (!holdsContent(getDataContentSize(items), kRepackWhat, "'" + name + "'")) return nullptr;
  // Data blocks carry the indexes 0, 1, ... in manifest order, as packing
  // gave them; each file's expected index travels with it through the sort.
  std::vector<ListedBlock> listed;
  listed.reserve(items.size());
  uint32_t dataIndex = 0;
  for (const IManifest::ItemData& item : items) {
    listed.push_back(
        {item, isFakeItemData(item) ? std::nullopt : std::optional<uint32_t>(dataIndex++)});
  }
  sortItems(listed, options.sortKeyCallback, context);

  const uint32_t externalSize = externalData->getSize();
  uint32_t count = 0;
  const bool singleFile = (attributes & static_cast<uint32_t>(StorageMode::SingleFile)) != 0;
  std::unique_ptr<PackedStreamBuffer> output =
      singleFile ? copySingleFile(mRootArchive.get(), mCodec, name, buildFilePath(name),
                                  externalSize, count)
                 : copyBlockFiles(mRootArchive.get(), mCodec, name, buildFilePath(name), listed,
                                  externalSize, count);
  if (!output || !appendExternalData(count, externalData, *output)) return nullptr;
  return output->finish();
}

}  // namespace ORNEL
