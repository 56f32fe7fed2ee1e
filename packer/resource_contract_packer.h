// The contract packer over an encrypted archive keyed with the resource key.
#pragma once

#include <cstdint>
#include <string>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/thread_lock.h"
#include "packer/resource_contract_packer_interface.h"

// Made with one reference for its creator and owned through its references.
// Safe to share between threads: mLock serialises the re-packs and update,
// because both reach the archive's file cache, which has no lock of its own.
// The other services copy a reference to the archive under mLock and then work
// without it, so a tree replaced by loadArchive stays alive until every call
// that uses it has returned. mLock is taken before any lock of the archive.
class ResourceContractPacker : public ORNEL::TObject<ORNEL::IResourceContractPacker> {
 public:
  ResourceContractPacker() = default;
  ~ResourceContractPacker() override;

  void update(uint32_t elapsedMs) override;
  bool loadArchive(const std::string& rootPath) override;
  ORNEL::PassRefPtr<ORNEL::IEncryptedFileArchive> getArchive() override;
  ORNEL::PassRefPtr<ORNEL::IStreamReader> removeResourceContract(
      ORNEL::IStreamReader* packed) override;
  ORNEL::PassRefPtr<ORNEL::IStreamReader> repackResource(const std::string& name,
                                                         const uint8_t* contract,
                                                         uint32_t contractSize) override;
  ORNEL::PassRefPtr<ORNEL::IStreamReader> repackResource(ORNEL::IStreamReader* packed,
                                                         const uint8_t* contract,
                                                         uint32_t contractSize) override;
  ORNEL::PassRefPtr<ORNEL::IStreamReader> getContract(ORNEL::IStreamReader* packed) override;
  ORNEL::PassRefPtr<ORNEL::IStreamReader> getContract(const std::string& path) override;

  // The sort key of every block position of a re-pack: a fresh random
  // number, so the blocks come out in a new order on every call. The context
  // is not read.
  static uint32_t randomBlockOrder(uint32_t position, void* context);

  // The options of every archive a contract packer opens: the resource key,
  // root directories created, no contract of the archive's own.
  static ORNEL::IEncryptedFileArchive::Options archiveOptions();

 private:
  // The archive's re-pack with the contract wrapped in a reader, or null.
  template <class Source>
  ORNEL::PassRefPtr<ORNEL::IStreamReader> repackLocked(ORNEL::IEncryptedFileArchive* archive,
                                                       Source source, const uint8_t* contract,
                                                       uint32_t contractSize) REQUIRES(mLock);

  ORNEL::ThreadLock mLock;
  // Null until a load succeeds.
  ORNEL::RefPtr<ORNEL::IEncryptedFileArchive> mArchive GUARDED_BY(mLock);
};
