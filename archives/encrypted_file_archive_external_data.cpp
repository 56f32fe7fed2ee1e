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

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/encrypted_file_archive_sort_items.h"
#include "archives/encrypted_file_archive_stored_blocks.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

using BlockHeaderInfo = EncryptedFileArchive::BlockHeaderInfo;

bool isResourceBlock(const BlockHeaderInfo& header) {
  return (header.flags & EncryptedFileArchive::Resource) != 0;
}

bool isExternalDataBlock(const BlockHeaderInfo& header) {
  return (header.flags & EncryptedFileArchive::ExternalData) != 0;
}

// A resource has at least one data block: a stream of fake and external data
// blocks alone carries no resource, and nothing could read one made from it.
// Logs why, after what, when there is none.
bool holdsDataBlock(const std::vector<BlockHeaderInfo>& headers, const char* what) {
  for (const BlockHeaderInfo& header : headers) {
    if (isResourceBlock(header) && !EncryptedFileArchive::isFakeItem(header)) return true;
  }
  logger()->outputString(Error, "{0} failed due to the stream holds no data block", what);
  return false;
}

constexpr const char* kRemoveWhat = "Remove resource external data";
constexpr const char* kRepackWhat = "Pack resource with external data";

// The memory writer a new packed stream is built in. It does not own its
// block: finish() hands the block to an owning reader, and a build that fails
// frees it here.
class PackedOutput {
 public:
  explicit PackedOutput(uint32_t capacity)
      : mWriter(getFactory()->createStreamWriterFromMemory(capacity, false)) {}
  PackedOutput(const PackedOutput&) = delete;
  PackedOutput& operator=(const PackedOutput&) = delete;
  ~PackedOutput() {
    // getBuffer() marks the block as handed out, so the writer does not free
    // it a second time.
    if (mWriter) delete[] mWriter->getBuffer();
  }

  IStreamWriter* writer() const { return mWriter.get(); }

  // Appends size bytes of source, read from position straight into the
  // output's block. False unless all of them arrived.
  bool copyBlock(IStreamReader* source, uint64_t position, uint32_t size) {
    if (source->seek(static_cast<long>(position), Begin) != position) return false;
    const uint32_t at = mWriter->getOffset();
    const uint64_t end = uint64_t{at} + size;
    if (end > UINT32_MAX || mWriter->seek(static_cast<long>(size), Current) != end) return false;
    const uint32_t got = source->readBuffer(mWriter->getBuffer() + at, size);
    return got == size;
  }

  // The bytes written so far, as an owning reader.
  PassRefPtr<IStreamReader> finish() {
    const uint32_t length = mWriter->getOffset();
    PassRefPtr<IStreamReader> reader =
        getFactory()->createStreamReaderFromMemory(mWriter->getBuffer(), length, true);
    if (reader) mWriter = nullptr;
    return reader;
  }

 private:
  RefPtr<IStreamWriter> mWriter;
};

// The first capacity of a repacked stream: the copied blocks plus 1.2 times
// the external data, as the packer has always sized it. False, with an
// "Error" line, when the whole stream could not be held in 32 bits.
bool getRepackCapacity(uint64_t copied, uint32_t externalSize, uint32_t& capacity) {
  const uint32_t externalBlock = EncryptedFileArchive::getArrangeBlockSize(externalSize);
  if (externalSize == kStreamError || externalBlock == 0 || copied + externalBlock > UINT32_MAX) {
    logger()->outputString(
        Error, "Pack resource with external data failed due to size is too large({0} + {1})",
        copied, externalSize);
    return false;
  }
  const auto extra = static_cast<uint64_t>(static_cast<float>(externalSize) * 1.2f);
  capacity = static_cast<uint32_t>(std::min<uint64_t>(copied + extra, UINT32_MAX));
  return true;
}

// What a fake block's file expects as its index: none, fake indexes are
// random.
constexpr uint32_t kFakeIndex = 0xFFFFFFFF;
// A stored block file of a resource with the header index its data block
// must carry (kFakeIndex for a fake block).
struct ListedBlock {
  IManifest::ItemData item;
  uint32_t dataIndex;
};

// Carries each header's place in the stream through a sort.
struct PlacedHeader {
  BlockHeaderInfo header;
  uint64_t position;
};

}  // namespace

PassRefPtr<IStreamReader> EncryptedFileArchive::loadResourceExternalDataFromStream(
    IStreamReader* packed) {
  if (packed == nullptr) return nullptr;
  const std::vector<BlockHeaderInfo> headers = decryptBlockHeaders(packed);
  if (headers.empty() || !walkCoversStream(packed, headers)) {
    logger()->outputString(
        Error,
        "Load resource external data from stream failed due to decrypt block headers failed");
    return nullptr;
  }
  const uint32_t start = packed->getOffset();
  const std::vector<uint64_t> walked = getBlockPositions(start, headers);
  std::vector<BlockHeaderInfo> external;
  std::vector<uint64_t> positions;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (!isExternalDataBlock(headers[i])) continue;
    external.push_back(headers[i]);
    positions.push_back(walked[i]);
  }
  if (external.empty()) return nullptr;

  PassRefPtr<IStreamReader> result =
      decryptPlacedBlocksToStreamReader(mDataCrypto.get(), packed, external, positions, true);
  packed->seek(static_cast<long>(start), Begin);
  return result;
}

PassRefPtr<IStreamReader> EncryptedFileArchive::removeResourceExternalData(IStreamReader* packed) {
  if (packed == nullptr) return nullptr;
  const std::vector<BlockHeaderInfo> headers = decryptBlockHeaders(packed);
  if (headers.empty() || !walkCoversStream(packed, headers)) {
    logger()->outputString(
        Error, "Remove resource external data failed due to decrypt block headers failed");
    return nullptr;
  }
  if (!holdsDataBlock(headers, kRemoveWhat)) return nullptr;
  const std::vector<uint64_t> positions = getBlockPositions(packed->getOffset(), headers);
  uint64_t total = 0;
  size_t kept = 0;
  for (const BlockHeaderInfo& header : headers) {
    if (!isResourceBlock(header)) continue;
    total += header.size;
    ++kept;
  }
  // No reader takes a stream that is one block (a block must be smaller than
  // its stream), so one data block alone is refused rather than handed out.
  if (kept == 1) {
    logger()->outputString(Error, "{0} failed due to the stream would be left a single block",
                           kRemoveWhat);
    return nullptr;
  }
  // The blocks lie inside the stream, so their sizes add up to 32 bits.
  PackedOutput output(static_cast<uint32_t>(total));
  if (!output.writer()) return nullptr;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (isResourceBlock(headers[i]) && !output.copyBlock(packed, positions[i], headers[i].size)) {
      return nullptr;
    }
  }
  // The reader is left after the last block, as a walk through the stream leaves it.
  packed->seek(static_cast<long>(positions.back() + headers.back().size), Begin);
  return output.finish();
}

PassRefPtr<IStreamReader> EncryptedFileArchive::repackResourceWithExternalData(
    IStreamReader* packed, IStreamReader* externalData, const PackResourceOptions& options,
    void* context) {
  if (packed == nullptr || externalData == nullptr) return nullptr;
  const std::vector<BlockHeaderInfo> headers = decryptBlockHeaders(packed);
  if (headers.empty() || !walkCoversStream(packed, headers)) {
    logger()->outputString(
        Error, "Pack resource with external data failed due to decrypt block headers failed");
    return nullptr;
  }
  if (!holdsDataBlock(headers, kRepackWhat)) return nullptr;
  const uint32_t start = packed->getOffset();
  const std::vector<uint64_t> positions = getBlockPositions(start, headers);
  std::vector<PlacedHeader> placed;
  placed.reserve(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) placed.push_back({headers[i], positions[i]});
  // Every block gets a key, external data blocks included, so the keys drawn
  // do not depend on what the stream holds.
  sortItems(placed, options.sortKeyCallback, context);

  uint32_t count = 0;
  uint64_t total = 0;
  for (const PlacedHeader& block : placed) {
    if (!isResourceBlock(block.header)) continue;
    ++count;
    total += block.header.size;
  }
  const uint32_t externalSize = externalData->getSize();
  uint32_t capacity = 0;
  if (!getRepackCapacity(total, externalSize, capacity)) return nullptr;
  PackedOutput output(capacity);
  if (!output.writer()) return nullptr;
  bool copied = true;
  for (const PlacedHeader& block : placed) {
    if (!isResourceBlock(block.header)) continue;
    copied = output.copyBlock(packed, block.position, block.header.size);
    if (!copied) break;
  }
  packed->seek(static_cast<long>(start), Begin);
  if (!copied) return nullptr;
  if (!encryptResource(mDataCrypto.get(), count, externalSize, ExternalData, output.writer(),
                       externalData)) {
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
  // Data blocks carry the indexes 0, 1, ... in manifest order, as packing
  // gave them; each file's expected index travels with it through the sort.
  std::vector<ListedBlock> listed;
  listed.reserve(items.size());
  uint32_t dataIndex = 0;
  for (const IManifest::ItemData& item : items) {
    listed.push_back({item, isFakeItemData(item) ? kFakeIndex : dataIndex++});
  }
  if (dataIndex == 0) {
    logger()->outputString(
        Error, "Pack resource with external data failed due to '{0}' holds no data block", name);
    return nullptr;
  }
  sortItems(listed, options.sortKeyCallback, context);
  const uint32_t externalSize = externalData->getSize();
  uint32_t capacity = 0;
  uint32_t count = 0;
  std::unique_ptr<PackedOutput> output;

  if (attributes & static_cast<uint32_t>(StorageMode::SingleFile)) {
    // The stored order is kept; only stored data and fake blocks are copied.
    RefPtr<IStreamReader> stored = mRootArchive->loadResource(name);
    const uint32_t size = stored ? stored->getSize() : 0;
    if (size == 0 || size == kStreamError) {
      logger()->outputString(
          Error, "Pack resource with external data failed due to '{0}' does not open or is empty",
          name);
      return nullptr;
    }
    const std::vector<BlockHeaderInfo> headers = decryptBlockHeaders(stored.get());
    if (headers.empty() || !walkCoversStream(stored.get(), headers)) {
      logger()->outputString(
          Error, "Pack resource with external data failed due to decrypt block headers failed");
      return nullptr;
    }
    if (!holdsDataBlock(headers, kRepackWhat)) return nullptr;
    if (!getRepackCapacity(size, externalSize, capacity)) return nullptr;
    output = std::make_unique<PackedOutput>(capacity);
    if (!output->writer()) return nullptr;
    const std::vector<uint64_t> positions = getBlockPositions(stored->getOffset(), headers);
    for (size_t i = 0; i < headers.size(); ++i) {
      if (!isResourceBlock(headers[i])) continue;
      if (!output->copyBlock(stored.get(), positions[i], headers[i].size)) return nullptr;
      ++count;
    }
  } else {
    // Every block file is measured before anything is allocated, so the
    // output is sized by bytes that exist, never by what an item claims. One
    // file is open at a time: each is measured and let go, then loaded again
    // to be copied (from the root archive's cache, which the first load
    // filled), so a resource of thousands of blocks never holds thousands of
    // files open.
    auto loadBlockFile = [&](const IManifest::ItemData& item) -> RefPtr<IStreamReader> {
      RefPtr<IStreamReader> reader =
          mRootArchive->loadResource(Platform::buildFilePath(name, item.fileName));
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
    };
    uint64_t sum = 0;
    for (const ListedBlock& block : listed) {
      if (!loadBlockFile(block.item)) return nullptr;
      sum += block.item.userData1;
    }
    if (!getRepackCapacity(sum, externalSize, capacity)) return nullptr;
    output = std::make_unique<PackedOutput>(capacity);
    if (!output->writer()) return nullptr;
    for (const ListedBlock& block : listed) {
      const IManifest::ItemData& item = block.item;
      RefPtr<IStreamReader> reader = loadBlockFile(item);
      const uint32_t at = output->writer()->getOffset();
      BlockHeaderInfo header{};
      // Each file must hold exactly one data or fake block, the one its item
      // lists; nothing else is ever copied out.
      if (!reader || !output->copyBlock(reader.get(), 0, item.userData1) ||
          !readWholeBlockHeader(mHeaderCrypto.get(), output->writer()->getBuffer() + at,
                                item.userData1, header) ||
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
  }

  if (!encryptResource(mDataCrypto.get(), count, externalSize, ExternalData, output->writer(),
                       externalData)) {
    return nullptr;
  }
  return output->finish();
}

}  // namespace ORNEL
