// The one table of malformed blocks (support/malformed_blocks.h) against
// every reader of packed bytes: the rules of one block, the decryption of
// one block in its own bytes, the codec's walks, the archive's readers of a
// packed stream, the streaming decoder fed whole and byte by byte, the
// decrypting download notifier in both modes, and a resource stored as one
// file or as block files. Each refuses every row; none reads a stream whose
// one fault is the row's block.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "archives/encrypted_downloader_notifier.h"
#include "archives/encrypted_file_archive.h"
#include "archives/packed_stream_decoder.h"
#include "archives/stored_items.h"
#include "framework/factory_interface.h"
#include "framework/ref_ptr.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/malformed_blocks.h"
#include "support/streams.h"
#include "support/temp_dir.h"

namespace ORNEL {
namespace {

using corekit_test::ArchivePtr;
using corekit_test::BlockFault;
using corekit_test::impl;
using corekit_test::kNull;
using corekit_test::loadByName;
using corekit_test::MalformedBlock;
using corekit_test::malformedBlocks;
using corekit_test::openArchive;
using corekit_test::readerOver;
using corekit_test::repackName;
using corekit_test::writeFile;

// What a repack by name gives: the repacked bytes, or kNull.
// What a download hands the host, one entry per callback.
struct Host {
  std::vector<std::string> calls;

  static Host* of(void* context) { return static_cast<Host*>(context); }
  static bool contract(const uint8_t*, uint32_t, void* context) {
    of(context)->calls.push_back("contract");
    return true;
  }
  static bool resource(const uint8_t*, uint32_t, void* context) {
    of(context)->calls.push_back("resource");
    return true;
  }
  static void error(const uint8_t*, uint32_t, uint32_t status, const std::string& text,
                    void* context) {
    of(context)->calls.push_back("error " + std::to_string(status) + " " + text);
  }
};

class MalformedBlocksTest : public testing::Test {
 protected:
  const BlockCodec& codec() { return impl(mArchive.get())->codec(); }

  // Every row once, with its name in the failure messages.
  template <class Check>
  void forEachRow(Check check) {
    for (const MalformedBlock& row : malformedBlocks()) {
      SCOPED_TRACE(row.name);
      mCapture.logger().clear();
      check(row);
    }
  }

  // What the decrypting notifier hands the host for stream, fed in pieces of
  // piece bytes, its length told first when announced.
  std::vector<std::string> download(const std::string& stream, bool buffered, size_t piece,
                                    bool announced) {
    Host host;
    RefPtr<IEncryptedDownloaderNotifier> notifier(getFactory()->createEncryptedDownloaderNotifier(
        buffered, mArchive.get(), nullptr, &Host::contract, &Host::resource, &Host::error));
    if (announced) {
      static_cast<EncryptedDownloaderNotifier*>(notifier.get())->expectLength(stream.size());
    }
    for (size_t at = 0; at < stream.size(); at += piece) {
      notifier->onRecv(corekit_test::asBytes(stream) + at,
                       static_cast<uint32_t>(std::min(piece, stream.size() - at)), &host);
    }
    notifier->onComplete(&host);
    return host.calls;
  }

  corekit_test::ScopedCapture mCapture;  // the walks log every header
  ArchivePtr mArchive = openArchive(std::string());
};

// Each stream's one fault is its row's block: with a sound block in its
// place, every reader below reads the stream whole.
TEST_F(MalformedBlocksTest, WithoutItsBlockEveryStreamReads) {
  const std::vector<std::string> delivered = {"contract", "resource"};
  forEachRow([&](const MalformedBlock& row) {
    EXPECT_EQ(corekit_test::loadPacked(mArchive.get(), row.control), corekit_test::kTableContent);
    EXPECT_EQ(corekit_test::externalOf(mArchive.get(), row.control), corekit_test::kTableContract);
    RefPtr<IStreamReader> reader = readerOver(row.control);
    EXPECT_TRUE(walksAsBlocks(codec().headerCrypto(), reader.get()));
    PackedStreamDecoder decoder(codec());
    decoder.feed(corekit_test::asBytes(row.control), corekit_test::sizeOf(row.control));
    EXPECT_EQ(decoder.finish(), PackedStreamDecoder::Kind::Packed);
    for (bool buffered : {true, false}) {
      EXPECT_EQ(download(row.control, buffered, 1, false), delivered);
    }
  });
}

TEST_F(MalformedBlocksTest, TheRulesOfOneBlockRefuseEveryLayoutFault) {
  forEachRow([&](const MalformedBlock& row) {
    if (row.fault == BlockFault::Layout) {
      EXPECT_FALSE(isSoundBlock(row.offset, row.header));
    }
  });
}

TEST_F(MalformedBlocksTest, NoBlockDecryptsInItsOwnBytes) {
  forEachRow([&](const MalformedBlock& row) {
    // Exactly sized buffers, so that any stray access shows under ASan.
    std::string source = row.block;
    std::string destination(source.size(), '\0');
    RefPtr<IStreamWriter> writer = getFactory()->createStreamWriterFromMemory(0, true);
    EXPECT_EQ(codec().decryptResourceBlock(reinterpret_cast<uint8_t*>(&destination[0]),
                                           corekit_test::asBytes(source),
                                           corekit_test::sizeOf(source), writer.get()),
              kBlockFailed);
    EXPECT_EQ(writer->getOffset(), 0u);
    EXPECT_FALSE(mCapture.logger().errors().empty());
  });
}

TEST_F(MalformedBlocksTest, NoWalkCoversTheStream) {
  forEachRow([&](const MalformedBlock& row) {
    RefPtr<IStreamReader> reader = readerOver(row.stream);
    EXPECT_FALSE(walksAsBlocks(codec().headerCrypto(), reader.get()));
    // A block whose bytes are cut is the last, which a walk may claim to
    // the end of the stream; it never covers the stream.
    if (row.fault == BlockFault::Layout) {
      EXPECT_FALSE(codec().isEncryptedResource(reader.get()));
    }
    const std::vector<BlockHeaderInfo> headers = codec().decryptBlockHeaders(reader.get());
    EXPECT_FALSE(walkCoversStream(reader.get(), headers, "Walk"));
    EXPECT_EQ(reader->getOffset(), 0u);
  });
}

TEST_F(MalformedBlocksTest, TheArchiveReadsNoPackedStreamOfThem) {
  forEachRow([&](const MalformedBlock& row) {
    EXPECT_EQ(corekit_test::streamReadersThatRead(mArchive.get(), row.stream),
              std::vector<std::string>());
    EXPECT_FALSE(mCapture.logger().errors().empty());
  });
}

TEST_F(MalformedBlocksTest, TheStreamingDecoderBreaksOnEveryOne) {
  forEachRow([&](const MalformedBlock& row) {
    for (bool sizeKnown : {false, true}) {
      for (size_t piece : {row.stream.size(), size_t{1}}) {
        SCOPED_TRACE(std::string(sizeKnown ? "size known, " : "") + "pieces of " +
                     std::to_string(piece));
        PackedStreamDecoder decoder(codec());
        if (sizeKnown) decoder.expectSize(row.stream.size());
        for (size_t at = 0; at < row.stream.size(); at += piece) {
          decoder.feed(corekit_test::asBytes(row.stream) + at,
                       static_cast<uint32_t>(std::min(piece, row.stream.size() - at)));
        }
        EXPECT_EQ(decoder.finish(), PackedStreamDecoder::Kind::Broken);
      }
    }
  });
}

TEST_F(MalformedBlocksTest, EveryDownloadOfThemFailsInBothModes) {
  const std::vector<std::string> failed = {"error 200 Parse resource data failed"};
  forEachRow([&](const MalformedBlock& row) {
    for (bool buffered : {true, false}) {
      for (size_t piece : {row.stream.size(), size_t{1}}) {
        for (bool announced : {false, true}) {
          SCOPED_TRACE(std::string(buffered ? "buffered" : "unbuffered") + ", pieces of " +
                       std::to_string(piece) + (announced ? ", length told" : ""));
          EXPECT_EQ(download(row.stream, buffered, piece, announced), failed);
        }
      }
    }
  });
}

TEST_F(MalformedBlocksTest, StoredAsOneFileTheStreamNeitherLoadsNorRepacks) {
  corekit_test::TempDir dir;
  const std::string root = dir.file("tree");
  {
    ArchivePtr packer = openArchive(root, "licence=OLD-0001");
    ASSERT_TRUE(corekit_test::store(packer.get(), "single", corekit_test::patternBytes(300, 1),
                                    corekit_test::fileOptions(4, 1, true)));
  }
  forEachRow([&](const MalformedBlock& row) {
    writeFile(root + "/single", row.stream);
    ArchivePtr archive = openArchive(root);
    ASSERT_TRUE(archive);
    EXPECT_EQ(loadByName(archive.get(), "single"), kNull);
    EXPECT_EQ(repackName(archive.get(), "single", "licence=NEW-0001"), kNull);
    EXPECT_FALSE(mCapture.logger().errors().empty());
  });
}

// The row's block in the place of the block file whose block carries its
// index, the file's item made to describe it as a forger would: the block
// file readers' own checks (the size the item gives, flags, the index the
// item's place gives) let it through to the rules of the block.
TEST_F(MalformedBlocksTest, AsABlockFileTheBlockNeitherLoadsNorRepacks) {
  forEachRow([&](const MalformedBlock& row) {
    corekit_test::TempDir dir;
    const std::string root = dir.file("tree");
    const corekit_test::BlockFileResource stored =
        corekit_test::storeBlockFileResource(root, corekit_test::patternBytes(30, 2));
    ASSERT_EQ(stored.dataFiles.size(), 3u);
    const std::string file =
        isFakeItem(row.header) ? stored.fakeFile : stored.dataFiles.at(row.header.index);
    writeFile(stored.directory + "/" + file, row.block);
    RefPtr<IManifest> manifest = corekit_test::readTreeManifest(root);
    ASSERT_TRUE(manifest);
    const IManifest::ItemData* listed = manifest->getItem("res/" + file);
    ASSERT_NE(listed, nullptr);
    IManifest::ItemData item = *listed;
    item.size = row.header.itemSize;
    item.userData1 = static_cast<uint32_t>(row.block.size());
    ASSERT_TRUE(manifest->removeItem("res/" + file));
    ASSERT_TRUE(manifest->addItem("res", item));
    ASSERT_TRUE(corekit_test::writeTreeManifest(manifest.get(), root));

    ArchivePtr archive = openArchive(root);
    ASSERT_TRUE(archive);
    EXPECT_EQ(loadByName(archive.get(), "res"), kNull);
    EXPECT_EQ(repackName(archive.get(), "res", "licence=NEW-0001"), kNull);
    EXPECT_FALSE(mCapture.logger().errors().empty());
  });
}

}  // namespace
}  // namespace ORNEL
