// Packing: turning one source stream into the blocks of one encrypted
// resource and storing them, as one file per block or as one single file
// (both listed in the manifest), or handing them back as one packed stream in
// memory.
//
// The plan of a source of size bytes with n = maxBlocks - maxFakeBlocks:
// n data blocks of size / n bytes, the remainder added to the last one (one
// block when size < n), then fake blocks all of the most frequent data size,
// then the external data block when the archive has external data. Block
// files are named by the MD5 of "{name}/{position:08x}": data blocks take
// their planned position k, fake blocks data count + j and the external data
// block data count + fake count, so no two blocks of a resource share a file.
//
// Stored forms take their content order from the manifest: the data items,
// read back in file-name order, get the header indexes 0, 1, ... and the
// source bytes in that order.

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "archives/encrypted_file_archive.h"
#include "archives/encrypted_file_archive_stored_blocks.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/platform/directories.h"
#include "framework/platform/md5_name.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr uint32_t kSingleFileFlag = 1;
// userData2 of a fake block's manifest item: a random mark in this range.
constexpr uint32_t kFakeUserDataLow = kMaxDataUserData + 1;
constexpr uint32_t kFakeUserDataHigh = 255;

std::string blockFileName(const std::string& name, uint32_t position) {
  return Platform::buildMD5Code(fmt::format("{0}/{1:08x}", name, position));
}

bool isDataItem(const IManifest::ItemData& item) {
  return !isFakeItemData(item);
}

// The data block count of the plan, without building it.
uint32_t plannedDataCount(uint32_t size, uint32_t count) {
  return size < count ? 1 : count;
}

uint32_t fakeCountFor(uint32_t fakeSize, uint32_t sourceSize, uint32_t maxFakeBlocks) {
  if (maxFakeBlocks == 0) return 0;
  return fakeSize == sourceSize ? 1 : maxFakeBlocks;
}

// Header indexes above kMaxDataIndex read as fake blocks, so every header
// index of the resource must stay a data or external data index:
// the data indexes 0 .. dataCount-1 and the external data index
// dataCount + fakeCount. Fakes are bounded the same way, which also bounds
// what the plans and the manifest hold for one resource.
bool isBlockCountAccepted(uint64_t dataCount, uint64_t fakeCount) {
  return dataCount + fakeCount <= kMaxDataIndex;
}

// Fills the plain content of a fake block.
void fillFakeContent(IEncryptedFileArchive* archive,
                     const IEncryptedFileArchive::FileOptions& options,
                     std::vector<uint8_t>& buffer) {
  if (options.fakeDataCallback != nullptr) {
    options.fakeDataCallback(archive, buffer.data(), static_cast<uint32_t>(buffer.size()));
    return;
  }
  Math::randomBytes(buffer.data(), static_cast<uint32_t>(buffer.size()));
}

bool checkFakeBlocks(const IEncryptedFileArchive::FileOptions& options) {
  if (options.maxFakeBlocks != 0 && options.maxFakeBlocks >= options.maxBlocks) {
    logger()->outputString(Error,
                           "The max fake blocks number should be less than max blocks number");
    return false;
  }
  return true;
}

// Storing and packing check a source alike; what opens their Error lines.
constexpr const char* kStoreWhat = "Encrypt resource from stream";
constexpr const char* kPackWhat = "Pack resource from stream";

// A source of size bytes to cut into count data blocks: not empty, and not
// needing more data blocks than there are indexes.
bool checkSourceSize(const char* what, uint32_t size, uint32_t count) {
  if (size == 0) {
    logger()->outputString(Error, "{0} failed, due to the stream size is 0", what);
    return false;
  }
  if (!isBlockCountAccepted(plannedDataCount(size, count), 0)) {
    logger()->outputString(Error, "{0} failed, due to too many blocks({1})", what,
                           plannedDataCount(size, count));
    return false;
  }
  return true;
}

// The size and count of the fake blocks that go with dataPlans, for a source
// of size bytes.
bool planFakeBlocks(const char* what, const std::vector<EncryptedFileArchive::BlockInfo>& dataPlans,
                    uint32_t size, uint32_t maxFakeBlocks, uint32_t& fakeSize,
                    uint32_t& fakeCount) {
  fakeSize = EncryptedFileArchive::getFakeBlockSize(dataPlans);
  if (fakeSize == 0) {
    logger()->outputString(Error, "{0} failed, due to get fake block size failed", what);
    return false;
  }
  fakeCount = fakeCountFor(fakeSize, size, maxFakeBlocks);
  if (!isBlockCountAccepted(dataPlans.size(), fakeCount)) {
    logger()->outputString(Error, "{0} failed, due to too many blocks({1})", what,
                           dataPlans.size() + uint64_t{fakeCount});
    return false;
  }
  return true;
}

// The items that a manifest directory holds itself: the traversal also
// reports those of the directories below it, which belong to other
// resources.
struct OwnItems {
  std::string key;  // the resource's directory, cleaned
  const std::function<bool(const IManifest::ItemData&)>* accept;
  std::vector<IManifest::ItemData> items;
  // The traversal reports one directory's items together: its path is
  // cleaned once per directory.
  bool seen = false;
  std::string lastPath;
  bool lastOwn = false;
};

void collectOwnItems(IManifest*, const std::string& directoryPath, const IManifest::ItemData& item,
                     void* context) {
  auto* collected = static_cast<OwnItems*>(context);
  if (!collected->seen || directoryPath != collected->lastPath) {
    collected->seen = true;
    collected->lastPath = directoryPath;
    collected->lastOwn = Platform::cleanupPath(directoryPath, true) == collected->key;
  }
  if (!collected->lastOwn) return;
  if (*collected->accept && !(*collected->accept)(item)) return;
  collected->items.push_back(item);
}

struct DumpContext {
  RefPtr<ILogger> logger;
};

void dumpItem(IManifest*, const std::string& directoryPath, const IManifest::ItemData& item,
              void* context) {
  static_cast<DumpContext*>(context)->logger->outputString(Debug, "{0}/{1}", directoryPath,
                                                           item.fileName);
}

}  // namespace

std::vector<EncryptedFileArchive::BlockInfo> EncryptedFileArchive::genBlocks(uint32_t size,
                                                                             uint32_t count) {
  std::vector<BlockInfo> plans;
  if (size == 0 || count == 0) return plans;
  if (size < count) {
    plans.push_back(BlockInfo{0, size, getArrangeBlockSize(size)});
    return plans;
  }
  const uint32_t share = size / count;
  plans.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    // The last block takes the remainder; every offset stays below size.
    const uint32_t offset = k * share;
    const uint32_t itemSize = k + 1 == count ? size - offset : share;
    plans.push_back(BlockInfo{offset, itemSize, getArrangeBlockSize(itemSize)});
  }
  return plans;
}

uint32_t EncryptedFileArchive::getFakeBlockSize(const std::vector<BlockInfo>& plans) {
  std::map<uint32_t, uint32_t> counts;
  uint32_t best = 0;
  uint32_t bestCount = 0;
  for (const BlockInfo& plan : plans) {
    const uint32_t count = ++counts[plan.itemSize];
    // Strictly greater: on a tie the size that got there first stays.
    if (count > bestCount) {
      best = plan.itemSize;
      bestCount = count;
    }
  }
  return best;
}

std::vector<EncryptedFileArchive::BlockInfo> EncryptedFileArchive::genFakeBlocks(uint32_t size,
                                                                                 uint32_t count) {
  return std::vector<BlockInfo>(count, BlockInfo{0, size, getArrangeBlockSize(size)});
}

std::vector<EncryptedFileArchive::BlockInfo> EncryptedFileArchive::genBlockFiles(
    const std::string& name, uint32_t size, uint32_t count) {
  std::vector<BlockInfo> plans = genBlocks(size, count);
  ThreadLock::Guard guard(mLock);
  for (uint32_t k = 0; k < plans.size(); ++k) {
    const IManifest::ItemData item{blockFileName(name, k), "", plans[k].itemSize,
                                   plans[k].blockSize, 0};
    if (!mManifest->addItem(name, item)) return {};
  }
  return plans;
}

std::vector<EncryptedFileArchive::BlockInfo> EncryptedFileArchive::genFakeBlockFiles(
    const std::string& name, uint32_t dataCount, uint32_t fakeSize, uint32_t fakeCount) {
  std::vector<BlockInfo> plans = genFakeBlocks(fakeSize, fakeCount);
  ThreadLock::Guard guard(mLock);
  for (uint32_t j = 0; j < plans.size(); ++j) {
    const uint32_t marker = Math::random<unsigned int>(kFakeUserDataLow, kFakeUserDataHigh);
    const IManifest::ItemData item{blockFileName(name, dataCount + j), "", fakeSize,
                                   plans[j].blockSize, marker};
    if (!mManifest->addItem(name, item)) return {};
  }
  return plans;
}

std::vector<IManifest::ItemData> EncryptedFileArchive::getManifestItems(
    const std::string& name, const std::function<bool(const IManifest::ItemData&)>& accept) {
  OwnItems collected{Platform::cleanupPath(name, true), &accept, {}, false, {}, false};
  mManifest->traverseItems(name, collectOwnItems, &collected);
  return std::move(collected.items);
}

std::vector<std::string> EncryptedFileArchive::getBlockFiles(const std::string& name) {
  std::vector<std::string> files;
  for (const IManifest::ItemData& item : getManifestItems(name, nullptr)) {
    files.push_back(item.fileName);
  }
  return files;
}

bool EncryptedFileArchive::encryptItemFiles(ICrypto* crypto, const std::string& path,
                                            const std::vector<IManifest::ItemData>& items,
                                            IStreamReader* source, const FileOptions& options,
                                            const WriterSource& writerSource) {
  for (uint32_t k = 0; k < items.size(); ++k) {
    const IManifest::ItemData& item = items[k];
    RefPtr<IStreamWriter> writer = writerSource(path, item.fileName, options);
    if (!writer) {
      logger()->outputString(
          Error,
          "Encrypt item files failed due to create stream writer failed(index: {0}, itemName: {1})",
          k, item.fileName);
      return false;
    }
    // A file writer keeps bytes in memory until flushed: only the flush
    // tells that they reached the file.
    if (!encryptResource(crypto, k, item.size, Resource, writer.get(), source) ||
        !writer->flush()) {
      logger()->outputString(
          Error,
          "Encrypt item files failed due to encrypt resource failed(index: {0}, itemName: {1})", k,
          item.fileName);
      return false;
    }
  }
  return source->reachEnd();
}

bool EncryptedFileArchive::encryptFakeItemFiles(ICrypto* crypto, const std::string& path,
                                                const std::vector<IManifest::ItemData>& items,
                                                const FileOptions& options,
                                                const WriterSource& writerSource) {
  for (const IManifest::ItemData& item : items) {
    RefPtr<IStreamWriter> writer = writerSource(path, item.fileName, options);
    if (!writer) return false;
    std::vector<uint8_t> content(item.size);
    fillFakeContent(this, options, content);
    PassRefPtr<IStreamReader> reader =
        getFactory()->createStreamReaderFromMemory(content.data(), item.size, false);
    if (!reader) return false;
    if (!encryptResource(crypto, genFakeIndex(), item.size, Resource, writer.get(), reader.get()) ||
        !writer->flush()) {
      return false;
    }
  }
  return true;
}

bool EncryptedFileArchive::encryptBlocks(ICrypto* crypto, const std::vector<BlockInfo>& plans,
                                         IStreamReader* source, const FileOptions& options,
                                         const WriterSource& writerSource) {
  for (uint32_t k = 0; k < plans.size(); ++k) {
    RefPtr<IStreamWriter> writer = writerSource(std::string(), std::string(), options);
    if (!writer) {
      logger()->outputString(
          Error, "Encrypt blocks failed due to create stream writer failed(index: {0})", k);
      return false;
    }
    if (!encryptResource(crypto, k, plans[k].itemSize, Resource, writer.get(), source)) {
      logger()->outputString(
          Error, "Encrypt item files failed due to encrypt resource failed(index: {0})", k);
      return false;
    }
  }
  return source->reachEnd();
}

bool EncryptedFileArchive::encryptFakeBlocks(ICrypto* crypto, const std::vector<BlockInfo>& plans,
                                             const FileOptions& options,
                                             const WriterSource& writerSource) {
  for (const BlockInfo& plan : plans) {
    RefPtr<IStreamWriter> writer = writerSource(std::string(), std::string(), options);
    if (!writer) return false;
    std::vector<uint8_t> content(plan.itemSize);
    fillFakeContent(this, options, content);
    PassRefPtr<IStreamReader> reader =
        getFactory()->createStreamReaderFromMemory(content.data(), plan.itemSize, false);
    if (!reader) return false;
    if (!encryptResource(crypto, genFakeIndex(), plan.itemSize, Resource, writer.get(),
                         reader.get())) {
      return false;
    }
  }
  return true;
}

uint32_t EncryptedFileArchive::getChunkMaxSize(const std::vector<IManifest::ItemData>& items) {
  uint32_t largest = 0;
  for (const IManifest::ItemData& item : items) largest = std::max(largest, item.userData1);
  return largest;
}

uint64_t EncryptedFileArchive::getChunkTotalSize(const std::vector<IManifest::ItemData>& items) {
  uint64_t total = 0;
  for (const IManifest::ItemData& item : items) total += item.userData1;
  return total;
}

void EncryptedFileArchive::dumpManifest() {
  DumpContext context{logger()};
  context.logger->outputString(Debug, "Start to dump manifest");
  mManifest->traverseItems(".", dumpItem, &context);
  context.logger->outputString(Debug, "End to dump manifest");
}

bool EncryptedFileArchive::encryptResourceFromStream(const std::string& name, IStreamReader* reader,
                                                     const FileOptions& options) {
  if (reader == nullptr || options.maxBlocks == 0) return false;
  if (!checkFakeBlocks(options)) return false;
  if (!isResourceNameAccepted(name)) return false;
  if (!checkSourceSize(kStoreWhat, reader->getSize(), options.maxBlocks - options.maxFakeBlocks)) {
    return false;
  }

  // The earlier version's files are overwritten in place (block files keep
  // their names), so a store that fails leaves no resource at all: neither
  // listed nor on disk, where a name the manifest does not know would be
  // read as a plain file.
  std::vector<std::string> files = getStoredFiles(name);
  mManifest->removeDirectory(name);
  if (!storeResource(name, reader, options, files)) {
    mManifest->removeDirectory(name);
    removeStoredFiles(name, files);
    refreshManifestFile(mDataCrypto.get());
    return false;
  }
  if (options.completeCallback != nullptr) options.completeCallback(this, name);
  return true;
}

std::vector<std::string> EncryptedFileArchive::getStoredFiles(const std::string& name) {
  const std::string path = buildFilePath(name);
  if (mManifest->getDirectoryAttributes(name) & static_cast<uint32_t>(StorageMode::SingleFile)) {
    return {path};
  }
  std::vector<std::string> files;
  const std::vector<IManifest::ItemData> items = getResourceItems(mManifest.get(), name);
  bool blockFiles = false;
  for (const IManifest::ItemData& item : items) {
    if (item.fileName == kCopyItemName) {
      files.push_back(path);
    } else if (isBlockFileName(item.fileName)) {
      files.push_back(Platform::buildFilePath(path, item.fileName));
      blockFiles = true;
    }
  }
  // The external data block file beside them, which no item lists.
  if (blockFiles) {
    files.push_back(
        Platform::buildFilePath(path, blockFileName(name, static_cast<uint32_t>(items.size()))));
  }
  return files;
}

void EncryptedFileArchive::removeStoredFiles(const std::string& name,
                                             const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    // A directory of that name holds other resources: only files go.
    if (!Platform::isDirectory(file.c_str())) Platform::removeFile(file.c_str());
  }
  // The resource's block directory, when nothing else is left in it.
  const std::string path = buildFilePath(name);
  if (Platform::isDirectory(path.c_str())) Platform::removeDirectory(path.c_str());
}

// Steps after the resource's earlier directory was removed; the caller undoes
// the manifest changes when this fails. Every file made on disk is added to
// created.
bool EncryptedFileArchive::storeResource(const std::string& name, IStreamReader* reader,
                                         const FileOptions& options,
                                         std::vector<std::string>& created) {
  const uint32_t size = reader->getSize();
  const uint32_t count = options.maxBlocks - options.maxFakeBlocks;
  const std::vector<BlockInfo> dataPlans = genBlockFiles(name, size, count);
  if (dataPlans.empty()) {
    logger()->outputString(
        Error, "Encrypt resource from stream failed, due to generate block files failed");
    return false;
  }
  uint32_t fakeCount = 0;
  if (options.maxFakeBlocks != 0) {
    uint32_t fakeSize = 0;
    if (!planFakeBlocks(kStoreWhat, dataPlans, size, options.maxFakeBlocks, fakeSize, fakeCount)) {
      return false;
    }
    const uint32_t dataCount = static_cast<uint32_t>(dataPlans.size());
    if (genFakeBlockFiles(name, dataCount, fakeSize, fakeCount).empty()) {
      logger()->outputString(
          Error, "Encrypt resource from stream failed, due to generate fake block files failed");
      return false;
    }
  }

  const bool singleFile = (options.flags & kSingleFileFlag) != 0;
  // A single file is read as a packed stream, and no reader takes a stream
  // that is one block (a block must be smaller than its stream): such a
  // resource could be stored but never loaded.
  const size_t blockCount = dataPlans.size() + fakeCount + (mExternalData.empty() ? 0 : 1);
  if (singleFile && blockCount == 1) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to a single file of one "
                           "block cannot be read back");
    return false;
  }
  const std::string path = buildFilePath(name);
  mManifest->setDirectoryAttributes(
      name, static_cast<uint32_t>(singleFile ? StorageMode::SingleFile : StorageMode::BlockFiles));
  const std::vector<IManifest::ItemData> dataItems = getManifestItems(name, isDataItem);
  const std::vector<IManifest::ItemData> fakeItems = getManifestItems(name, isFakeItemData);

  // The single file is made on first use and kept for every block; in the
  // block-files form each block gets a file of its own. Files below a root are
  // written through the root archive, which drops any cached copy of them, so a
  // repack by name never serves the blocks of an earlier packing.
  auto createWriter = [&](const std::string& relativeName,
                          const std::string& fullPath) -> RefPtr<IStreamWriter> {
    RefPtr<IStreamWriter> writer =
        mRootArchive ? RefPtr<IStreamWriter>(mRootArchive->createResource(relativeName))
                     : RefPtr<IStreamWriter>(getFactory()->createStreamWriterFromFile(fullPath));
    if (writer) created.push_back(fullPath);
    return writer;
  };
  RefPtr<IStreamWriter> singleWriter;
  const WriterSource writerSource = [&](const std::string& resourcePath,
                                        const std::string& fileName,
                                        const FileOptions&) -> RefPtr<IStreamWriter> {
    if (!singleFile) {
      return createWriter(Platform::buildFilePath(name, fileName),
                          Platform::buildFilePath(resourcePath, fileName));
    }
    if (!singleWriter) singleWriter = createWriter(name, resourcePath);
    return singleWriter;
  };

  if (!encryptItemFiles(mDataCrypto.get(), path, dataItems, reader, options, writerSource)) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to encrypt items failed");
    return false;
  }
  if (!encryptFakeItemFiles(mDataCrypto.get(), path, fakeItems, options, writerSource)) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to encrypt fake items failed");
    return false;
  }
  if (!mExternalData.empty()) {
    const uint32_t position = static_cast<uint32_t>(dataItems.size() + fakeItems.size());
    RefPtr<IStreamWriter> writer = writerSource(path, blockFileName(name, position), options);
    PassRefPtr<IStreamReader> external = getFactory()->createStreamReaderFromMemory(
        mExternalData.data(), static_cast<uint32_t>(mExternalData.size()), false);
    if (!writer || !external) return false;
    if (!encryptResource(mDataCrypto.get(), position, static_cast<uint32_t>(mExternalData.size()),
                         ExternalData, writer.get(), external.get()) ||
        !writer->flush()) {
      logger()->outputString(Error,
                             "Encrypt resource from stream failed, due to encrypt contract failed");
      return false;
    }
  }
  // Closed before the manifest names the resource and before the caller
  // hears of it, so both see the whole file.
  singleWriter = nullptr;

  if (!refreshManifestFile(mDataCrypto.get())) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to refresh manifest failed");
    return false;
  }
  return true;
}

PassRefPtr<IStreamReader> EncryptedFileArchive::packResource(IStreamReader* reader,
                                                             const FileOptions& options) {
  if (reader == nullptr || options.maxBlocks == 0) return nullptr;
  if (!checkFakeBlocks(options)) return nullptr;
  const uint32_t size = reader->getSize();
  const uint32_t count = options.maxBlocks - options.maxFakeBlocks;
  if (!checkSourceSize(kPackWhat, size, count)) return nullptr;
  const std::vector<BlockInfo> dataPlans = genBlocks(size, count);
  if (dataPlans.empty()) {
    logger()->outputString(Error,
                           "Pack resource from stream failed, due to generate blocks failed");
    return nullptr;
  }
  std::vector<BlockInfo> fakePlans;
  if (options.maxFakeBlocks != 0) {
    uint32_t fakeSize = 0;
    uint32_t fakeCount = 0;
    if (!planFakeBlocks(kPackWhat, dataPlans, size, options.maxFakeBlocks, fakeSize, fakeCount)) {
      return nullptr;
    }
    fakePlans = genFakeBlocks(fakeSize, fakeCount);
  }

  // The writer allocates its own block and frees it unless getBuffer() hands
  // it out, so every failure below leaves nothing behind.
  RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(size, false);
  const WriterSource writerSource = [&](const std::string&, const std::string&,
                                        const FileOptions&) { return writer; };
  if (!writer || !encryptBlocks(mDataCrypto.get(), dataPlans, reader, options, writerSource)) {
    logger()->outputString(Error, "Pack resource from stream failed, due to encrypt items failed");
    return nullptr;
  }
  if (!encryptFakeBlocks(mDataCrypto.get(), fakePlans, options, writerSource)) {
    logger()->outputString(Error,
                           "Pack resource from stream failed, due to encrypt fake items failed");
    return nullptr;
  }
  if (!mExternalData.empty()) {
    PassRefPtr<IStreamReader> external = getFactory()->createStreamReaderFromMemory(
        mExternalData.data(), static_cast<uint32_t>(mExternalData.size()), false);
    if (!external) return nullptr;
    const uint32_t index = static_cast<uint32_t>(dataPlans.size() + fakePlans.size());
    if (!encryptResource(mDataCrypto.get(), index, static_cast<uint32_t>(mExternalData.size()),
                         ExternalData, writer.get(), external.get())) {
      logger()->outputString(Error,
                             "Pack resource from stream failed, due to encrypt contract failed");
      return nullptr;
    }
  }
  // The block moves as the writer grows: take the current one, last.
  const uint32_t packedSize = writer->getOffset();
  return getFactory()->createStreamReaderFromMemory(writer->getBuffer(), packedSize, true);
}

uint32_t EncryptedFileArchive::getExportResourceSize(const std::string& name,
                                                     IStreamReader* externalData) {
  if (!mRootArchive) {
    logger()->outputString(
        Error, "Get export resource size failed, due to the archive has no root directory");
    return 0;
  }
  if (!isNameInsideRoot(name)) return 0;
  const std::vector<std::string> files = getBlockFiles(name);
  if (files.empty()) {
    logger()->outputString(Error, "Get block files failed, due to '{0}' is not encrypted resource",
                           name);
    return 0;
  }
  uint64_t total = 0;
  for (const std::string& file : files) {
    const std::string blockPath = Platform::buildFilePath(name, file);
    PassRefPtr<IStreamReader> block = mRootArchive->loadResource(blockPath);
    const uint32_t blockSize = block ? block->getSize() : 0;
    if (blockSize == 0 || blockSize == kStreamError) {
      logger()->outputString(Error, "Get export resource size failed, due to load '{0}' failed",
                             blockPath);
      return 0;
    }
    total += blockSize;
  }
  if (externalData != nullptr) {
    // The external data block is its content plus offset word and header,
    // rounded up to whole words like every block.
    const uint32_t blockSize = getArrangeBlockSize(externalData->getSize());
    if (blockSize == 0) return 0;
    total += blockSize;
  }
  if (total > UINT32_MAX) {
    logger()->outputString(Error, "Get export resource size failed, due to '{0}' is too large",
                           name);
    return 0;
  }
  return static_cast<uint32_t>(total);
}

}  // namespace ORNEL
