// The one object through which encrypted resources are stored, loaded, packed,
// repacked and told apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/archive_interface.h"

namespace ORNEL {

class IEncryptedFileArchive : public IArchive {
 public:
  // Read only by the constructor, which copies both byte arrays.
  struct Options {
    // bit 0: init does not create the root directories;
    // bit 1: packing rewrites "manifest.json" at most every couple of seconds
    // instead of after every resource, and the archive writes what is still
    // pending when it is released (for runs that store many resources).
    uint32_t flags;
    const uint8_t* key;
    uint32_t keyLength;
    const uint8_t* externalData;  // appended to every resource packed; null: none
    uint32_t externalDataLength;
  };

  using FakeDataCallback = void (*)(IEncryptedFileArchive* archive, uint8_t* buffer,
                                    uint32_t length);
  using CompleteCallback = void (*)(IEncryptedFileArchive* archive, const std::string& name);

  // The per-resource packing record.
  struct FileOptions {
    uint32_t flags;          // bit 0: one file per resource instead of one file per block
    uint32_t maxBlocks;      // data and fake blocks together; 0 refuses packing
    uint32_t maxFakeBlocks;  // when not 0, below maxBlocks
    FakeDataCallback fakeDataCallback;  // fills fake content; null: random bytes
    CompleteCallback completeCallback;  // after a stored resource; null: none
  };

  using SortKeyCallback = uint32_t (*)(uint32_t position, void* context);

  struct PackResourceOptions {
    // Orders the blocks of a repacked resource by ascending key; null keeps the order.
    SortKeyCallback sortKeyCallback;
  };

  virtual void update(uint32_t elapsedMs) = 0;
  virtual std::vector<std::string> getBlockFiles(const std::string& name) = 0;
  virtual uint32_t getBlockIndex(IStreamReader* reader) = 0;
  virtual uint32_t getBlockSize(IStreamReader* reader) = 0;
  virtual bool isEncryptedResource(const std::string& name) = 0;
  virtual bool isEncryptedResource(IStreamReader* reader) = 0;
  virtual bool encryptResourceFromStream(const std::string& name, IStreamReader* reader,
                                         const FileOptions& options) = 0;
  virtual PassRefPtr<IStreamReader> loadResourceFromStream(IStreamReader* packed) = 0;
  virtual PassRefPtr<IStreamReader> loadResourceExternalDataFromStream(IStreamReader* packed) = 0;
  virtual uint32_t getExportResourceSize(const std::string& name, IStreamReader* externalData) = 0;
  virtual PassRefPtr<IStreamReader> removeResourceExternalData(IStreamReader* packed) = 0;
  virtual PassRefPtr<IStreamReader> repackResourceWithExternalData(
      const std::string& name, IStreamReader* externalData, const PackResourceOptions& options,
      void* context) = 0;
  virtual PassRefPtr<IStreamReader> repackResourceWithExternalData(
      IStreamReader* packed, IStreamReader* externalData, const PackResourceOptions& options,
      void* context) = 0;
  virtual PassRefPtr<IStreamReader> packResource(IStreamReader* reader,
                                                 const FileOptions& options) = 0;
  // Added after the operations above, so that their order stays as it was:
  // writes "manifest.json" now when a rewrite is still pending (deferred by
  // Options flags bit 1, or one that failed). True when the file lists
  // everything the archive holds, also when nothing was pending or the
  // archive has no root; false, with an "Error" line, when the write failed.
  virtual bool flushManifestFile() = 0;
};

}  // namespace ORNEL
