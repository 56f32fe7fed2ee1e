// The encrypted archive: a directory tree of encrypted resources, plain copies
// and the encrypted "manifest.json" that lists them; with an empty root, a
// memory-only archive that turns streams into packed streams and back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "archives/crypto.h"
#include "archives/encrypted_file_archive_interface.h"
#include "archives/manifest_interface.h"
#include "archives/t_archive.h"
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
  // The block format's records, under the names the archive's readers and
  // writers have always used.
  using BlockHeaderInfo = ORNEL::BlockHeaderInfo;
  using BlockFlag = ORNEL::BlockFlag;
  using BlockInfo = ORNEL::BlockInfo;

  // The manifest directory attribute of a stored resource.
  enum class StorageMode : uint32_t {
    BlockFiles = 1,
    SingleFile = 2,
  };

  // Where composeBlock takes the plain content of a block from.
  class BlockContent {
   public:
    virtual ~BlockContent() = default;
    // Puts the next length content bytes at destination; the count put
    // (kStreamError on a read failure).
    virtual uint32_t take(uint8_t* destination, uint32_t length) = 0;
    // True when the content comes in one call for all of it.
    virtual bool takesWhole() const { return false; }
  };

  // Content read from a stream at its position, part by part.
  class ReaderContent : public BlockContent {
   public:
    explicit ReaderContent(IStreamReader* reader) : mReader(reader) {}
    uint32_t take(uint8_t* destination, uint32_t length) override {
      return mReader->readBuffer(destination, length);
    }

   private:
    IStreamReader* mReader;
  };

  // Where the writing operations put the blocks they compose: room for the
  // next block of size bytes (null when there is none), then the block once
  // composed there, with its block file name (empty for a packed stream).
  // deliver answers the bytes that reached their place: size when all did,
  // kStreamError when no file or writer could be made for them.
  class BlockTarget {
   public:
    virtual ~BlockTarget() = default;
    virtual uint8_t* room(uint32_t size) = 0;
    virtual uint32_t deliver(const std::string& fileName, const uint8_t* block, uint32_t size) = 0;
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
  bool flushManifestFile() override;

  ~EncryptedFileArchive() override;

  // Block format (encrypted_file_archive_blocks.cpp).
  bool encryptResource(ICrypto* crypto, uint32_t index, uint32_t itemSize, uint32_t flags,
                       IStreamWriter* writer, IStreamReader* reader);
  // Lays out one whole block of itemSize content bytes in
  // block[0, getArrangeBlockSize(itemSize)): draws its header offset, puts
  // the content in its two places, enciphers each in place, masks the offset
  // word and the header and draws the filler. encryptResource writes what
  // this composes; packing composes into the packed stream or a block file's
  // bytes directly. False, with encryptResource's "Error" line, when the
  // content falls short; block then holds no plain byte.
  bool composeBlock(ICrypto* crypto, uint32_t index, uint32_t itemSize, uint32_t flags,
                    BlockContent& content, uint8_t* block);
  // offset, when given, receives the block's header offset.
  bool decryptBlockHeader(IStreamReader* reader, BlockHeaderInfo& header,
                          uint32_t* offset = nullptr);
  // source holds sourceSize bytes, one whole block; destination has room for
  // its content. The content size, 0 for a fake block, 0xFFFFFFFF on failure.
  uint32_t decryptResourceBlock(ICrypto* crypto, uint8_t* destination, const uint8_t* source,
                                uint32_t sourceSize, IStreamWriter* writer);
  // The listed blocks, one after the other from the reader's position (fake
  // blocks passed over), decrypted into one memory reader (XOR-masked with
  // cExternalDataKey when masked).
  PassRefPtr<IStreamReader> decryptResourceToStreamReader(
      ICrypto* crypto, IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
      bool masked);
  // The same with each listed block read at its own stream position
  // (positions[i] for headers[i]), wherever it lies: the readers of a packed
  // stream take a stream's data blocks and its external data blocks each by
  // their own places, whatever lies between them.
  PassRefPtr<IStreamReader> decryptPlacedBlocksToStreamReader(
      ICrypto* crypto, IStreamReader* reader, const std::vector<BlockHeaderInfo>& headers,
      const std::vector<uint64_t>& positions, bool masked);

  // Packing (encrypted_file_archive_packing.cpp).
  std::vector<BlockInfo> genBlockFiles(const std::string& name, uint32_t size, uint32_t count);
  std::vector<BlockInfo> genFakeBlockFiles(const std::string& name, uint32_t dataCount,
                                           uint32_t fakeSize, uint32_t fakeCount);
  std::vector<IManifest::ItemData> getManifestItems(
      const std::string& name, const std::function<bool(const IManifest::ItemData&)>& accept);
  // What became of one block written by writeBlock, for the caller's
  // "Error" line.
  enum class BlockOutcome { Written, NoWriter, NotEncrypted };
  // Composes one block where target gives room and hands it over
  // (encryptResource's steps, without a writer): NoWriter when there is no
  // room or no file for it; NotEncrypted, with encryptResource's "Error"
  // line, when it could not be composed or written whole.
  BlockOutcome writeBlock(ICrypto* crypto, uint32_t index, uint32_t itemSize, uint32_t flags,
                          BlockContent& content, const std::string& fileName, BlockTarget& target);
  // The four writing operations put their blocks through writeBlock.
  bool encryptItemFiles(ICrypto* crypto, const std::vector<IManifest::ItemData>& items,
                        IStreamReader* source, BlockTarget& target);
  bool encryptFakeItemFiles(ICrypto* crypto, const std::vector<IManifest::ItemData>& items,
                            const FileOptions& options, BlockTarget& target);
  bool encryptBlocks(ICrypto* crypto, const std::vector<BlockInfo>& plans, IStreamReader* source,
                     BlockTarget& target);
  bool encryptFakeBlocks(ICrypto* crypto, const std::vector<BlockInfo>& plans,
                         const FileOptions& options, BlockTarget& target);
  // The external data block, numbered index, composed into target.
  bool encryptExternalData(ICrypto* crypto, uint32_t index, const std::string& fileName,
                           BlockTarget& target);
  static uint32_t getChunkMaxSize(const std::vector<IManifest::ItemData>& items);
  // Summed in 64 bits: the sizes come from a manifest read from disk.
  static uint64_t getChunkTotalSize(const std::vector<IManifest::ItemData>& items);
  void dumpManifest();

  // The manifest file (encrypted_file_archive.cpp).
  bool loadManifestFile(ICrypto* crypto);
  bool refreshManifestFile(ICrypto* crypto);
  // A deferred rewrite may be written now: its interval has passed.
  bool isManifestWriteDue() const;
  // Writes a rewrite that is still pending (deferred, or one that failed,
  // which stays pending), under mManifestWriteLock: the text is taken under
  // mLock and written without it. Requires: neither lock held.
  bool writePendingManifestFile(ICrypto* crypto);
  // A name this archive stores a resource under: inside the root, not empty,
  // not nested deeper than the manifest file reads back, and not
  // "manifest.json" or its temporary "manifest.json.tmp" (nor below them) at
  // the top level. Logs an "Error" line when it refuses.
  bool isResourceNameAccepted(const std::string& name) const;

  // The cache archive on the root that files are written and read through;
  // null for a memory-only archive.
  IFileCacheArchive* getRootArchive() const { return mRootArchive.get(); }

  // Takes a plain copy whose bytes did not all reach its file out of the
  // tree: its item (its directory too, unless that leads to other
  // resources) and its file.
  void dropPlainCopy(const std::string& name);

  // Loading (encrypted_file_archive_loading.cpp).
  std::vector<BlockHeaderInfo> decryptBlockHeaders(IStreamReader* reader);
  uint32_t decryptResource(ICrypto* crypto, const std::string& name, IStreamWriter* writer,
                           const std::vector<IManifest::ItemData>& items);

  // For readers of a packed stream held whole, walking it once: the walk
  // of isEncryptedResource, handing back its headers, which are then those
  // of decryptBlockHeaders when it returns true.
  bool walkEncryptedResource(IStreamReader* reader, std::vector<BlockHeaderInfo>* headers);
  // loadResourceFromStream and loadResourceExternalDataFromStream on the
  // stream's walk.
  PassRefPtr<IStreamReader> loadResourceFromWalk(IStreamReader* packed,
                                                 const std::vector<BlockHeaderInfo>& headers);
  PassRefPtr<IStreamReader> loadExternalDataFromWalk(IStreamReader* packed,
                                                     const std::vector<BlockHeaderInfo>& headers);

  // The two ciphers, for readers that take a packed stream apart as it
  // arrives (packed_stream_decoder.cpp).
  IXORCrypto* getHeaderCrypto() const { return mHeaderCrypto.get(); }
  IRC4Crypto* getDataCrypto() const { return mDataCrypto.get(); }

  // External data (encrypted_file_archive_external_data.cpp).
  // Composes the new external data block, numbered index, from all of
  // externalData into target.
  bool appendExternalData(uint32_t index, IStreamReader* externalData, BlockTarget& target);
  template <class T>
  static void sortItems(std::vector<T>& items, SortKeyCallback callback, void* context);

 private:
  // encryptResourceFromStream after the resource's earlier directory is
  // gone: plans and lists the blocks, writes them and rewrites the manifest
  // file. The caller removes the directory again when it fails.
  bool storeResource(const std::string& name, IStreamReader* reader, const FileOptions& options,
                     std::vector<std::string>& created);
  // The files below the root of the resource the manifest lists as name: its
  // single file or plain copy, or its block files and the external data block
  // file beside them.
  std::vector<std::string> getStoredFiles(const std::string& name);
  // Removes the files of a resource no longer listed, and its block directory
  // when that is left empty.
  void removeStoredFiles(const std::string& name, const std::vector<std::string>& files);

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
  // Guarded by mManifestWriteLock.
  std::string mManifestText;
  ThreadLock mLock;
  RefPtr<IFileCacheArchive> mRootArchive;  // null for a memory-only archive
  RefPtr<IManifest> mManifest;
  RefPtr<IXORCrypto> mHeaderCrypto;
  RefPtr<IRC4Crypto> mDataCrypto;
};

}  // namespace ORNEL
