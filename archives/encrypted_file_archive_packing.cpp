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

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archives/block_plans.h"
#include "archives/encrypted_file_archive.h"
#include "archives/packed_stream_buffer.h"
#include "archives/stored_items.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/platform/directories.h"
#include "framework/platform/files.h"
#include "framework/platform/paths.h"

namespace ORNEL {

namespace {

constexpr uint32_t kSingleFileFlag = 1;
bool isDataItem(const IManifest::ItemData& item) {
  return !isFakeItemData(item);
}

// The plain content of a fake block: the fake-fill callback's, which fills
// all of it in one call, or random filler bytes (Math::randomBytes).
class FakeContent : public BlockContent {
 public:
  FakeContent(IEncryptedFileArchive* archive, const IEncryptedFileArchive::FileOptions& options)
      : mArchive(archive), mCallback(options.fakeDataCallback) {}

  uint32_t take(uint8_t* destination, uint32_t length) override {
    if (mCallback != nullptr) {
      mCallback(mArchive, destination, length);
    } else {
      Math::randomBytes(destination, length);
    }
    return length;
  }
  bool takesWhole() const override { return mCallback != nullptr; }

 private:
  IEncryptedFileArchive* mArchive;
  IEncryptedFileArchive::FakeDataCallback mCallback;
};

// Content taken from bytes in memory (the external data).
class BytesContent : public BlockContent {
 public:
  explicit BytesContent(const std::vector<uint8_t>& bytes) : mBytes(bytes) {}

  uint32_t take(uint8_t* destination, uint32_t length) override {
    const auto count = static_cast<uint32_t>(std::min<size_t>(length, mBytes.size() - mTaken));
    std::memcpy(destination, mBytes.data() + mTaken, count);
    mTaken += count;
    return count;
  }

 private:
  const std::vector<uint8_t>& mBytes;
  size_t mTaken = 0;
};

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
bool planFakeBlocks(const char* what, const std::vector<BlockInfo>& dataPlans, uint32_t size,
                    uint32_t maxFakeBlocks, uint32_t& fakeSize, uint32_t& fakeCount) {
  fakeSize = getFakeBlockSize(dataPlans);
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

struct DumpContext {
  RefPtr<ILogger> logger;
};

void dumpItem(IManifest*, const std::string& directoryPath, const IManifest::ItemData& item,
              void* context) {
  static_cast<DumpContext*>(context)->logger->outputString(Debug, "{0}/{1}", directoryPath,
                                                           item.fileName);
}

// The blocks of one stored resource, each composed in one work buffer
// (sized for the largest) and written out at once: as a file of its own in
// the block-files form (one open, write and close; the resource's directory
// is made with its first file), or appended to the resource's single file.
// Files written where they stay below a root go through the root archive,
// which drops any cached copy of them, so a repack by name never serves the
// blocks of an earlier packing. Every file made is added to created. root is
// the archive's root archive (null for a memory-only archive, and for files
// written beside an earlier version first), name the resource's name, path
// where its files are written, suffix what follows the name of each block
// file.
class StoredTarget : public BlockTarget {
 public:
  StoredTarget(IFileCacheArchive* root, const std::string& name, const std::string& path,
               bool singleFile, std::vector<std::string>& created, const std::string& suffix)
      : mRoot(root),
        mName(name),
        mPath(path),
        mSingleFile(singleFile),
        mCreated(created),
        mSuffix(suffix) {}

  uint8_t* room(uint32_t size) override {
    if (size > mCapacity) {
      mBuffer.reset(new (std::nothrow) uint8_t[size]);
      mCapacity = mBuffer ? size : 0;
    }
    return mBuffer.get();
  }

  uint32_t deliver(const std::string& fileName, const uint8_t* block, uint32_t size) override {
    if (mSingleFile) return append(block, size);
    const std::string fullPath = Platform::buildFilePath(mPath, fileName) + mSuffix;
    const uint32_t written =
        mRoot != nullptr
            ? mRoot->writeResource(Platform::buildFilePath(mName, fileName), block, size)
            : Platform::writeWholeFile(fullPath.c_str(), block, size);
    if (written != kStreamError) mCreated.push_back(fullPath);
    return written;
  }

  // Closes the single file.
  void close() { mWriter = nullptr; }

 private:
  uint32_t append(const uint8_t* block, uint32_t size) {
    if (!mWriter) {
      mWriter = mRoot != nullptr
                    ? RefPtr<IStreamWriter>(mRoot->createResource(mName))
                    : RefPtr<IStreamWriter>(getFactory()->createStreamWriterFromFile(mPath));
      if (!mWriter) return kStreamError;
      mCreated.push_back(mPath);
    }
    const uint32_t written = mWriter->writeBuffer(block, size);
    // A file writer keeps bytes in memory until flushed: only the flush
    // tells that they reached the file.
    if (written == kStreamError) return 0;
    return mWriter->flush() ? written : 0;
  }

  IFileCacheArchive* const mRoot;
  const std::string mName;
  const std::string mPath;
  const bool mSingleFile;
  std::vector<std::string>& mCreated;
  const std::string mSuffix;
  std::unique_ptr<uint8_t[]> mBuffer;
  uint32_t mCapacity = 0;
  RefPtr<IStreamWriter> mWriter;  // the single file, made with its first block
};

}  // namespace

std::vector<BlockInfo> EncryptedFileArchive::genBlockFiles(
    const std::string& name, uint32_t size, uint32_t count,
    std::vector<IManifest::ItemData>& items) {
  std::vector<BlockInfo> plans = genBlocks(size, count);
  for (uint32_t k = 0; k < plans.size(); ++k) {
    items.push_back({blockFileName(name, k), "", plans[k].itemSize, plans[k].blockSize, 0});
  }
  return plans;
}

std::vector<BlockInfo> EncryptedFileArchive::genFakeBlockFiles(
    const std::string& name, uint32_t dataCount, uint32_t fakeSize, uint32_t fakeCount,
    std::vector<IManifest::ItemData>& items) {
  std::vector<BlockInfo> plans = genFakeBlocks(fakeSize, fakeCount);
  for (uint32_t j = 0; j < plans.size(); ++j) {
    items.push_back({blockFileName(name, dataCount + j), "", fakeSize, plans[j].blockSize,
                     Math::random<unsigned int>(kMaxDataUserData + 1, kMaxFakeUserData)});
  }
  return plans;
}

std::vector<std::string> EncryptedFileArchive::getBlockFiles(const std::string& name) {
  std::vector<std::string> files;
  for (const IManifest::ItemData& item : getResourceItems(mManifest.get(), name)) {
    files.push_back(item.fileName);
  }
  return files;
}

bool EncryptedFileArchive::encryptItemFiles(const std::vector<IManifest::ItemData>& items,
                                            IStreamReader* source, BlockTarget& target) {
  for (uint32_t k = 0; k < items.size(); ++k) {
    const IManifest::ItemData& item = items[k];
    ReaderContent content(source);
    switch (mCodec.writeBlock(k, item.size, Resource, content, item.fileName, target)) {
      case BlockOutcome::Written:
        continue;
      case BlockOutcome::NoWriter:
        logger()->outputString(Error,
                               "Encrypt item files failed due to create stream writer "
                               "failed(index: {0}, itemName: {1})",
                               k, item.fileName);
        return false;
      case BlockOutcome::NotEncrypted:
        logger()->outputString(Error,
                               "Encrypt item files failed due to encrypt resource "
                               "failed(index: {0}, itemName: {1})",
                               k, item.fileName);
        return false;
    }
  }
  return source->reachEnd();
}

bool EncryptedFileArchive::encryptFakeItemFiles(const std::vector<IManifest::ItemData>& items,
                                                const FileOptions& options, BlockTarget& target) {
  for (const IManifest::ItemData& item : items) {
    FakeContent content(this, options);
    if (mCodec.writeBlock(genFakeIndex(), item.size, Resource, content, item.fileName, target) !=
        BlockOutcome::Written) {
      return false;
    }
  }
  return true;
}

bool EncryptedFileArchive::encryptBlocks(const std::vector<BlockInfo>& plans, IStreamReader* source,
                                         BlockTarget& target) {
  for (uint32_t k = 0; k < plans.size(); ++k) {
    ReaderContent content(source);
    switch (mCodec.writeBlock(k, plans[k].itemSize, Resource, content, std::string(), target)) {
      case BlockOutcome::Written:
        continue;
      case BlockOutcome::NoWriter:
        logger()->outputString(
            Error, "Encrypt blocks failed due to create stream writer failed(index: {0})", k);
        return false;
      case BlockOutcome::NotEncrypted:
        logger()->outputString(
            Error, "Encrypt item files failed due to encrypt resource failed(index: {0})", k);
        return false;
    }
  }
  return source->reachEnd();
}

bool EncryptedFileArchive::encryptFakeBlocks(const std::vector<BlockInfo>& plans,
                                             const FileOptions& options, BlockTarget& target) {
  for (const BlockInfo& plan : plans) {
    FakeContent content(this, options);
    if (mCodec.writeBlock(genFakeIndex(), plan.itemSize, Resource, content, std::string(),
                          target) != BlockOutcome::Written) {
      return false;
    }
  }
  return true;
}

bool EncryptedFileArchive::encryptExternalData(uint32_t index, const std::string& fileName,
                                               BlockTarget& target) {
  BytesContent content(mExternalData);
  return mCodec.writeBlock(index, static_cast<uint32_t>(mExternalData.size()), ExternalData,
                           content, fileName, target) == BlockOutcome::Written;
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

  // The earlier version, listed and on disk, stays until the new one is
  // whole on disk and in the manifest; a store that fails leaves it as it was.
  const std::string path = buildFilePath(name);
  StoreDirectories::Writing writing(mStoreDirectories, path);
  StoreFiles files(path, getStoredFiles(name));
  std::vector<std::string> written;
  if (!storeResource(name, reader, options, files, writing, written)) {
    writing.leaveBehind(files.discard(written));
    // Moves that were taken back may have been seen by a load meanwhile.
    if (files.replaces() && mRootArchive) mRootArchive->clearCaches();
    return false;
  }
  files.finish();
  // Block files of the earlier version may share names with the new ones:
  // no cached copy of them may serve a repack by name.
  if (files.replaces() && mRootArchive) mRootArchive->clearCaches();
  if (options.completeCallback != nullptr) options.completeCallback(this, name);
  return true;
}

EarlierFiles EncryptedFileArchive::getStoredFiles(const std::string& name) {
  const std::string path = buildFilePath(name);
  EarlierFiles earlier;
  auto addFile = [&earlier](const std::string& file) {
    if (Platform::isFile(file.c_str()) && !Platform::isDirectory(file.c_str())) {
      earlier.files.push_back(file);
    }
  };
  const std::vector<IManifest::ItemData> items = getResourceItems(mManifest.get(), name);
  if (mManifest->getDirectoryAttributes(name) & static_cast<uint32_t>(StorageMode::SingleFile)) {
    addFile(path);
    return earlier;
  }
  bool blockFiles = false;
  for (const IManifest::ItemData& item : items) {
    if (item.fileName == kCopyItemName) {
      addFile(path);
    } else if (isBlockFileName(item.fileName)) {
      blockFiles = true;
    }
  }
  if (!blockFiles || !Platform::isDirectory(path.c_str())) return earlier;
  // Every file named like a block file in the resource's directory: the
  // listed ones, the external data block file, which no item lists, and any
  // left by an earlier version stored in more blocks. A name that is a
  // resource below this one is that resource's.
  earlier.form = EarlierFiles::Form::Directory;
  void* directory = Platform::openDirectory(path.c_str());
  TFileFinderData<char> entry;
  while (Platform::readDirectory(directory, entry)) {
    if ((entry.attributes & TFileFinderData<char>::kDirectory) == 0 &&
        isBlockFileName(entry.name) && !mManifest->hasDirectory(name + "/" + entry.name)) {
      earlier.files.push_back(Platform::buildFilePath(path, entry.name));
    } else {
      earlier.form = EarlierFiles::Form::SharedDirectory;
      earlier.others.push_back(entry.name);
    }
  }
  Platform::closeDirectory(directory);
  return earlier;
}

bool EncryptedFileArchive::storeResource(const std::string& name, IStreamReader* reader,
                                         const FileOptions& options, StoreFiles& files,
                                         StoreDirectories::Writing& writing,
                                         std::vector<std::string>& written) {
  const uint32_t size = reader->getSize();
  const uint32_t count = options.maxBlocks - options.maxFakeBlocks;
  std::vector<IManifest::ItemData> items;
  const std::vector<BlockInfo> dataPlans = genBlockFiles(name, size, count, items);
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
    if (genFakeBlockFiles(name, dataCount, fakeSize, fakeCount, items).empty()) {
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
  // Blocks go in the order the manifest keeps items in (by file name), data
  // blocks first.
  std::sort(items.begin(), items.end(),
            [](const IManifest::ItemData& a, const IManifest::ItemData& b) {
              return a.fileName < b.fileName;
            });
  std::vector<IManifest::ItemData> dataItems = items;
  std::vector<IManifest::ItemData> fakeItems;
  auto firstFake = std::stable_partition(dataItems.begin(), dataItems.end(), isDataItem);
  fakeItems.assign(std::make_move_iterator(firstFake), std::make_move_iterator(dataItems.end()));
  dataItems.erase(firstFake, dataItems.end());

  const std::string place = files.begin(singleFile);
  if (place.empty()) return false;
  // Files written where they stay go through the root archive, which drops
  // any cached copy of them; what is written beside an earlier version is
  // the store's own.
  StoredTarget target(files.replaces() ? nullptr : mRootArchive.get(), name, place, singleFile,
                      written, files.fileSuffix());
  if (!encryptItemFiles(dataItems, reader, target)) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to encrypt items failed");
    return false;
  }
  if (!encryptFakeItemFiles(fakeItems, options, target)) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to encrypt fake items failed");
    return false;
  }
  if (!mExternalData.empty()) {
    const uint32_t position = static_cast<uint32_t>(dataItems.size() + fakeItems.size());
    if (!encryptExternalData(position, blockFileName(name, position), target)) {
      logger()->outputString(Error,
                             "Encrypt resource from stream failed, due to encrypt contract failed");
      return false;
    }
  }
  // Closed before the manifest names the resource and before the caller
  // hears of it, so both see the whole file.
  target.close();
  if (!files.commit(written, writing)) return false;

  const DirectorySnapshot before = snapshotOf(name);
  replaceEntry(
      name, before,
      static_cast<uint32_t>(singleFile ? StorageMode::SingleFile : StorageMode::BlockFiles), items);
  if (!refreshManifestFile(mDataCrypto.get())) {
    logger()->outputString(Error,
                           "Encrypt resource from stream failed, due to refresh manifest failed");
    restoreEntry(name, before, items);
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

  // The packed stream is sized once, for every block it will hold, and each
  // block is composed in its place: nothing is zeroed, grown or copied.
  uint64_t total = 0;
  for (const BlockInfo& plan : dataPlans) total += plan.blockSize;
  for (const BlockInfo& plan : fakePlans) total += plan.blockSize;
  if (!mExternalData.empty()) {
    total += getArrangeBlockSize(static_cast<uint32_t>(mExternalData.size()));
  }
  if (total > UINT32_MAX) {
    logger()->outputString(Error, "Pack resource from stream failed, due to size is too large({0})",
                           total);
    return nullptr;
  }
  PackedStreamBuffer target(total);
  if (target.bytes() == nullptr) {
    logger()->outputString(
        Error, "Pack resource from stream failed, due to cannot allocate {0} bytes", total);
    return nullptr;
  }
  if (!encryptBlocks(dataPlans, reader, target)) {
    logger()->outputString(Error, "Pack resource from stream failed, due to encrypt items failed");
    return nullptr;
  }
  if (!encryptFakeBlocks(fakePlans, options, target)) {
    logger()->outputString(Error,
                           "Pack resource from stream failed, due to encrypt fake items failed");
    return nullptr;
  }
  if (!mExternalData.empty()) {
    const uint32_t index = static_cast<uint32_t>(dataPlans.size() + fakePlans.size());
    if (!encryptExternalData(index, std::string(), target)) {
      logger()->outputString(Error,
                             "Pack resource from stream failed, due to encrypt contract failed");
      return nullptr;
    }
  }
  return target.finish();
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
    RefPtr<IStreamReader> block = mRootArchive->loadResource(blockPath);
    // The file reader told why a file that is there does not open.
    if (!block && Platform::isFile(buildFilePath(blockPath).c_str())) return 0;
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
