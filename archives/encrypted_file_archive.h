// The encrypted archive: a directory tree of encrypted resources, plain copies
// and the encrypted "manifest.json" that lists them; with an empty root, a
// memory-only archive that turns streams into packed streams and back.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "archives/archive_template.h"
#include "archives/block_format.h"
#include "archives/block_plans.h"
#include "archives/crypto_interface.h"
#include "archives/encrypted_file_archive_interface.h"
#include "archives/manifest_interface.h"
#include "archives/store_files.h"
#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// Made only by the factory (constructor, then init). Shared by the packer's
// worker threads: the archive lock serialises the registration of a
// resource's blocks in the manifest and the taking of the manifest's text;
// the text is written to "manifest.json" under a lock of its own, and
// blocks are written and read without either. The ciphers keep no state between
// calls. Repacking by name goes through the unlocked file cache, so callers
// serialise repacks (the contract packer does).
class EncryptedFileArchive : public TArchive<TObject<IEncryptedFileArchive>> {
 public:
  // The manifest directory attribute of a stored resource.
  enum class StorageMode : uint32_t {
    BlockFiles = 1,
    SingleFile = 2,
  };

  EncryptedFileArchive(const std::string& root, const Options& options);
  // Makes the manifest and, unless memory-only, the root directories, the
  // root cache archive, and loads "manifest.json".
  bool init();

  // IArchive
  void traverseFiles(const std::string& path, ArchiveTraverseCallback callback,
                     void* context) override;
  bool removeAll() override;
  PassRefPtr<IStreamReader> loadResource(const std::string& name) override;
  PassRefPtr<IStreamWriter> createResource(const std::string& name) override;

  // IEncryptedFileArchive
  void update(uint32_t elapsedMs) override;
  std::vector<std::string> getBlockFiles(const std::string& name) override;
  uint32_t getBlockIndex(IStreamReader* reader) override;
  uint32_t getBlockSize(IStreamReader* reader) override;
  bool isEncryptedResource(const std::string& name) override;
  bool isEncryptedResource(IStreamReader* reader) override;
  bool encryptResourceFromStream(const std::string& name, IStreamReader* reader,
                                 const FileOptions& options) override;
  PassRefPtr<IStreamReader> loadResourceFromStream(IStreamReader* packed) override;
  PassRefPtr<IStreamReader> loadResourceExternalDataFromStream(IStreamReader* packed) override;
  uint32_t getExportResourceSize(const std::string& name, IStreamReader* externalData) override;
  PassRefPtr<IStreamReader> removeResourceExternalData(IStreamReader* packed) override;
  PassRefPtr<IStreamReader> repackResourceWithExternalData(const std::string& name,
                                                           IStreamReader* externalData,
                                                           const PackResourceOptions& options,
                                                           void* context) override;
  PassRefPtr<IStreamReader> repackResourceWithExternalData(IStreamReader* packed,
                                                           IStreamReader* externalData,
                                                           const PackResourceOptions& options,
                                                           void* context) override;
  PassRefPtr<IStreamReader> packResource(IStreamReader* reader,
                                         const FileOptions& options) override;
  bool flushManifestFile() override EXCLUDES(mManifestWriteLock, mLock);

  ~EncryptedFileArchive() override;

  // The block codec over the archive's two ciphers, for the readers of
  // packed streams that take them apart themselves (the download notifier).
  const BlockCodec& codec() const { return mCodec; }

  // The manifest file (encrypted_file_archive.cpp): read once by init, and
  // rewritten whole after every change packing or createResource makes.
  bool loadManifestFile(ICrypto* crypto);
  bool refreshManifestFile(ICrypto* crypto) EXCLUDES(mManifestWriteLock, mLock);
  // Logs every item of the manifest, one Debug line each.
  void dumpManifest();

 private:
  // The manifest file.
  // A deferred rewrite may be written now: its interval has passed.
  bool isManifestWriteDue() const;
  // Writes a rewrite that is still pending (deferred, or one that failed,
  // which stays pending), under mManifestWriteLock: the text is taken under
  // mLock and written without it.
  bool writePendingManifestFile(ICrypto* crypto) EXCLUDES(mManifestWriteLock, mLock);

  // Names and plain copies (encrypted_file_archive.cpp).
  // A name this archive stores a resource under: inside the root, not empty,
  // not nested deeper than the manifest file reads back, and not
  // "manifest.json" or its temporary "manifest.json.tmp" (nor below them) at
  // the top level. Logs an "Error" line when it refuses.
  bool isResourceNameAccepted(const std::string& name) const;
  // Takes a plain copy whose bytes did not all reach its file out of the
  // tree: its item (its directory too, unless that leads to other
  // resources) and its file.
  void dropPlainCopy(const std::string& name);
  // What the manifest directory of a resource holds, so that a call that
  // fails can put it back.
  struct DirectorySnapshot {
    bool existed = false;
    uint32_t attributes = 0;
    std::vector<IManifest::ItemData> items;  // its own, not those below it
  };
  DirectorySnapshot snapshotOf(const std::string& name);
  // Lists items and attributes for the resource in place of what before
  // holds, under the archive lock, so no manifest text has half of it.
  // Directories below it (other resources) stay.
  void replaceEntry(const std::string& name, const DirectorySnapshot& before, uint32_t attributes,
                    const std::vector<IManifest::ItemData>& items) EXCLUDES(mLock);
  // Takes the items replaceEntry added back out and puts before back. A
  // directory that did not exist goes again, unless it now leads to other
  // resources.
  void restoreEntry(const std::string& name, const DirectorySnapshot& before,
                    const std::vector<IManifest::ItemData>& added) EXCLUDES(mLock);

  // Packing (encrypted_file_archive_packing.cpp).
  // Plan the blocks and append their items to items, which the manifest
  // lists only once the blocks are stored.
  std::vector<BlockInfo> genBlockFiles(const std::string& name, uint32_t size, uint32_t count,
                                       std::vector<IManifest::ItemData>& items);
  std::vector<BlockInfo> genFakeBlockFiles(const std::string& name, uint32_t dataCount,
                                           uint32_t fakeSize, uint32_t fakeCount,
                                           std::vector<IManifest::ItemData>& items);
  // The four writing operations put their blocks through the codec's writeBlock.
  bool encryptItemFiles(const std::vector<IManifest::ItemData>& items, IStreamReader* source,
                        BlockTarget& target);
  bool encryptFakeItemFiles(const std::vector<IManifest::ItemData>& items,
                            const FileOptions& options, BlockTarget& target);
  bool encryptBlocks(const std::vector<BlockInfo>& plans, IStreamReader* source,
                     BlockTarget& target);
  bool encryptFakeBlocks(const std::vector<BlockInfo>& plans, const FileOptions& options,
                         BlockTarget& target);
  // The external data block, numbered index, composed into target.
  bool encryptExternalData(uint32_t index, const std::string& fileName, BlockTarget& target);
  // encryptResourceFromStream after its checks: plans the blocks, writes
  // them (through files, which puts them in place of the earlier version's)
  // and lists them in the manifest; the caller undoes the files when it
  // fails. Every file written is added to written.
  bool storeResource(const std::string& name, IStreamReader* reader, const FileOptions& options,
                     StoreFiles& files, StoreDirectories::Writing& writing,
                     std::vector<std::string>& written);
  // The files on disk of the resource the manifest lists as name: its single
  // file or plain copy, or its block files, the external data block file
  // beside them and any other file named like a block file in their
  // directory that no resource below it owns (left there by an earlier
  // version stored in more blocks); and whether that directory holds
  // anything else.
  EarlierFiles getStoredFiles(const std::string& name);

  // External data (encrypted_file_archive_external_data.cpp).
  // Composes the new external data block, numbered index, from all of
  // externalData into target.
  bool appendExternalData(uint32_t index, IStreamReader* externalData, BlockTarget& target);

  const uint32_t mFlags;
  std::vector<uint8_t> mKey;
  std::vector<uint8_t> mExternalData;
  bool mOptionsValid;  // false: a null array was given with a non-zero length
  // Manifest rewrites, deferred or not (Options flags bit 1).
  std::atomic<bool> mManifestPending{false};      // a change is not in the file yet
  std::atomic<bool> mManifestWriting{false};      // a deferred rewrite is claimed
  std::atomic<uint64_t> mNextManifestWriteMs{0};  // steady-clock milliseconds
  // Serialises the rewrites of "manifest.json"; taken before mLock.
  ThreadLock mManifestWriteLock;
  // The text of the last rewrite, its capacity kept for the next one.
  std::string mManifestText GUARDED_BY(mManifestWriteLock);
  // Makes a resource's entry change whole in the manifest's text: replacing
  // or restoring its items and attributes, and taking the text for a
  // rewrite, each hold it; nothing else does, and under it only the
  // manifest's own lock is taken.
  ThreadLock mLock;
  StoreDirectories mStoreDirectories;
  RefPtr<IFileCacheArchive> mRootArchive;  // null for a memory-only archive
  RefPtr<IManifest> mManifest;
  RefPtr<IXORCrypto> mHeaderCrypto;
  RefPtr<IRC4Crypto> mDataCrypto;
  BlockCodec mCodec;  // over the two ciphers above
};

}  // namespace ORNEL
