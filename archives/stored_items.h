// The manifest items of stored resources, as the encrypted archive's source
// files share them: the marks the packer puts on items, the names it gives
// block files, the items of one stored resource, whether a block read from a
// block file is the one its item describes, and the reading of a resource's
// block files in item order.
//
// Every block of a resource stored as block files has a file of its own,
// named by the MD5 of "{name}/{position:08x}": data blocks take their planned
// position k, fake blocks data count + j and the external data block data
// count + fake count, so no two blocks of a resource share a file. Every data
// and fake block has an item; the external data block has none.
//
// The manifest file is enciphered with a key every packer knows, so its names
// and sizes are treated as untrusted input here. Plain functions without state;
// any thread may call them with its own arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "archives/manifest_interface.h"

namespace ORNEL {

// Manifest items of data blocks carry a userData2 of at most this; fake
// block items carry a random mark above it, up to kMaxFakeUserData.
inline constexpr uint32_t kMaxDataUserData = 127;
inline constexpr uint32_t kMaxFakeUserData = 255;
// The one item of a resource stored as a plain copy.
inline constexpr const char* kCopyItemName = "__COPY__";

// The name of the block file at position of the resource name: the MD5 of
// "{name}/{position:08x}".
std::string blockFileName(const std::string& name, uint32_t position);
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

// The largest stored block size of the items (0 for none), and their sum,
// in 64 bits: the sizes come from a manifest read from disk.
uint32_t getChunkMaxSize(const std::vector<IManifest::ItemData>& items);
uint64_t getChunkTotalSize(const std::vector<IManifest::ItemData>& items);

// The content sizes of the data items (fake blocks are marked in their
// items), added up: what holdsContent asks of a resource stored as block
// files.
uint64_t getDataContentSize(const std::vector<IManifest::ItemData>& items);

// An item the packer could have written: a block file name and sizes that are
// not 0. False, with an "Error" line opening with what, when it is not.
// Loading and repacking by name ask it of every block file they open.
bool isStoredItem(const IManifest::ItemData& item, const std::string& what);

// True when a stored block's header is the one its manifest item describes:
// a data or fake block (flags Resource only) of the item's stored size and
// content size, fake exactly when the item says so.
bool blockMatchesItem(const BlockHeaderInfo& header, const IManifest::ItemData& item);

// Checks that every block file of the resource name (in directory, the
// resource's directory below the root) is there with the stored size its item
// gives, and adds those sizes up: the bytes decryptResource will read. False,
// with an "Error" line, when one is missing, unnamed like a block file, or of
// another size.
bool measureBlockFiles(const std::string& name, const std::string& directory,
                       const std::vector<IManifest::ItemData>& items, uint64_t& total);

// Decrypts the block files of a resource stored as block files, in item
// order, to the writer's position: fake blocks write nothing, each data block
// must carry the next index. The content bytes written (0 for no item), or
// kBlockFailed, with an "Error" line, when a file is missing, of another size
// than its item gives, or not the block its item describes.
uint32_t decryptResource(const BlockCodec& codec, const std::string& name,
                         const std::string& directory, IStreamWriter* writer,
                         const std::vector<IManifest::ItemData>& items);

}  // namespace ORNEL
