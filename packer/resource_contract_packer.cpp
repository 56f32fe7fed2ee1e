#include "packer/resource_contract_packer.h"

#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/math.h"
#include "generated/resource_key.h"

using ORNEL::IEncryptedFileArchive;
using ORNEL::IStreamReader;
using ORNEL::PassRefPtr;
using ORNEL::RefPtr;
using ORNEL::ThreadLock;

namespace {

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
  // An empty root gives a memory-only archive: no tree to serve names from,
  // but the stream services work. Reading the manifest happens outside the
  // lock, so re-packs on the current tree go on meanwhile.
  RefPtr<IEncryptedFileArchive> loaded =
      getFactory()->createEncryptedFileArchive(rootPath, archiveOptions());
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
  // The archive refuses, and logs why, a stream that is not a whole packed
  // resource with a data block.
  PositionKeeper keeper(packed);
  return archive->removeResourceExternalData(packed);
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
  return archive->repackResourceWithExternalData(source, contractReader.get(), options, this);
}

PassRefPtr<IStreamReader> ResourceContractPacker::repackResource(const std::string& name,
                                                                 const uint8_t* contract,
                                                                 uint32_t contractSize) {
  // Re-packing never makes a resource without a contract.
  if (contract == nullptr || contractSize == 0) return nullptr;
  ThreadLock::Guard guard(mLock);
  // mArchive cannot be replaced while mLock is held, so it outlives the call.
  // The archive refuses, and logs why, a name that is no encrypted resource
  // of the tree (a plain copy, a directory above resources, the root).
  if (!mArchive) return nullptr;
  return repackLocked(mArchive.get(), name, contract, contractSize);
}

PassRefPtr<IStreamReader> ResourceContractPacker::repackResource(IStreamReader* packed,
                                                                 const uint8_t* contract,
                                                                 uint32_t contractSize) {
  if (contract == nullptr || contractSize == 0 || packed == nullptr) return nullptr;
  ThreadLock::Guard guard(mLock);
  if (!mArchive) return nullptr;
  // The archive refuses, and logs why, a stream that is not a whole packed
  // resource with a data block.
  PositionKeeper keeper(packed);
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
