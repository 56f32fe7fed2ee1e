// The contract packer: serves the resources of an encrypted resource tree
// re-packed with a contract of the caller's choosing, reads contracts back and
// strips them.
#pragma once

#include <cstdint>
#include <string>

#include "archives/encrypted_file_archive_interface.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"
#include "framework/tickable_object_interface.h"

namespace ORNEL {

// Every stream handed out is a new object with one reference for the caller,
// or null on failure. Streams and bytes passed in stay the caller's. The
// contract packer writes no log line of its own: the archive logs why a
// service fails.
class IResourceContractPacker : public ITickableObject {
 public:
  // update(elapsedMs), from ITickableObject, ages the loaded archive's file
  // cache; a host that keeps a contract packer calls it regularly.

  // Opens the tree at rootPath (root directories are created) in place of
  // the current one; a failed load leaves no tree. True when a tree is loaded.
  // An empty rootPath loads a memory-only archive: the stream services work,
  // and no name is a resource.
  virtual bool loadArchive(const std::string& rootPath) = 0;
  // The loaded archive with a reference for the caller, or null.
  virtual PassRefPtr<IEncryptedFileArchive> getArchive() = 0;
  // A new packed stream with the blocks of packed (read from its position)
  // and no contract block. The position of packed is kept.
  virtual PassRefPtr<IStreamReader> removeResourceContract(IStreamReader* packed) = 0;
  // The named encrypted resource of the tree, its blocks shuffled and the
  // contract appended as one new contract block.
  virtual PassRefPtr<IStreamReader> repackResource(const std::string& name, const uint8_t* contract,
                                                   uint32_t contractSize) = 0;
  // The same for a packed stream (read from its position, which is kept);
  // every contract block it carried is dropped.
  virtual PassRefPtr<IStreamReader> repackResource(IStreamReader* packed, const uint8_t* contract,
                                                   uint32_t contractSize) = 0;
  // The decrypted contract of a packed stream, as an XOR-masked memory
  // stream (read it through readBuffer or peekBuffer); null when it has none.
  virtual PassRefPtr<IStreamReader> getContract(IStreamReader* packed) = 0;
  // The same for a packed stream stored in the file at path.
  virtual PassRefPtr<IStreamReader> getContract(const std::string& path) = 0;
};

}  // namespace ORNEL
