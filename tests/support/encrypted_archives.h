// Helpers for tests of the encrypted archive: opening archives with the
// resource key, storing and packing byte strings, reading streams back, and
// reading and rewriting a tree's manifest file to forge it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "archives/crypto_interface.h"
#include "archives/encrypted_file_archive.h"
#include "archives/manifest_interface.h"
#include "framework/ref_ptr.h"

namespace corekit_test {

using ArchivePtr = ORNEL::RefPtr<ORNEL::IEncryptedFileArchive>;

// An archive on root with the resource key; contract, when not empty, is the
// external data appended to every resource it packs; flags are its options
// flags. Null when it does not open.
ArchivePtr openArchive(const std::string& root, const std::string& contract = std::string(),
                       uint32_t flags = 0);

// The archive object behind the interface, for its internal operations.
ORNEL::EncryptedFileArchive* impl(ORNEL::IEncryptedFileArchive* archive);

ORNEL::IEncryptedFileArchive::FileOptions fileOptions(uint32_t maxBlocks, uint32_t maxFakeBlocks,
                                                      bool singleFile = false);

// Stores bytes as the resource name; true when packing succeeded.
bool store(ORNEL::IEncryptedFileArchive* archive, const std::string& name, const std::string& bytes,
           const ORNEL::IEncryptedFileArchive::FileOptions& options);
// Stores bytes as a plain copy through createResource.
bool storeCopy(ORNEL::IEncryptedFileArchive* archive, const std::string& name,
               const std::string& bytes);
// The packed stream of bytes as a byte string; empty when packing failed.
std::string pack(ORNEL::IEncryptedFileArchive* archive, const std::string& bytes,
                 const ORNEL::IEncryptedFileArchive::FileOptions& options);

// What bytesOf gives for a null reader.
inline constexpr const char* kNull = "<null>";
// A reader's bytes from its start (the plain bytes of a masked external data
// reader), or kNull for a null reader. The position is left at the end.
std::string bytesOf(ORNEL::IStreamReader* reader);
// The plain content of a packed stream, or kNull when it does not load.
std::string loadPacked(ORNEL::IEncryptedFileArchive* archive, const std::string& packed);
// The external data of a packed stream, or kNull when it has none.
std::string externalOf(ORNEL::IEncryptedFileArchive* archive, const std::string& packed);
// The same, read by a memory-only archive with the resource key.
std::string loadPacked(const std::string& packed);
std::string externalOf(const std::string& packed);
// The resource name loaded whole, or kNull when it does not load.
std::string loadByName(ORNEL::IEncryptedFileArchive* archive, const std::string& name);
// The packed stream that repacking the resource name with the contract
// gives, or kNull when it fails.
std::string repackName(ORNEL::IEncryptedFileArchive* archive, const std::string& name,
                       const std::string& contract,
                       ORNEL::IEncryptedFileArchive::SortKeyCallback callback = nullptr,
                       void* context = nullptr);

// The archive's readers of a packed stream that read bytes as one, or did
// not leave the reader where it was: the content, the external data,
// stripping and repacking, each given a reader at the start of bytes. Empty
// when every one refused it and left the reader alone.
std::vector<std::string> streamReadersThatRead(ORNEL::IEncryptedFileArchive* archive,
                                               const std::string& bytes);

// The headers of a run of blocks, walked by the archive.
std::vector<ORNEL::BlockHeaderInfo> headersOf(ORNEL::IEncryptedFileArchive* archive,
                                              const std::string& packed);
// The byte ranges of those blocks: each block's bytes.
std::vector<std::string> blocksOf(ORNEL::IEncryptedFileArchive* archive, const std::string& packed);

// "res" stored as block files in a new tree at top, with a 10-byte contract
// and at most 4 data and 1 fake block: 30 bytes of source make 3 data blocks
// and 1 fake block of 10 bytes each, so every block file, the external data
// block's too, has 32 bytes and a swap keeps every size right.
struct BlockFileResource {
  std::string directory;               // where the block files are
  std::vector<std::string> files;      // the block files the manifest lists
  std::vector<std::string> dataFiles;  // those of them that hold data blocks
  std::string fakeFile;                // the one that holds the fake block
  std::string external;                // the one file beside them it does not list
};
// Empty files when storing fails.
BlockFileResource storeBlockFileResource(const std::string& top, const std::string& source);

// One way of damaging the block files of such a resource after it was
// stored; every reader by name must then refuse it.
struct BlockFileDamage {
  const char* what;
  std::function<void(const BlockFileResource& stored)> damage;
};
// Every way the tests damage a stored resource's block files. A file
// overwritten with other bytes holds 32 bytes of 'S'.
const std::vector<BlockFileDamage>& blockFileDamages();

// The manifest of the tree at root, read from its file with the resource key;
// null when it does not read.
ORNEL::RefPtr<ORNEL::IManifest> readTreeManifest(const std::string& root);
// Rewrites the tree's manifest file from manifest.
bool writeTreeManifest(ORNEL::IManifest* manifest, const std::string& root);

// The resource key's bytes.
const std::vector<uint8_t>& resourceKey();
// RC4 straight from OpenSSL, independent of the archive's cipher objects.
std::string rc4(const std::string& bytes, const std::vector<uint8_t>& key = resourceKey());
// The tree's manifest file deciphered with the resource key by rc4.
std::string readManifestText(const std::string& root);
// Writes json as the tree's manifest file, enciphered with the resource key.
void writeManifestText(const std::string& root, const std::string& json);

// The two ciphers of a key (the resource key unless given) and the block
// codec over them, made without an archive; the ciphers live as long as it.
class OwnedCodec {
 public:
  explicit OwnedCodec(const std::vector<uint8_t>& key = resourceKey());
  OwnedCodec(const OwnedCodec&) = delete;
  OwnedCodec& operator=(const OwnedCodec&) = delete;

  const ORNEL::BlockCodec& codec() const { return mCodec; }

 private:
  ORNEL::RefPtr<ORNEL::IXORCrypto> mHeader;
  ORNEL::RefPtr<ORNEL::IRC4Crypto> mContent;
  ORNEL::BlockCodec mCodec;
};

// Writes one block of content to writer with the codec's block writer; true
// when it did.
bool appendBlock(const ORNEL::BlockCodec& codec, ORNEL::IStreamWriter* writer, uint32_t index,
                 const std::string& content, uint32_t flags);
// One block on its own, as written by appendBlock (which must succeed).
std::string writeBlock(const ORNEL::BlockCodec& codec, uint32_t index, const std::string& content,
                       uint32_t flags);

// The low byte of the resource key's byte sum, which masks block headers.
uint8_t headerMask();
// A block laid out by hand: the offset word and the header masked (as far as
// they fit in length), zero bytes elsewhere.
std::string craftBlock(uint32_t offset, const ORNEL::BlockHeaderInfo& header, size_t length);

// A block decoded by hand, straight from its bytes, independent of the
// archive's own reading: the offset word and the header unmasked with mask,
// and the two content parts deciphered by rc4, each from keystream position 0.
struct DecodedBlock {
  uint32_t offset = 0;
  ORNEL::BlockHeaderInfo header{};
  // Empty when the offset and the header do not place the content inside the
  // bytes given.
  std::string content;
  bool fake() const { return header.index > 0xFFFFFF; }
};
// The block that starts at bytes[at]; offset and header stay 0 where they
// would lie past the end of bytes.
DecodedBlock decodeBlock(const std::string& bytes, size_t at = 0, uint8_t mask = headerMask());
// Every block of a run of blocks, in physical order, up to a block of size 0
// or the end of bytes.
std::vector<DecodedBlock> decodeBlocks(const std::string& bytes);

// Two streams under the resource key forged to pass the stream-wide checks,
// which every reader must refuse: a data block flagged as the contract too,
// whose stripping would keep "licence=DEMO-0002;user=bob" readable, and a
// fake block whose header lies past its own end.
struct ForgedStream {
  const char* name;
  std::string bytes;
};
const std::vector<ForgedStream>& forgedStreams();

}  // namespace corekit_test
