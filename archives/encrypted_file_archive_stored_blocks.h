// What the encrypted archive's source files share about stored blocks: the
// layout constants and item marks, and the checks of loading and repacking:
// the manifest items of one stored resource, the names the packer gives block
// files, whether bytes read from a block file are exactly one well-formed
// block of the item that lists them, whether a block walk covered its whole
// stream, and whether a resource holds a data block at all.
//
// The manifest file is enciphered with a key every packer knows, so its names
// and sizes are treated as untrusted input here. Plain functions without state;
// any thread may call them with its own arguments.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archives/encrypted_file_archive.h"

namespace ORNEL {

class ICrypto;

// A block starts with a 4-byte offset word; the 16-byte header lies at that
// offset (the layout is described in encrypted_file_archive_blocks.cpp).
inline constexpr uint32_t kOffsetBytes = 4;
inline constexpr uint32_t kHeaderBytes = 16;
// The offset word and the header: the smallest block there is.
inline constexpr uint32_t kOverheadBytes = kOffsetBytes + kHeaderBytes;
// Header indexes above this belong to fake blocks.
inline constexpr uint32_t kMaxDataIndex = 0xFFFFFF;
// Manifest items of data blocks carry a userData2 of at most this; fake
// block items carry more.
inline constexpr uint32_t kMaxDataUserData = 127;
// The one item of a resource stored as a plain copy.
inline constexpr const char* kCopyItemName = "__COPY__";

// A stored block file's name: an MD5 digest as 32 lower-case hex digits.
bool isBlockFileName(const std::string& fileName);

// The items of the manifest directory named like the resource, in manifest
// order (ascending fileName); items of directories below it are left out, so
// another resource stored under the same prefix never mixes in.
std::vector<IManifest::ItemData> getResourceItems(IManifest* manifest, const std::string& name);

// True when a directory below the one named like the resource holds items:
// another resource stored under the same prefix.
bool hasItemsBelow(IManifest* manifest, const std::string& name);

// The packer marks fake block items with userData2 above kMaxDataUserData.
bool isFakeItemData(const IManifest::ItemData& item);

// Unmasks the offset word and the header of a block held in memory. False
// when the header would not lie inside the sourceSize bytes held.
bool unmaskBlockHeader(ICrypto* headerCrypto, const uint8_t* source, uint32_t sourceSize,
                       uint32_t& offset, EncryptedFileArchive::BlockHeaderInfo& header);

// True when a block's offset word and header are those of a block the writer
// makes, whatever stream holds it: the header lies inside the block's own
// size bytes (4 <= offset, offset + 16 <= size), so does the content
// (offset - 4 <= itemSize, itemSize + 20 <= size), and the flags are Resource,
// or ExternalData on a data index.
bool isSoundBlock(uint32_t offset, const EncryptedFileArchive::BlockHeaderInfo& header);

// The kind of a block whose header is known: a data or fake block (the
// Resource flag), or the external data block (flags ExternalData only, as
// a sound block carries it).
bool isResourceBlock(const EncryptedFileArchive::BlockHeaderInfo& header);
bool isExternalDataBlock(const EncryptedFileArchive::BlockHeaderInfo& header);

// A resource holds at least one data block: fake and external data blocks
// alone carry none, and no writer makes a resource without one. Nothing
// reads, strips or repacks such a resource (it would come out as 0 bytes).
// True when the blocks of a walk hold one; otherwise false, with the "Error"
// line "{what} failed due to {holder} holds no data block".
bool holdsDataBlock(const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers,
                    const std::string& what, const std::string& holder = "the stream");
// The same for the manifest items of a stored resource, whose fake blocks
// are marked in their items.
bool holdsDataBlock(const std::vector<IManifest::ItemData>& items, const std::string& what,
                    const std::string& holder);

// True when bytes[0, count) hold exactly one sound block whose header gives
// count as its size; the unmasked header is handed back.
bool readWholeBlockHeader(ICrypto* headerCrypto, const uint8_t* bytes, uint32_t count,
                          EncryptedFileArchive::BlockHeaderInfo& header);

// True when a stored block's header is the one its manifest item describes:
// a data or fake block (flags Resource only) of the item's stored size and
// content size, fake exactly when the item says so.
bool blockMatchesItem(const EncryptedFileArchive::BlockHeaderInfo& header,
                      const IManifest::ItemData& item);

// The stream position of every block of a walk that began at start: each block
// starts where the one before it ends.
std::vector<uint64_t> getBlockPositions(
    uint64_t start, const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers);

// The blocks of a walk that began at start for which keep is true, in walk
// order, each with its stream position.
struct PlacedBlocks {
  std::vector<EncryptedFileArchive::BlockHeaderInfo> headers;
  std::vector<uint64_t> positions;
};
PlacedBlocks selectBlocks(uint64_t start,
                          const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers,
                          bool (*keep)(const EncryptedFileArchive::BlockHeaderInfo&));

// True when the stream, from its start to its end, is a run of sound blocks:
// the bytes of a packed stream, or of a single-file resource. Logs nothing,
// so it can look at any file.
bool walksAsBlocks(ICrypto* headerCrypto, IStreamReader* reader);

// True when the walk's blocks, from the reader's position, end exactly at the
// end of the stream: a walk that stopped at a bad header or whose last block
// runs past the end did not cover it.
bool walkCoversStream(IStreamReader* reader,
                      const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers);

// For readers that take a packed stream apart as it arrives.

// The offset word of a block (its 4 first bytes) and its 16-byte header,
// unmasked. Requires: headerCrypto is not null.
uint32_t unmaskOffsetWord(ICrypto* headerCrypto, const uint8_t* word);
EncryptedFileArchive::BlockHeaderInfo unmaskHeaderBytes(ICrypto* headerCrypto,
                                                        const uint8_t* bytes);

// The data blocks (Resource flag) of a list must carry the indexes 0..k-1,
// each once, and any other non-fake blocks (external data) one run of
// indexes after them; otherwise a block would be placed over another or
// content would close up over a missing block. Returns the first index that
// breaks this, or 0xFFFFFFFF when all is well.
uint32_t findBadDataIndex(const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers);

// Where the content of every non-fake index goes: the content sizes of the
// smaller indexes added up (what getOffsetFromBlocks gives), worked out once
// for the whole list, as (index, offset) in ascending index order. Requires:
// the indexes are unique.
std::vector<std::pair<uint32_t, uint64_t>> dataOffsets(
    const std::vector<EncryptedFileArchive::BlockHeaderInfo>& headers);
// The offset of an index listed by dataOffsets.
uint64_t offsetOf(const std::vector<std::pair<uint32_t, uint64_t>>& offsets, uint32_t index);

}  // namespace ORNEL
