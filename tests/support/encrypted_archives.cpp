/*
 * Test helpers around the encrypted file archive: they open archives with the built-in resource
 * key, store, pack and read resources through streams over strings, read and write the tree's
 * RC4-encrypted manifest, and damage stored block files in set ways. A second set works on packed
 * bytes directly: rc4 runs the content cipher, headerMask gives the one-byte mask XORed over
 * header words, craftBlock builds a block from a chosen header and decodeBlock reads one back
 * without the library, so tests can check the library's output against an independent reading.
 */
#include "support/encrypted_archives.h"

// RC4 is kept by OpenSSL 3 as a legacy interface; the reference cipher calls
// it directly.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rc4.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "archives/crypto_interface.h"
#include "archives/manifest_file.h"
#include "archives/stored_items.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "generated/resource_key.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace corekit_test {

using namespace ORNEL;

// An empty contract is passed as null with length 0 rather than as a pointer to no bytes; the key
// is always the built-in resource key.
ArchivePtr openArchive(const std::string& root, const std::string& contract, uint32_t flags) {
  const IEncryptedFileArchive::Options options{
      flags, SHARE::cResourceKey, SHARE::cResourceKeyLength,
      contract.empty() ? nullptr : reinterpret_cast<const uint8_t*>(contract.data()),
      static_cast<uint32_t>(contract.size())};
  return getFactory()->createEncryptedFileArchive(root, options);
}

// The static_cast does no check, so archive must really be an EncryptedFileArchive.
EncryptedFileArchive* impl(IEncryptedFileArchive* archive) {
  return static_cast<EncryptedFileArchive*>(archive);
}

IEncryptedFileArchive::FileOptions fileOptions(uint32_t maxBlocks, uint32_t maxFakeBlocks,
                                               bool singleFile) {
  // The first field is 1 in single-file mode and 0 otherwise; the two trailing pointers are left
  // null.
  return {singleFile ? 1u : 0u, maxBlocks, maxFakeBlocks, nullptr, nullptr};
}

bool store(IEncryptedFileArchive* archive, const std::string& name, const std::string& bytes,
           const IEncryptedFileArchive::FileOptions& options) {
  RefPtr<IStreamReader> reader = readerOver(bytes);
  return archive->encryptResourceFromStream(name, reader.get(), options);
}

bool storeCopy(IEncryptedFileArchive* archive, const std::string& name, const std::string& bytes) {
  RefPtr<IStreamWriter> writer = archive->createResource(name);
  // Gives false when createResource returns no writer, so writeAll is never called on null.
  return writer && writeAll(writer.get(), bytes);
}

std::string pack(IEncryptedFileArchive* archive, const std::string& bytes,
                 const IEncryptedFileArchive::FileOptions& options) {
  RefPtr<IStreamReader> reader = readerOver(bytes);
  RefPtr<IStreamReader> packed = archive->packResource(reader.get(), options);
  // A failed pack gives an empty string, unlike bytesOf, which gives kNull.
  return packed ? bytesOf(packed.get()) : std::string();
}

std::string bytesOf(IStreamReader* reader) {
  // A null reader maps to kNull; otherwise the reader is rewound, so the whole stream is read
  // whatever its current offset.
  if (reader == nullptr) return kNull;
  reader->seek(0, Begin);
  return readAll(reader);
}

std::string loadPacked(IEncryptedFileArchive* archive, const std::string& packed) {
  RefPtr<IStreamReader> reader = readerOver(packed);
  RefPtr<IStreamReader> plain = archive->loadResourceFromStream(reader.get());
  return bytesOf(plain.get());
}

std::string externalOf(IEncryptedFileArchive* archive, const std::string& packed) {
  RefPtr<IStreamReader> reader = readerOver(packed);
  RefPtr<IStreamReader> external = archive->loadResourceExternalDataFromStream(reader.get());
  return bytesOf(external.get());
}

std::string loadPacked(const std::string& packed) {
  // A throwaway archive serves this one call and is released on return.
  ArchivePtr archive = openArchive(std::string());
  return loadPacked(archive.get(), packed);
}

std::string externalOf(const std::string& packed) {
  ArchivePtr archive = openArchive(std::string());
  return externalOf(archive.get(), packed);
}

std::string loadByName(IEncryptedFileArchive* archive, const std::string& name) {
  RefPtr<IStreamReader> reader = archive->loadResource(name);
  return bytesOf(reader.get());
}

std::string repackName(IEncryptedFileArchive* archive, const std::string& name,
                       const std::string& contract, IEncryptedFileArchive::SortKeyCallback callback,
                       void* context) {
  // The contract text becomes the external data stream; the callback goes into the options, and
  // the context is passed beside them.
  RefPtr<IStreamReader> external = readerOver(contract);
  RefPtr<IStreamReader> result = archive->repackResourceWithExternalData(
      name, external.get(), IEncryptedFileArchive::PackResourceOptions{callback}, context);
  return bytesOf(result.get());
}

std::vector<std::string> streamReadersThatRead(IEncryptedFileArchive* archive,
                                               const std::string& bytes) {
  RefPtr<IStreamReader> reader = readerOver(bytes);
  RefPtr<IStreamReader> external = readerOver("licence=NEW-0001");
  // Each entry is one reading call on the same packed stream; a call counts as having read when it
  // returns a stream or has moved the reader's offset.
  const std::pair<const char*, std::function<PassRefPtr<IStreamReader>()>> readers[] = {
      {"content", [&] { return archive->loadResourceFromStream(reader.get()); }},
      {"external data", [&] { return archive->loadResourceExternalDataFromStream(reader.get()); }},
      {"stripping", [&] { return archive->removeResourceExternalData(reader.get()); }},
      {"repacking",
       [&] {
         return archive->repackResourceWithExternalData(reader.get(), external.get(), {}, nullptr);
       }},
  };
  std::vector<std::string> read;
  for (const auto& [name, call] : readers) {
    RefPtr<IStreamReader> result = call();
    // Rewinding after every call gives the next call the stream from its start, so one call's
    // reading cannot hide another's.
    if (result || reader->getOffset() != 0) read.push_back(name);
    reader->seek(0, Begin);
  }
  return read;
}

std::vector<BlockHeaderInfo> headersOf(IEncryptedFileArchive* archive, const std::string& packed) {
  RefPtr<IStreamReader> reader = readerOver(packed);
  return impl(archive)->codec().decryptBlockHeaders(reader.get());
}

std::vector<std::string> blocksOf(IEncryptedFileArchive* archive, const std::string& packed) {
  std::vector<std::string> blocks;
  size_t at = 0;
  // Blocks lie back to back and each header's size is that block's length, so the slices follow on
  // from offset 0; e.g. sizes 44 and 68 give bytes [0,44) and [44,112).
  for (const auto& header : headersOf(archive, packed)) {
    blocks.push_back(packed.substr(at, header.size));
    at += header.size;
  }
  return blocks;
}

BlockFileResource storeBlockFileResource(const std::string& top, const std::string& source) {
  BlockFileResource resource;
  resource.directory = top + "/res";
  ArchivePtr archive = openArchive(top, "0123456789");
  // On failure the resource comes back with only its directory set and all its lists empty.
  if (!archive || !store(archive.get(), "res", source, fileOptions(4, 1))) return resource;
  // Files keep manifest order; dataFiles and fakeFile split that list.
  for (const IManifest::ItemData& item : getResourceItems(readTreeManifest(top).get(), "res")) {
    resource.files.push_back(item.fileName);
    // The packer marks fake block items with a userData2 above 127.
    if (item.userData2 > 127) {
      resource.fakeFile = item.fileName;
    } else {
      resource.dataFiles.push_back(item.fileName);
    }
  }
  // A file in the directory that no item names is taken as the external data block; if there are
  // several, the last one iterated wins.
  for (const auto& entry : std::filesystem::directory_iterator(resource.directory)) {
    const std::string file = entry.path().filename().string();
    if (std::find(resource.files.begin(), resource.files.end(), file) == resource.files.end()) {
      resource.external = file;
    }
  }
  return resource;
}

const std::vector<BlockFileDamage>& blockFileDamages() {
  namespace fs = std::filesystem;
  using R = const BlockFileResource&;
  auto at = [](R r, const std::string& file) { return r.directory + "/" + file; };
  // Built once. Each damage changes a stored resource in place and picks files by position, so the
  // resource needs at least four block files, two of them data blocks.
  static const std::vector<BlockFileDamage> damages = {
      {"a block file is missing", [=](R r) { fs::remove(at(r, r.files[1])); }},
      {"a block file is one byte short",
       [=](R r) {
         const std::string bytes = readFile(at(r, r.files[0]));
         writeFile(at(r, r.files[0]), bytes.substr(0, bytes.size() - 1));
       }},
      {"a block file is one byte long",
       [=](R r) { writeFile(at(r, r.files[2]), readFile(at(r, r.files[2])) + "S"); }},
      {"a block file is empty", [=](R r) { writeFile(at(r, r.files[3]), ""); }},
      {"a block file holds other bytes of its size",
       [=](R r) { writeFile(at(r, r.files[0]), std::string(32, 'S')); }},
      {"a block file is the external data block",
       [=](R r) {
         // Every listed block file, not just one, gets the external block's bytes.
         for (const std::string& file : r.files)
           writeFile(at(r, file), readFile(at(r, r.external)));
       }},
      {"a data and the fake block file are swapped",
       [=](R r) { swapFiles(at(r, r.dataFiles[0]), at(r, r.fakeFile)); }},
      // Two data blocks of one size: each file is a sound block of the size
      // its item gives; only the index inside tells them apart.
      {"two data block files are swapped",
       [=](R r) { swapFiles(at(r, r.dataFiles[0]), at(r, r.dataFiles[1])); }},
      {"a block file is a directory",
       [=](R r) {
         // The file is removed first so that create_directory can take its name.
         fs::remove(at(r, r.files[0]));
         fs::create_directory(at(r, r.files[0]));
       }},
  };
  return damages;
}

RefPtr<IManifest> readTreeManifest(const std::string& root) {
  RefPtr<IManifest> manifest = getFactory()->createManifest();
  // The manifest file is RC4-encrypted with the resource key; a failed read gives null.
  RefPtr<IRC4Crypto> crypto =
      getFactory()->createRC4Crypto(SHARE::cResourceKey, SHARE::cResourceKeyLength);
  if (!readManifestFile(manifest.get(), crypto.get(), root + "/manifest.json")) return nullptr;
  return manifest;
}

bool writeTreeManifest(IManifest* manifest, const std::string& root) {
  RefPtr<IRC4Crypto> crypto =
      getFactory()->createRC4Crypto(SHARE::cResourceKey, SHARE::cResourceKeyLength);
  return writeManifestFile(manifest, crypto.get(), root + "/manifest.json");
}

const std::vector<uint8_t>& resourceKey() {
  // Built once from the resource key's bytes and kept for the life of the process.
  static const std::vector<uint8_t> key(SHARE::cResourceKey,
                                        SHARE::cResourceKey + SHARE::cResourceKeyLength);
  return key;
}

std::string rc4(const std::string& bytes, const std::vector<uint8_t>& key) {
  RC4_KEY schedule;
  RC4_set_key(&schedule, static_cast<int>(key.size()), key.data());
  std::string out(bytes.size(), '\0');
  // With empty input RC4 is not called, and the result stays empty.
  if (!bytes.empty()) {
    RC4(&schedule, bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        reinterpret_cast<unsigned char*>(&out[0]));
  }
  return out;
}

std::string readManifestText(const std::string& root) {
  // One RC4 pass over the whole file decrypts it, since RC4 from a fresh key schedule is its own
  // inverse.
  return rc4(readFile(root + "/manifest.json"));
}

void writeManifestText(const std::string& root, const std::string& json) {
  writeFile(root + "/manifest.json", rc4(json));
}

// Owns the XOR header crypto, keyed by genXORKey of the key, and the RC4 content crypto, and
// builds the codec over both.
OwnedCodec::OwnedCodec(const std::vector<uint8_t>& key)
    : mHeader(
          getFactory()->createXORCrypto(genXORKey(key.data(), static_cast<uint32_t>(key.size())))),
      mContent(getFactory()->createRC4Crypto(key.data(), static_cast<uint32_t>(key.size()))),
      mCodec(mHeader.get(), mContent.get()) {}

bool appendBlock(const BlockCodec& codec, IStreamWriter* writer, uint32_t index,
                 const std::string& content, uint32_t flags) {
  RefPtr<IStreamReader> source = readerOver(content);
  return codec.encryptResource(index, static_cast<uint32_t>(content.size()), flags, writer,
                               source.get());
}

std::string writeBlock(const BlockCodec& codec, uint32_t index, const std::string& content,
                       uint32_t flags) {
  RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
  EXPECT_TRUE(appendBlock(codec, writer.get(), index, content, flags));
  // The memory writer's buffer, up to its offset, is the one block just written.
  return std::string(reinterpret_cast<const char*>(writer->getBuffer()), writer->getOffset());
}

uint8_t headerMask() {
  // The mask is the byte sum of the resource key modulo 256; e.g. key bytes 200 and 100 sum to
  // 300, which masks to 44.
  uint32_t sum = 0;
  for (uint32_t i = 0; i < SHARE::cResourceKeyLength; ++i) sum += SHARE::cResourceKey[i];
  return static_cast<uint8_t>(sum);
}

std::string craftBlock(uint32_t offset, const BlockHeaderInfo& header, size_t length) {
  std::string bytes(length, '\0');
  // Positions are 64-bit so that an offset near 2^32 never wraps onto the
  // offset word.
  auto put = [&](uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      if (at + i < length) {
        bytes[at + i] = static_cast<char>(static_cast<uint8_t>(value >> (8 * i)) ^ headerMask());
      }
    }
  };
  // Word 0 holds the header's offset, and the header's four words sit at that offset. E.g. offset
  // 20 with length 44 writes bytes 0-3 and 20-35; the other bytes stay zero and unmasked, and
  // bytes of a word that fall at or past length are skipped.
  put(0, offset);
  put(offset, header.index);
  put(uint64_t{offset} + 4, header.itemSize);
  put(uint64_t{offset} + 8, header.size);
  put(uint64_t{offset} + 12, header.flags);
  return bytes;
}

namespace {

// The little-endian word at bytes[at], unmasked; 0 where it would run past
// the end.
uint32_t maskedWord(const std::string& bytes, uint64_t at, uint8_t mask) {
  if (at + 4 > bytes.size()) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i]) ^ mask) << (8 * i);
  }
  return value;
}

}  // namespace

DecodedBlock decodeBlock(const std::string& bytes, size_t at, uint8_t mask) {
  DecodedBlock block;
  // The first word gives the header's place relative to at; content lies between the offset word
  // and the header and continues after the 16-byte header.
  block.offset = maskedWord(bytes, at, mask);
  const uint64_t headerAt = uint64_t{at} + block.offset;
  block.header = {maskedWord(bytes, headerAt, mask), maskedWord(bytes, headerAt + 4, mask),
                  maskedWord(bytes, headerAt + 8, mask), maskedWord(bytes, headerAt + 12, mask)};
  // E.g. offset 20 and itemSize 30: 16 content bytes at at+4, then the other 14 after the header,
  // at at+36.
  const uint32_t firstLength = block.offset - 4;
  // An offset below 4, a first part longer than the item, or a second part running past the end
  // leaves content empty; the offset and header are still returned.
  if (block.offset < 4 || firstLength > block.header.itemSize ||
      headerAt + 16 + (block.header.itemSize - firstLength) > bytes.size()) {
    return block;
  }
  block.content = rc4(bytes.substr(at + 4, firstLength)) +
                  rc4(bytes.substr(headerAt + 16, block.header.itemSize - firstLength));
  return block;
}

std::vector<DecodedBlock> decodeBlocks(const std::string& bytes) {
  std::vector<DecodedBlock> blocks;
  size_t at = 0;
  while (at < bytes.size()) {
    blocks.push_back(decodeBlock(bytes, at));
    // A zero size would never advance, so decoding stops at that block, which is still kept.
    if (blocks.back().header.size == 0) break;
    at += blocks.back().header.size;
  }
  return blocks;
}

const std::vector<ForgedStream>& forgedStreams() {
  // Hand-written packed streams for tests of malformed input; each label gives the stream's length
  // and what it carries.
  static const std::vector<ForgedStream> streams = {
      {"44 bytes: a data block flagged resource and external data",
       fromHex("2622222222222222262222223a222222212222227809ba7f262222222222222322222222"
               "3622222223222222")},
      {"68 bytes: a fake block whose header lies past its own size",
       fromHex("2622222222222222292222220222222223222222751abf7f7fd3a7d40d685a00262222"
               "22222222202a2222222a22222223222222252222223e2222222022222200309800")},
  };
  return streams;
}

}  // namespace corekit_test
