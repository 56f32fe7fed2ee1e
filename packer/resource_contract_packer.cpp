#include "packer/resource_contract_packer.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "framework/platform/paths.h"
#include "generated/resource_key.h"

using ORNEL::Error;
using ORNEL::IEncryptedFileArchive;
using ORNEL::IStreamReader;
using ORNEL::logger;
using ORNEL::PassRefPtr;
using ORNEL::RefPtr;
using ORNEL::ThreadLock;

namespace {

// An empty name, or one that cleans to nothing ("." or "a/.."), would name the
// root itself and with it every resource of the tree.
bool isResourceName(const std::string& name) {
  return !ORNEL::Platform::cleanupPath(name, true).empty();
}

// A re-packed stream ends with its one contract block. When its first block
// is already the whole stream, it carries no resource block, and no reader
// could decrypt a resource out of it.
bool carriesResourceBlock(IEncryptedFileArchive* archive, IStreamReader* repacked) {
  const uint32_t first = archive->getBlockSize(repacked);
  return first != 0 && first < repacked->getSize();
}

// Puts a caller's stream back where the archive found it, so the same stream
// can be handed over again.
class PositionKeeper {
 public:
  explicit PositionKeeper(IStreamReader* stream) : mStream(stream), mStart(stream->getOffset()) {}
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;
  ~PositionKeeper() {
    if (mStart != ORNEL::kStreamError) mStream->seek(static_cast<long>(mStart), ORNEL::Begin);
  }

 private:
  IStreamReader* mStream;
  uint32_t mStart;
};

}  // namespace

ResourceContractPacker::~ResourceContractPacker() = default;

IEncryptedFileArchive::Options ResourceContractPacker::archiveOptions() {
  // The same key as every archive the resource packer writes; the contract
  // comes with each re-pack instead.
  IEncryptedFileArchive::Options options{};
  options.flags = 0;  // root directories are created
  options.key = ORNEL::SHARE::cResourceKey;
  options.keyLength = ORNEL::SHARE::cResourceKeyLength;
  options.externalData = nullptr;
  options.externalDataLength = 0;
  return options;
}

uint32_t ResourceContractPacker::randomBlockOrder(uint32_t position, void* context) {
  return ORNEL::Math::random();
}

void ResourceContractPacker::update(uint32_t elapsedMs) {
  // The archive's file cache has no lock; re-packs read it under mLock.
  ThreadLock::Guard guard(mLock);
  if (mArchive) mArchive->update(elapsedMs);
}

bool ResourceContractPacker::loadArchive(const std::string& rootPath) {
  RefPtr<IEncryptedFileArchive> loaded;
  if (rootPath.empty()) {
    // An empty root would give a memory-only archive without any tree.
    logger()->outputString(Error, "Load archive failed, due to the root path is empty");
  } else {
    // Reading the manifest happens outside the lock, so re-packs on the
    // current tree go on meanwhile.
    loaded = getFactory()->createEncryptedFileArchive(rootPath, archiveOptions());
  }
  // The replaced tree is let go after mLock; calls still using it keep it
  // alive until they return.
  RefPtr<IEncryptedFileArchive> previous;
  {
    ThreadLock::Guard guard(mLock);
    previous = mArchive;
    mArchive = loaded;
  }
  return !loaded.isNull();
}

PassRefPtr<IEncryptedFileArchive> ResourceContractPacker::getArchive() {
  ThreadLock::Guard guard(mLock);
  return PassRefPtr<IEncryptedFileArchive>(mArchive);
}

PassRefPtr<IStreamReader> ResourceContractPacker::removeResourceContract(IStreamReader* packed) {
  if (packed == nullptr) return nullptr;
  RefPtr<IEncryptedFileArchive> archive = getArchive();
  if (!archive) return nullptr;
  PositionKeeper keeper(packed);
  // The block walk stops quietly at the first bad header; a stream cut there
  // would lose resource blocks without a word.
  if (!archive->isEncryptedResource(packed)) {
    logger()->outputString(
        Error, "Remove resource contract failed, due to the stream is not a packed resource");
    return nullptr;
  }
  RefPtr<IStreamReader> stripped = archive->removeResourceExternalData(packed);
  if (!stripped) return nullptr;
  if (stripped->getSize() == 0) {
    logger()->outputString(
        Error, "Remove resource contract failed, due to the stream holds no resource block");
    return nullptr;
  }
  return PassRefPtr<IStreamReader>(stripped);
}

template <class Source>
PassRefPtr<IStreamReader> ResourceContractPacker::repackLocked(IEncryptedFileArchive* archive,
                                                               Source source,
                                                               const uint8_t* contract,
                                                               uint32_t contractSize) {
  // The reader only lends the caller's bytes to the archive for this call.
  RefPtr<IStreamReader> contractReader = getFactory()->createStreamReaderFromMemory(
      const_cast<uint8_t*>(contract), contractSize, false);
  if (!contractReader) return nullptr;
  const IEncryptedFileArchive::PackResourceOptions options{
      &ResourceContractPacker::randomBlockOrder};
  RefPtr<IStreamReader> repacked =
      archive->repackResourceWithExternalData(source, contractReader.get(), options, this);
  if (!repacked) return nullptr;
  if (!carriesResourceBlock(archive, repacked.get())) {
    logger()->outputString(Error,
                           "Repack resource failed, due to the resource holds no resource block");
    return nullptr;
  }
  return PassRefPtr<IStreamReader>(repacked);
}

PassRefPtr<IStreamReader> ResourceContractPacker::repackResource(const std::string& name,
                                                                 const uint8_t* contract,
                                                                 uint32_t contractSize) {
  // Re-packing never makes a resource without a contract.
  if (contract == nullptr || contractSize == 0) return nullptr;
  if (!isResourceName(name)) {
    logger()->outputString(Error, "Repack resource failed, due to '{0}' names no resource", name);
    return nullptr;
  }
  ThreadLock::Guard guard(mLock);
  // mArchive cannot be replaced while mLock is held, so it outlives the call.
  if (!mArchive) return nullptr;
  // The manifest lists items for plain copies and for the directories above
  // resources too; only an encrypted resource has blocks to re-pack.
  if (!mArchive->isEncryptedResource(name)) {
    logger()->outputString(Error, "Repack resource failed, due to '{0}' is not encrypted resource",
                           name);
    return nullptr;
  }
  return repackLocked(mArchive.get(), name, contract, contractSize);
}

PassRefPtr<IStreamReader> ResourceContractPacker::repackResource(IStreamReader* packed,
                                                                 const uint8_t* contract,
                                                                 uint32_t contractSize) {
  if (contract == nullptr || contractSize == 0 || packed == nullptr) return nullptr;
  ThreadLock::Guard guard(mLock);
  if (!mArchive) return nullptr;
  PositionKeeper keeper(packed);
  // A stream cut short at a bad header would be re-packed without the blocks
  // behind it.
  if (!mArchive->isEncryptedResource(packed)) {
    logger()->outputString(Error,
                           "Repack resource failed, due to the stream is not a packed resource");
    return nullptr;
  }
  return repackLocked(mArchive.get(), packed, contract, contractSize);
}

PassRefPtr<IStreamReader> ResourceContractPacker::getContract(IStreamReader* packed) {
  if (packed == nullptr) return nullptr;
  RefPtr<IEncryptedFileArchive> archive = getArchive();
  if (!archive) return nullptr;
  return archive->loadResourceExternalDataFromStream(packed);
}

PassRefPtr<IStreamReader> ResourceContractPacker::getContract(const std::string& path) {
  if (path.empty()) return nullptr;
  RefPtr<IEncryptedFileArchive> archive = getArchive();
  if (!archive) return nullptr;
  RefPtr<IStreamReader> file = getFactory()->createStreamReaderFromFile(path);
  if (!file) return nullptr;
  return archive->loadResourceExternalDataFromStream(file.get());
}
