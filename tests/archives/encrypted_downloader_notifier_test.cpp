/*
 * Drives the encrypted downloader notifier the way a downloader would: it calls onRecv, onError
 * and onComplete, and it records every host callback in order in a Host. The streams fed in are
 * packed by the packer's encryptStream, or built block by block with the fixture archive's codec.
 * Cases run in both buffered and unbuffered mode, in whole and chunked feeds, and with or without
 * an announced length. Each case expects exactly one outcome: contract then resource, plain bytes
 * passed through, or a single error, most often kParseFailed. A second fixture repeats the checks
 * through the HTTP downloader against a local test server, and one test checks how TrackedBuffer
 * grows.
 */
#include "archives/encrypted_downloader_notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archives/block_format.h"
#include "archives/tracked_buffer.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/object_template.h"
#include "packer/corekit_packer.h"
#include "support/capturing_logger.h"
#include "support/encrypted_archives.h"
#include "support/freed_blocks.h"
#include "support/http_test_server.h"
#include "support/packer_results.h"
#include "support/streams.h"
#include "support/temp_dir.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

using corekit_test::ArchivePtr;
using corekit_test::impl;

// A wait for a download that never ends fails the program in seconds.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(60));

// The contract packed into most streams here; the contract callback must receive exactly these
// bytes back.
const std::string kContract = "licence=DL-0001;user=alice";

// What the host's four callbacks received, in order.
struct Host {
  // One recorded callback. Equality compares all four fields, so an expected vector checks kind,
  // payload, status and text together.
  struct Call {
    // Status and text default to 0 and empty, so header, contract and resource records name only
    // kind and bytes.
    Call(std::string kind, std::string bytes, uint32_t status = 0, std::string text = "")
        : kind(std::move(kind)), bytes(std::move(bytes)), status(status), text(std::move(text)) {}

    std::string kind;  // "header", "contract", "resource" or "error"
    // The payload as received; for an error with no body it holds the marker "<null>", so a
    // missing body differs from an empty one.
    std::string bytes;
    uint32_t status;
    std::string text;
    bool operator==(const Call& other) const {
      return kind == other.kind && bytes == other.bytes && status == other.status &&
             text == other.text;
    }
  };

  // Every callback in arrival order. Tests compare the whole vector, so any extra, missing or
  // reordered call fails them.
  std::vector<Call> calls;
  // What the contract callback returns. Set to false, it makes the host refuse the contract, which
  // the tests expect to end in kParseFailed with no resource.
  bool acceptContract = true;
  // What the resource callback returns. Refusing still records the resource, and the failure
  // follows it.
  bool acceptResource = true;

  // Casts the opaque context back. Every static callback below assumes the context is the Host
  // that feed passed through.
  static Host* of(void* context) { return static_cast<Host*>(context); }
  // Records the header text and always accepts it.
  static bool header(const std::string& text, void* context) {
    of(context)->calls.push_back({"header", text});
    return true;
  }
  // Copies the contract into a string at once, since the notifier's copy is wiped after the call
  // (see ContractCopiesAreWipedBeforeTheirMemoryGoes).
  static bool contract(const uint8_t* data, uint32_t length, void* context) {
    of(context)->calls.push_back(
        {"contract", std::string(reinterpret_cast<const char*>(data), length)});
    return of(context)->acceptContract;
  }
  static bool resource(const uint8_t* data, uint32_t length, void* context) {
    of(context)->calls.push_back(
        {"resource", std::string(reinterpret_cast<const char*>(data), length)});
    return of(context)->acceptResource;
  }
  // Records status and text as given; a null data pointer becomes "<null>", which is what
  // kParseFailed expects.
  static void error(const uint8_t* data, uint32_t length, uint32_t status, const std::string& text,
                    void* context) {
    std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), length) : "<null>";
    of(context)->calls.push_back({"error", bytes, status, text});
  }

  // The resource calls joined (unbuffered plain data may come in pieces).
  std::string resourceBytes() const {
    // Concatenates resource payloads in order, so plain data split over many calls compares
    // against the whole text.
    std::string all;
    for (const Call& call : calls) {
      if (call.kind == "resource") all += call.bytes;
    }
    return all;
  }
  size_t count(const std::string& kind) const {
    // Adds each bool match as 0 or 1.
    size_t found = 0;
    for (const Call& call : calls) found += call.kind == kind;
    return found;
  }
};

// What an unbuffered download hands the host, watched from the test's thread
// while the transfer runs on the request thread.
class WatchedHost {
 public:
  // Runs on the request thread. It appends under the lock and then notifies, so a waiter on the
  // test thread rechecks the byte count after each piece.
  static bool resource(const uint8_t* data, uint32_t length, void* context) {
    WatchedHost* host = static_cast<WatchedHost*>(context);
    std::lock_guard<std::mutex> guard(host->mLock);
    host->mResource.append(reinterpret_cast<const char*>(data), length);
    ++host->mResourceCalls;
    host->mChanged.notify_all();
    return true;
  }
  // Contract and error calls are only counted; the plain-file test expects none of them.
  static bool contract(const uint8_t*, uint32_t, void* context) {
    static_cast<WatchedHost*>(context)->other();
    return true;
  }
  static void error(const uint8_t*, uint32_t, uint32_t, const std::string&, void* context) {
    static_cast<WatchedHost*>(context)->other();
  }

  // Waits (at most 20 s) until count resource bytes have arrived.
  bool waitForResourceBytes(size_t count) {
    std::unique_lock<std::mutex> lock(mLock);
    // The predicate is rechecked on every wake, spurious ones included. The result is false only
    // if 20 seconds pass with fewer than count bytes.
    return mChanged.wait_for(lock, std::chrono::seconds(20),
                             [&] { return mResource.size() >= count; });
  }
  std::string resourceBytes() {
    // Returns a copy made under the lock, so the caller's string cannot race with later appends.
    std::lock_guard<std::mutex> guard(mLock);
    return mResource;
  }
  size_t resourceCalls() {
    std::lock_guard<std::mutex> guard(mLock);
    return mResourceCalls;
  }
  size_t otherCalls() {
    std::lock_guard<std::mutex> guard(mLock);
    return mOtherCalls;
  }

 private:
  // Shared by the contract and error callbacks, which may also run on the request thread.
  void other() {
    std::lock_guard<std::mutex> guard(mLock);
    ++mOtherCalls;
  }

  // Guards mResource and both counters, which are written on the request thread and read on the
  // test thread.
  std::mutex mLock;
  std::condition_variable mChanged;
  std::string mResource;
  size_t mResourceCalls = 0;
  size_t mOtherCalls = 0;
};

// The single call a host gets when a stream does not read: no body, status 200 and this fixed
// text.
const Host::Call kParseFailed{"error", "<null>", 200, "Parse resource data failed"};

// Wraps one expected call as a vector so it compares against Host::calls.
std::vector<Host::Call> calls(const Host::Call& only) {
  return {only};
}

// Wires Host's static callbacks into a new notifier. Passing withContract as false hands over a
// null contract callback, which decides whether a stream lacking a contract fails (see
// ContractCallbacksDecide).
RefPtr<IEncryptedDownloaderNotifier> makeNotifier(bool buffered, IEncryptedFileArchive* archive,
                                                  bool withContract = true) {
  return RefPtr<IEncryptedDownloaderNotifier>(getFactory()->createEncryptedDownloaderNotifier(
      buffered, archive, &Host::header, withContract ? &Host::contract : nullptr, &Host::resource,
      &Host::error));
}

// One download fed straight to the notifier in chunks of chunk bytes (0:
// whole); with announced, its length is told first, as the downloader tells
// a response's Content-Length.
void feedContext(IDownloaderNotifier* notifier, const std::string& bytes, size_t chunk,
                 void* context, bool announced = false) {
  // expectLength belongs to the concrete class and not the interface, hence the dynamic_cast.
  // Inside a void function, ASSERT_NE returns early if the cast fails.
  if (announced) {
    auto* decrypting = dynamic_cast<EncryptedDownloaderNotifier*>(notifier);
    ASSERT_NE(decrypting, nullptr);
    decrypting->expectLength(bytes.size());
  }
  // Chunk 0 means one onRecv with everything. The max with 1 keeps the step from being 0. For 10
  // bytes: chunk 0 gives one call of 10, and chunk 4 gives 4, 4 and 2.
  const size_t step = chunk == 0 ? std::max<size_t>(bytes.size(), 1) : chunk;
  for (size_t at = 0; at < bytes.size(); at += step) {
    // The last piece is cut to what remains, so min(step, remaining) never reads past the string.
    notifier->onRecv(corekit_test::asBytes(bytes) + at,
                     static_cast<uint32_t>(std::min(step, bytes.size() - at)), context);
  }
  // Completion is sent even for an empty download; EmptyDownload depends on that call alone to
  // produce its single empty resource.
  notifier->onComplete(context);
}

// Same as feedContext, with a Host as the context.
void feed(IDownloaderNotifier* notifier, const std::string& bytes, size_t chunk, Host& host,
          bool announced = false) {
  feedContext(notifier, bytes, chunk, &host, announced);
}

// A packed stream made by the packer's exported encryptStream.
std::string encryptWithPacker(const std::string& source, const std::string& contract,
                              uint32_t maxBlocks = 8, uint32_t maxFakeBlocks = 2) {
  // An empty contract is passed as a null pointer with length 0, which produces a stream without a
  // contract. maxBlocks and maxFakeBlocks go straight to the packer.
  CorekitPackedStream* stream =
      encryptStream(corekit_test::asBytes(source), corekit_test::sizeOf(source),
                    contract.empty() ? nullptr : corekit_test::asBytes(contract),
                    corekit_test::sizeOf(contract), maxBlocks, maxFakeBlocks);
  // EXPECT, not ASSERT, because the function returns a value. On failure it returns an empty
  // string, and the caller's expectations then fail on it.
  EXPECT_NE(stream, nullptr);
  if (stream == nullptr) return std::string();
  // The bytes are copied out before the stream is freed; the returned string owns them.
  std::string bytes = corekit_test::packedBytes(stream);
  freeStream(stream);
  return bytes;
}

// Every test gets a fresh log capture and a fresh archive. The notifier reads blocks with the
// archive's codec, and writeBlock uses the same one.
class EncryptedDownloaderNotifierTest : public ::testing::Test {
 protected:
  corekit_test::ScopedCapture mCapture;  // the archive's walk logs every header
  // Opened from an empty path.
  ArchivePtr mArchive = corekit_test::openArchive(std::string());
};

// For every size, mode, chunking and announcement, the host must get the contract and then the
// whole resource in a single call, even when unbuffered.
TEST_F(EncryptedDownloaderNotifierTest, ContractThenResourceInBothModesAndAnyChunks) {
  // patternBytes is seeded with the size, so each of the three sources differs in content as well
  // as length.
  for (size_t size : {5u, 20000u, 300000u}) {
    const std::string source = corekit_test::patternBytes(size, static_cast<uint32_t>(size));
    const std::string packed = encryptWithPacker(source, kContract);
    for (bool buffered : {true, false}) {
      std::vector<size_t> chunks = {0, 4097};
      // One-byte chunks are fed only to streams under 30000 bytes; the larger ones get whole and
      // 4097-byte feeds.
      if (packed.size() < 30000) chunks.push_back(1);
      for (size_t chunk : chunks) {
        for (bool announced : {false, true}) {
          Host host;
          RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
          feed(notifier.get(), packed, chunk, host, announced);
          const std::vector<Host::Call> expected = {{"contract", kContract}, {"resource", source}};
          EXPECT_EQ(host.calls, expected)
              << size << (buffered ? " buffered " : " unbuffered ") << "in chunks of " << chunk
              << (announced ? ", length announced" : "");
        }
      }
    }
  }
}

// The contract and resource callbacks, and whether a contract callback exists, decide the outcome
// for the same payload.
TEST_F(EncryptedDownloaderNotifierTest, ContractCallbacksDecide) {
  const std::string source = corekit_test::patternBytes(5000, 1);
  const std::string withContract = encryptWithPacker(source, kContract);
  const std::string withoutContract = encryptWithPacker(source, std::string());
  struct Case {
    const char* what;
    std::string packed;
    bool contractCallback;
    bool acceptContract;
    bool acceptResource;
    std::vector<Host::Call> calls;
  };
  // Without a contract callback, the stream's contract is skipped and the resource still arrives.
  // A refused contract stops before the resource. A refused resource is still delivered once, then
  // the failure follows. A stream without a contract fails only when a contract callback was
  // given.
  const Case cases[] = {
      {"no contract callback", withContract, false, true, true, {{"resource", source}}},
      {"contract refused",
       withContract,
       true,
       false,
       true,
       {{"contract", kContract}, kParseFailed}},
      {"resource refused",
       withContract,
       true,
       true,
       false,
       {{"contract", kContract}, {"resource", source}, kParseFailed}},
      {"no contract in the stream", withoutContract, true, true, true, {kParseFailed}},
      {"no contract, none asked for", withoutContract, false, true, true, {{"resource", source}}},
  };
  for (const Case& c : cases) {
    for (bool buffered : {true, false}) {
      // Cleared on each pass, so the log check sees only this download's lines.
      mCapture.logger().clear();
      Host host;
      host.acceptContract = c.acceptContract;
      host.acceptResource = c.acceptResource;
      RefPtr<IEncryptedDownloaderNotifier> notifier =
          makeNotifier(buffered, mArchive.get(), c.contractCallback);
      feed(notifier.get(), c.packed, 4097, host);
      EXPECT_EQ(host.calls, c.calls) << c.what << (buffered ? " buffered" : " unbuffered");
      // The "no any external data" line must appear exactly when a contract was asked for and the
      // stream has none.
      const bool missing = c.packed == withoutContract && c.contractCallback;
      EXPECT_EQ(mCapture.logger().contains(
                    "Get decrypted resource data failed, due to no any external data"),
                missing)
          << c.what;
    }
  }
}

// Contracts of 16383, 16384 and 16385 bytes sit on either side of the notifier's 16384-byte stack
// buffer; 1 and 100000 are the far ends.
TEST_F(EncryptedDownloaderNotifierTest, ContractsOfEverySizeArriveWhole) {
  const std::string source = "the resource";
  for (size_t size : {1u, 16383u, 16384u, 16385u, 100000u}) {
    const std::string contract = corekit_test::patternBytes(size, 77);
    // Three blocks and one fake block at most, enough for a short resource.
    const std::string packed = encryptWithPacker(source, contract, 3, 1);
    for (bool buffered : {true, false}) {
      Host host;
      RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
      feed(notifier.get(), packed, 4097, host);
      const std::vector<Host::Call> expected = {{"contract", contract}, {"resource", source}};
      EXPECT_EQ(host.calls, expected) << size;
    }
  }
}

// The notifier's own copy of a contract, on the stack below 16384 bytes and
// from the memory tracker from there on, is wiped whole before the resource
// goes out, and the tracker's block before it is freed. Unbuffered, the
// decoder's copy is wiped before its memory goes.
TEST_F(EncryptedDownloaderNotifierTest, ContractCopiesAreWipedBeforeTheirMemoryGoes) {
  // Records what the contract callback was handed and, when the resource arrives, what became of
  // that memory.
  struct Watch {
    corekit_test::FreedBlocks* freed = nullptr;
    bool buffered = false;
    // Only the address is kept; after the resource it is looked up among freed blocks or read
    // directly.
    const uint8_t* copy = nullptr;  // what the contract callback got
    std::string contract;
    std::string seenAtResource;  // the copy when the resource came, if still there
    // Set when the copy's address lies inside a block the tracker freed before the resource
    // callback ran.
    std::optional<corekit_test::FreedBlocks::Block> freedAtResource;
    bool resourceCame = false;

    static Watch* of(void* context) { return static_cast<Watch*>(context); }
    static bool onContract(const uint8_t* data, uint32_t length, void* context) {
      of(context)->copy = data;
      of(context)->contract.assign(reinterpret_cast<const char*>(data), length);
      return true;
    }
    static void onError(const uint8_t*, uint32_t, uint32_t, const std::string& text, void*) {
      ADD_FAILURE() << text;
    }
    static bool onResource(const uint8_t*, uint32_t, void* context) {
      Watch* watch = of(context);
      watch->resourceCame = true;
      // Only the buffered mode is inspected at resource time; the unbuffered decoder copy is
      // checked after the notifier is gone.
      if (!watch->buffered || watch->copy == nullptr) return true;
      // A block of the tracker that is gone is never read: what it held
      // when it was freed is known. A copy on the stack is read: the frame
      // that handed it over hands the resource over too.
      watch->freedAtResource = watch->freed->at(watch->copy);
      if (!watch->freedAtResource) {
        watch->seenAtResource.assign(reinterpret_cast<const char*>(watch->copy),
                                     watch->contract.size());
      }
      return true;
    }
  };
  const std::string source = "the resource";
  for (size_t size : {50u, 1000u, 16383u, 16384u, 16385u, 100000u}) {
    const std::string contract = corekit_test::patternBytes(size, 1234);
    const std::string packed = encryptWithPacker(source, contract, 3, 1);
    for (bool buffered : {true, false}) {
      SCOPED_TRACE(std::to_string(size) + (buffered ? " buffered" : " unbuffered"));
      corekit_test::FreedBlocks freed;
      Watch watch;
      watch.freed = &freed;
      watch.buffered = buffered;
      {
        // A null header callback: no header is sent in these feeds.
        RefPtr<IEncryptedDownloaderNotifier> notifier(
            getFactory()->createEncryptedDownloaderNotifier(buffered, mArchive.get(), nullptr,
                                                            &Watch::onContract, &Watch::onResource,
                                                            &Watch::onError));
        // The notifier lives only inside this block, so by the checks below it is released and
        // every copy it made is freed.
        feedContext(notifier.get(), packed, 4097, &watch);
      }
      ASSERT_EQ(watch.contract, contract);
      ASSERT_TRUE(watch.resourceCame);
      // Below 16384 bytes the copy is on the stack: it is never found among freed blocks, and it
      // reads as zeros when the resource comes.
      if (buffered && size < 16384) {
        EXPECT_FALSE(watch.freedAtResource) << "a short contract is copied to the stack";
        EXPECT_TRUE(corekit_test::allZero(watch.seenAtResource));
      } else if (buffered) {
        ASSERT_TRUE(watch.freedAtResource) << "a long contract is copied to the tracker";
        // The tracker block freed for a long contract holds exactly the contract's length, all
        // zero.
        EXPECT_EQ(watch.freedAtResource->bytes.size(), size);
        EXPECT_TRUE(corekit_test::allZero(watch.freedAtResource->bytes));
      } else {
        // Unbuffered, the callback's pointer belongs to the decoder. After the notifier is gone it
        // must be a freed block whose first size bytes were zeroed; the block may be larger, hence
        // ASSERT_GE.
        const auto decoded = freed.at(watch.copy);
        ASSERT_TRUE(decoded) << "the decoder's copy comes from the tracker";
        ASSERT_GE(decoded->bytes.size(), size);
        EXPECT_TRUE(corekit_test::allZero(decoded->bytes.substr(0, size)));
      }
    }
  }
}

// A second download through the same notifier whose contract does not read
// (its blocks leave a gap in their indexes, or it comes twice) fails: the
// contract of the first is never handed over again.
TEST_F(EncryptedDownloaderNotifierTest, ABadContractNeverBringsBackTheLastOne) {
  // Blocks written with the archive's own codec, so the notifier reads them like packer output.
  const BlockCodec& blocks = impl(mArchive.get())->codec();
  using corekit_test::writeBlock;
  // A resource split into data blocks with indexes 0 and 1.
  const std::string data = writeBlock(blocks, 0, "first half, ", BlockFlag::Resource) +
                           writeBlock(blocks, 1, "second half", BlockFlag::Resource);
  // A contract block with index 2, following the data.
  const std::string contract = writeBlock(blocks, 2, "licence=OTHER", BlockFlag::ExternalData);
  // Two second downloads: a contract in blocks 2 and 4, leaving 3 missing, and a whole contract
  // block repeated.
  const std::pair<const char*, std::string> seconds[] = {
      {"a gap between its two blocks",
       data + writeBlock(blocks, 2, "licence=", BlockFlag::ExternalData) +
           writeBlock(blocks, 4, "OTHER", BlockFlag::ExternalData)},
      {"it comes twice", data + contract + contract},
  };
  const std::string first = encryptWithPacker("first resource", kContract);
  for (const auto& [what, second] : seconds) {
    for (bool buffered : {true, false}) {
      SCOPED_TRACE(std::string(what) + (buffered ? " buffered" : " unbuffered"));
      RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
      Host one;
      // The first download is fed whole and must deliver normally, or the rest is meaningless.
      feed(notifier.get(), first, 0, one);
      const std::vector<Host::Call> expected = {{"contract", kContract},
                                                {"resource", "first resource"}};
      ASSERT_EQ(one.calls, expected);
      Host two;
      mCapture.logger().clear();
      // Fed in 5-byte chunks through the same notifier. It must fail alone, with the
      // missing-contract line logged, and kContract must not be handed over again.
      feed(notifier.get(), second, 5, two);
      EXPECT_EQ(two.calls, calls(kParseFailed));
      EXPECT_TRUE(mCapture.logger().contains("no any external data"));
    }
  }
}

// Fake and external data blocks carry no resource, however large, and
// neither do data blocks of 0 bytes: in neither mode does the host get a
// contract or an empty resource, only the failure.
TEST_F(EncryptedDownloaderNotifierTest, StreamsWithoutContentFail) {
  const BlockCodec& blocks = impl(mArchive.get())->codec();
  using corekit_test::writeBlock;
  const std::string fake = writeBlock(blocks, 0x1000000, "filler bytes", 1);
  const std::string otherFake = writeBlock(blocks, 0xABCDEF0, "other filler", 1);
  const std::string empty = writeBlock(blocks, 0, "", 1);
  struct Case {
    const char* what;
    std::string stream;
    bool hasContract;
  };
  const Case cases[] = {
      {"a fake block and a contract", fake + writeBlock(blocks, 1, kContract, 2), true},
      {"two fake blocks", fake + otherFake, false},
      {"two fake blocks and a contract", fake + otherFake + writeBlock(blocks, 2, kContract, 2),
       true},
      {"a data block of 0 bytes and a fake block", empty + fake, false},
      {"a data block of 0 bytes, a fake block and a contract",
       fake + empty + writeBlock(blocks, 2, kContract, 2), true},
  };
  for (const Case& c : cases) {
    for (bool buffered : {true, false}) {
      for (bool contractCallback : {true, false}) {
        for (size_t chunk : {0u, 7u}) {
          for (bool announced : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (buffered ? " buffered" : " unbuffered") +
                         (contractCallback ? ", contract asked for" : "") + ", chunks of " +
                         std::to_string(chunk) + (announced ? ", told" : ""));
            mCapture.logger().clear();
            Host host;
            // The temporary notifier lives until the end of the full expression, so feed finishes
            // before it is released.
            feed(makeNotifier(buffered, mArchive.get(), contractCallback).get(), c.stream, chunk,
                 host, announced);
            EXPECT_EQ(host.calls, calls(kParseFailed));
            // Buffered, a missing contract is told first.
            const bool contractFirst = buffered && contractCallback && !c.hasContract;
            EXPECT_TRUE(mCapture.logger().contains(contractFirst ? "no any external data"
                                                                 : "holds no content"))
                << mCapture.logger().errorText();
          }
        }
      }
    }
  }
}

// Bytes that do not read as a packed stream reach the host unchanged, in resource calls only.
TEST_F(EncryptedDownloaderNotifierTest, PlainDataPassesUnchanged) {
  const std::string text = "{\"name\": \"settings\", \"volume\": 7}\n" + std::string(9000, 'x');
  for (bool buffered : {true, false}) {
    for (size_t chunk : {0u, 1u, 4097u}) {
      Host host;
      RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
      feed(notifier.get(), text, chunk, host);
      EXPECT_EQ(host.resourceBytes(), text);
      // All calls are resource calls, so no contract or error slips in.
      EXPECT_EQ(host.count("resource"), host.calls.size());
    }
  }
  // Told the length, the unbuffered notifier passes text on from its fourth
  // byte: those four, read as a header's place, point past its end.
  for (size_t chunk : {1u, 4097u}) {
    Host host;
    RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(false, mArchive.get());
    feed(notifier.get(), text, chunk, host, true);
    EXPECT_EQ(host.resourceBytes(), text);
    // With one-byte chunks the first call carries 4 bytes, held back until the four bytes of a
    // would-be offset word are in; with larger chunks it carries the first chunk.
    const size_t first = std::max<size_t>(chunk, 4);
    EXPECT_EQ(host.calls.front().bytes, text.substr(0, first)) << chunk;
    // One call for the first piece, then one per chunk for the rest, rounded up. The text is 34 +
    // 9000 = 9034 bytes. With 4097-byte chunks, 9034 - 4097 = 4937 bytes remain, which is 2
    // chunks, so 3 calls.
    EXPECT_EQ(host.count("resource"), 1 + (text.size() - first + chunk - 1) / chunk) << chunk;
  }
  // Data whose first header lies within the first bytes is told plain there,
  // and from then on passes chunk by chunk.
  const std::string early = corekit_test::craftBlock(8, {0, 4, 32, 9}, 24) + std::string(100, 'y');
  Host host;
  RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(false, mArchive.get());
  feed(notifier.get(), early, 31, host);
  EXPECT_EQ(host.resourceBytes(), early);
  EXPECT_EQ(host.count("resource"), 4u);
  EXPECT_EQ(host.calls.front().bytes, early.substr(0, 31));
}

// With no bytes at all, both modes hand over one empty resource, which comes from completion
// alone.
TEST_F(EncryptedDownloaderNotifierTest, EmptyDownload) {
  Host buffered;
  feed(makeNotifier(true, mArchive.get()).get(), std::string(), 0, buffered);
  EXPECT_EQ(buffered.calls, calls({"resource", ""}));
  Host unbuffered;
  feed(makeNotifier(false, mArchive.get()).get(), std::string(), 0, unbuffered);
  EXPECT_EQ(unbuffered.calls, calls({"resource", ""}));
}

// Each damaged stream must give exactly kParseFailed and at least one logged error, whatever the
// mode, chunking or announcement.
TEST_F(EncryptedDownloaderNotifierTest, CorruptedPayloadFailsOnce) {
  const std::string source = corekit_test::patternBytes(50000, 3);
  const std::string packed = encryptWithPacker(source, kContract);
  const std::vector<std::string> blocks = corekit_test::blocksOf(mArchive.get(), packed);
  ASSERT_GE(blocks.size(), 3u);
  // The size in the second block's header grows by 4: every block after it
  // is read from the wrong place.
  std::string resized = packed;
  {
    // The second block starts right after the first. Its masked offset word is unmasked with the
    // header cipher to find where its header lies.
    const size_t start = blocks[0].size();
    const uint32_t offset = unmaskOffsetWord(impl(mArchive.get())->codec().headerCrypto(),
                                             corekit_test::asBytes(packed) + start);
    // Flips one bit in a byte of the second block's header, 8 bytes past where the offset word
    // points.
    resized[start + offset + 8] = static_cast<char>(resized[start + offset + 8] ^ 4);
  }
  std::string badOffset = packed;
  // Flips one bit in the fourth byte of the second block's masked offset word, so the header's
  // position reads wrongly.
  badOffset[blocks[0].size() + 3] = static_cast<char>(badOffset[blocks[0].size() + 3] ^ 0x40);
  // Cuts the last 3 bytes, so the final block is incomplete.
  const std::string truncated = packed.substr(0, packed.size() - 3);
  // Three bytes after the last block: too few for another block's offset word.
  const std::string trailing = packed + "xyz";
  // Every block sound, one data block left out: the contract reads, the
  // resource does not, so the host gets neither.
  std::string missing;
  // Headers are listed in the same order as blocks, so index i in one matches index i in the
  // other.
  const std::vector<BlockHeaderInfo> headers = corekit_test::headersOf(mArchive.get(), packed);
  ASSERT_EQ(headers.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Keeps every block except the data block with index 1.
    if (headers[i].flags != BlockFlag::Resource || headers[i].index != 1) {
      missing += blocks[i];
    }
  }
  // Ensures a block really was dropped; otherwise the case would test an intact stream.
  ASSERT_LT(missing.size(), packed.size());
  const std::string oneBlock = blocks[0];
  for (const std::string& stream : {resized, badOffset, truncated, trailing, missing}) {
    for (bool buffered : {true, false}) {
      for (size_t chunk : {0u, 4097u, 1u}) {
        // One-byte chunks are skipped in buffered mode.
        if (chunk == 1 && buffered) continue;
        for (bool announced : {false, true}) {
          Host host;
          RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
          mCapture.logger().clear();
          feed(notifier.get(), stream, chunk, host, announced);
          EXPECT_EQ(host.calls, calls(kParseFailed))
              << (buffered ? "buffered " : "unbuffered ") << chunk << (announced ? " told" : "");
          // The log says why.
          EXPECT_FALSE(mCapture.logger().errors().empty())
              << (buffered ? "buffered " : "unbuffered ") << chunk;
        }
      }
    }
  }
  for (bool buffered : {true, false}) {
    Host host;
    // The first block alone must also fail.
    feed(makeNotifier(buffered, mArchive.get()).get(), oneBlock, 0, host);
    EXPECT_EQ(host.calls, calls(kParseFailed));
  }
}

// After a transport error, nothing that was received is delivered, and the same notifier serves
// later downloads normally.
TEST_F(EncryptedDownloaderNotifierTest, FailedDownloadIsNeverDelivered) {
  const std::string packed = encryptWithPacker("resource bytes", kContract);
  for (bool buffered : {true, false}) {
    Host host;
    RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
    // The whole packed stream arrives before the error, yet the host must see only the error.
    notifier->onRecv(corekit_test::asBytes(packed), corekit_test::sizeOf(packed), &host);
    notifier->onError(nullptr, 0, 200, "Transfer closed with 10 bytes remaining", &host);
    notifier->onComplete(&host);
    const std::vector<Host::Call> transport = {
        {"error", "<null>", 200, "Transfer closed with 10 bytes remaining"}};
    EXPECT_EQ(host.calls, transport);

    // A status error with a body goes to a new host through the same notifier; body, status and
    // text pass unchanged.
    Host statusHost;
    const std::string page = "<html>not found</html>";
    notifier->onError(corekit_test::asBytes(page), corekit_test::sizeOf(page), 404, "NOT FOUND",
                      &statusHost);
    notifier->onComplete(&statusHost);
    EXPECT_EQ(statusHost.calls, calls({"error", page, 404, "NOT FOUND"}));

    // The notifier serves the next download as if new.
    Host next;
    // In 5-byte chunks, the next download decrypts as if the notifier were new.
    feed(notifier.get(), packed, 5, next);
    const std::vector<Host::Call> expected = {{"contract", kContract},
                                              {"resource", "resource bytes"}};
    EXPECT_EQ(next.calls, expected);
  }
}

// However many times and ways a download fails, its host hears of it once,
// and nothing after: an error response's body, which the downloader hands
// over chunk by chunk, comes whole in one error callback; a failure that
// follows another (the transfer cut after an error response or after a
// parse failure, a notifier without an archive that cannot read) is not told
// again.
TEST_F(EncryptedDownloaderNotifierTest, OneErrorPerFailedDownload) {
  // The codec used to hand-write a stream that breaks partway.
  const BlockCodec& codec = impl(mArchive.get())->codec();
  // A data block that comes twice: read as the bytes arrive, the stream
  // breaks at the second.
  const std::string broken = corekit_test::writeBlock(codec, 0, "first", BlockFlag::Resource) +
                             corekit_test::writeBlock(codec, 0, "again", BlockFlag::Resource) +
                             std::string(10, 'x');
  const std::string cut = "Transfer closed with 10 bytes remaining to read";
  // Feeds an error body as 7-byte onError calls. The notifier must join them into one error
  // callback.
  auto chunks = [](IDownloaderNotifier* notifier, const std::string& bytes, uint32_t status,
                   const char* text, void* host) {
    for (size_t at = 0; at < bytes.size(); at += 7) {
      const std::string piece = bytes.substr(at, 7);
      notifier->onError(corekit_test::asBytes(piece), corekit_test::sizeOf(piece), status, text,
                        host);
    }
  };
  const std::string page = "<html>the server failed, at some length</html>";
  struct Case {
    const char* what;
    bool withArchive;
    std::function<void(IDownloaderNotifier*, Host&)> download;
    std::vector<Host::Call> buffered;
    std::vector<Host::Call> unbuffered;
  };
  // Each case lists what a buffered and what an unbuffered notifier must tell the host; only the
  // broken stream differs between them.
  const Case cases[] = {
      {"an error response in pieces",
       true,
       [&](IDownloaderNotifier* notifier, Host& host) {
         chunks(notifier, page, 500, "UNKNOWN", &host);
         notifier->onComplete(&host);
       },
       {{"error", page, 500, "UNKNOWN"}},
       {{"error", page, 500, "UNKNOWN"}}},
      {"an error response cut short",
       true,
       [&](IDownloaderNotifier* notifier, Host& host) {
         chunks(notifier, page.substr(0, 20), 404, "NOT FOUND", &host);
         notifier->onError(nullptr, 0, 404, cut, &host);
         notifier->onComplete(&host);
       },
       {{"error", page.substr(0, 20), 404, "NOT FOUND"}},
       {{"error", page.substr(0, 20), 404, "NOT FOUND"}}},
      {"a broken stream cut short",
       true,
       [&](IDownloaderNotifier* notifier, Host& host) {
         // The ten trailing bytes are held back, then the transfer is cut. Unbuffered reading
         // fails at the repeated block before the cut is reported, so only kParseFailed is told.
         notifier->onRecv(corekit_test::asBytes(broken), corekit_test::sizeOf(broken) - 10, &host);
         notifier->onError(nullptr, 0, 200, cut, &host);
         notifier->onComplete(&host);
       },
       // Buffered, the transfer fails before the stream is read.
       {{"error", "<null>", 200, cut}},
       {kParseFailed}},
      {"no archive, a failed transfer",
       false,
       [&](IDownloaderNotifier* notifier, Host& host) {
         notifier->onError(nullptr, 0, 0, "Could not connect", &host);
         notifier->onComplete(&host);
       },
       {{"error", "<null>", 0, "Could not connect"}},
       {{"error", "<null>", 0, "Could not connect"}}},
  };
  for (const Case& c : cases) {
    for (bool buffered : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (buffered ? ", buffered" : ", unbuffered"));
      RefPtr<IEncryptedDownloaderNotifier> notifier =
          makeNotifier(buffered, c.withArchive ? mArchive.get() : nullptr);
      Host host;
      c.download(notifier.get(), host);
      EXPECT_EQ(host.calls, buffered ? c.buffered : c.unbuffered);
      // The notifier serves the next download as if new.
      Host next;
      feed(notifier.get(), "plain", 0, next);
      // With an archive, plain bytes pass through; without one, the next download fails to parse.
      EXPECT_EQ(next.calls, calls(c.withArchive ? Host::Call{"resource", "plain"} : kParseFailed));
    }
  }
}

// A second download through the same notifier must deliver only its own contract and resource,
// with nothing from the first.
TEST_F(EncryptedDownloaderNotifierTest, EachDownloadIsReadAlone) {
  const std::string first = encryptWithPacker("first resource", "contract one");
  const std::string second = encryptWithPacker("second resource", "contract two");
  for (bool buffered : {true, false}) {
    RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
    Host one;
    feed(notifier.get(), first, 0, one);
    Host two;
    feed(notifier.get(), second, 0, two);
    const std::vector<Host::Call> expected = {{"contract", "contract two"},
                                              {"resource", "second resource"}};
    EXPECT_EQ(two.calls, expected);
  }
}

// Header text goes to the host and is stored unchanged, but the debug log masks credential values.
TEST_F(EncryptedDownloaderNotifierTest, HeaderValuesWithCredentialsAreNotLogged) {
  const std::string headers =
      R"({"Content-Type":"application/octet-stream","Cookie":"session=secret-one",)"
      R"("set-cookie":["id=secret-two"],"Authorization":"Bearer secret-three",)"
      R"("PROXY-AUTHORIZATION":"Basic secret-four","Content-Length":"12"})";
  RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(true, mArchive.get());
  // Nothing is stored before the first header.
  EXPECT_EQ(notifier->getHeaderData(), "");
  Host host;
  notifier->onHeader(headers, &host);
  EXPECT_EQ(notifier->getHeaderData(), headers);
  EXPECT_EQ(host.calls, calls({"header", headers}));
  const std::vector<std::string> debug = mCapture.logger().linesOf("Debug");
  std::string logged;
  for (const std::string& line : debug) {
    // The last matching debug line is kept, the one logged for this onHeader call.
    if (line.find("Receive headers: ") != std::string::npos) logged = line;
  }
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
  // JSON headers are masked value by value: Cookie and Authorization become "***", whatever their
  // case, while other values such as the content type remain.
  EXPECT_NE(logged.find("\"Cookie\":\"***\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("\"Authorization\":\"***\""), std::string::npos) << logged;
  EXPECT_NE(logged.find("application/octet-stream"), std::string::npos) << logged;

  mCapture.logger().clear();
  // A header that is not JSON is logged as "***" entirely.
  notifier->onHeader("Cookie: secret-five", &host);
  EXPECT_FALSE(mCapture.logger().contains("secret"));
  EXPECT_TRUE(mCapture.logger().contains("Receive headers: ***"));
}

// Creating a notifier without an archive logs the reason at once, and every download then fails to
// parse.
TEST_F(EncryptedDownloaderNotifierTest, NotifierWithoutArchiveDeliversNothing) {
  RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(false, nullptr);
  EXPECT_TRUE(mCapture.logger().contains("no archive is given"));
  Host host;
  feed(notifier.get(), "some bytes", 0, host);
  EXPECT_EQ(host.calls, calls(kParseFailed));
}

// An encrypted archive a host made itself, which answers every call with
// nothing: the notifier reads blocks only with the codec of an archive the
// factory made.
class HostArchive : public TObject<IEncryptedFileArchive> {
 public:
  // Every method returns an empty or false result, so nothing about this archive can be read.
  void traverseFiles(const std::string&, ArchiveTraverseCallback, void*) override {}
  bool removeAll() override { return false; }
  PassRefPtr<IStreamReader> loadResource(const std::string&) override { return nullptr; }
  PassRefPtr<IStreamWriter> createResource(const std::string&) override { return nullptr; }
  void update(uint32_t) override {}
  std::vector<std::string> getBlockFiles(const std::string&) override { return {}; }
  uint32_t getBlockIndex(IStreamReader*) override { return 0xFFFFFFFF; }
  uint32_t getBlockSize(IStreamReader*) override { return 0; }
  bool isEncryptedResource(const std::string&) override { return false; }
  bool isEncryptedResource(IStreamReader*) override { return false; }
  bool encryptResourceFromStream(const std::string&, IStreamReader*, const FileOptions&) override {
    return false;
  }
  PassRefPtr<IStreamReader> loadResourceFromStream(IStreamReader*) override { return nullptr; }
  PassRefPtr<IStreamReader> loadResourceExternalDataFromStream(IStreamReader*) override {
    return nullptr;
  }
  uint32_t getExportResourceSize(const std::string&, IStreamReader*) override { return 0; }
  PassRefPtr<IStreamReader> removeResourceExternalData(IStreamReader*) override { return nullptr; }
  PassRefPtr<IStreamReader> repackResourceWithExternalData(const std::string&, IStreamReader*,
                                                           const PackResourceOptions&,
                                                           void*) override {
    return nullptr;
  }
  PassRefPtr<IStreamReader> repackResourceWithExternalData(IStreamReader*, IStreamReader*,
                                                           const PackResourceOptions&,
                                                           void*) override {
    return nullptr;
  }
  PassRefPtr<IStreamReader> packResource(IStreamReader*, const FileOptions&) override {
    return nullptr;
  }
  bool flushManifestFile() override { return true; }
};

TEST_F(EncryptedDownloaderNotifierTest, ArchiveTheFactoryDidNotMakeIsRefused) {
  // RefPtr takes ownership of the new object through PassRefPtr.
  RefPtr<IEncryptedFileArchive> archive(PassRefPtr<IEncryptedFileArchive>(new HostArchive));
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    mCapture.logger().clear();
    RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, archive.get());
    // Creation logs the refusal, and plain bytes then fail to parse, in both modes.
    EXPECT_TRUE(mCapture.logger().contains("the archive is not one the factory made"));
    Host host;
    feed(notifier.get(), "plain bytes", 0, host);
    EXPECT_EQ(host.calls, calls(kParseFailed));
  }
}

TEST(TrackedBufferTest, GrowsGeometrically) {
  TrackedBuffer buffer;
  int blocks = 0;
  const uint8_t* last = nullptr;
  uint32_t lastSize = 0;
  std::string expected;
  // 200000 single-byte appends, each checked to succeed.
  for (int i = 0; i < 200000; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(buffer.append(&byte, 1));
    expected.push_back(static_cast<char>(byte));
    // Counts each change of address or capacity as a new block.
    if (buffer.data() != last || buffer.capacity() != lastSize) ++blocks;
    last = buffer.data();
    lastSize = buffer.capacity();
  }
  // 200000 bytes in 20 blocks or fewer means capacity grows by a factor rather than by a fixed
  // step.
  EXPECT_LE(blocks, 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), expected);
  // The widening to 64 bits keeps kMaxBytes + 1 from wrapping. A request past the limit must be
  // refused.
  EXPECT_FALSE(buffer.reserve(uint64_t{TrackedBuffer::kMaxBytes} + 1));
}

// Encrypted resources the packer stored, served by the test server and
// downloaded through the HTTP downloader.
class EncryptedDownloadTest : public EncryptedDownloaderNotifierTest {
 protected:
  // Builds two packed trees from the same sources and writes two single resources with their own
  // contracts into the served directory. The whole setup must succeed before any download runs.
  void SetUp() override {
    mSources = {{"levels/level.dat", corekit_test::patternBytes(70000, 11)},
                {"tiny.bin", corekit_test::patternBytes(300, 12)},
                {"readme.txt", "plain text copied as it is\n"}};
    corekit_test::writeTree(mSourceRoot.path(), mSources);
    const std::string tree = mServed.file("single");
    // The whole-tree pack carries kContract; the test below expects readme.txt from it to arrive
    // as plain text.
    ASSERT_TRUE(buildPackFromPath(mSourceRoot.path().c_str(), tree.c_str(),
                                  corekit_test::asBytes(kContract), corekit_test::sizeOf(kContract),
                                  8, 2, "*", "txt", true));
    // A resource of a block-files tree, served with a contract of its own.
    ASSERT_TRUE(buildPackFromPath(mSourceRoot.path().c_str(), mBlockTree.path().c_str(), nullptr, 0,
                                  6, 1, "*", "txt", false));
    CorekitContractPacker* packer = loadResourceContractPacker(mBlockTree.path().c_str());
    ASSERT_NE(packer, nullptr);
    // long.bin's contract is one byte longer than the notifier's stack
    // buffer of 16384 bytes.
    const std::pair<const char*, std::string> servings[] = {{"served.bin", "served-contract"},
                                                            {"long.bin", mLongContract}};
    for (const auto& [file, contract] : servings) {
      // level.dat is written out twice, with a short contract and with the 16385-byte one.
      ResourceContract* served =
          createResourceWithContract(packer, "levels/level.dat", corekit_test::asBytes(contract),
                                     corekit_test::sizeOf(contract));
      ASSERT_NE(served, nullptr);
      corekit_test::writeFile(mServed.file(file), corekit_test::resourceBytes(served));
      // Each resource is freed after its bytes are written, and the packer once both are done.
      freeResourceContract(served);
    }
    freeResourceContractPacker(packer);
    ASSERT_TRUE(mServer.running());
  }

  // Creates a new downloader and notifier for each call. waitForComplete blocks until the transfer
  // ends, so the returned calls are final.
  std::vector<Host::Call> download(bool buffered, const std::string& path) {
    RefPtr<IHttpDownloader> downloader(getFactory()->createHttpDownloader(""));
    RefPtr<IEncryptedDownloaderNotifier> notifier = makeNotifier(buffered, mArchive.get());
    Host host;
    // An id of 0 counts as a download that did not start.
    const uint32_t id = downloader->loadResource(mServer.url(path), notifier.get(), &host);
    EXPECT_NE(id, 0u) << path;
    downloader->waitForComplete(id);
    return host.calls;
  }

  std::map<std::string, std::string> mSources;
  const std::string mLongContract = corekit_test::patternBytes(16385, 16385);
  corekit_test::TempDir mSourceRoot;
  corekit_test::TempDir mBlockTree;
  corekit_test::TempDir mServed;
  // Members are built in declaration order, so mServed exists before the server is given its path.
  corekit_test::HttpTestServer mServer{mServed.path()};
};

// Whole files and chunked responses, including one-byte chunks and the long contract, must decrypt
// to the same calls in both modes.
TEST_F(EncryptedDownloadTest, PackedTreesDownloadDecrypted) {
  const std::string level = mSources["levels/level.dat"];
  const std::string tiny = mSources["tiny.bin"];
  struct Case {
    std::string path;
    std::vector<Host::Call> calls;
  };
  const Case cases[] = {
      {"/files/single/levels/level.dat", {{"contract", kContract}, {"resource", level}}},
      {"/chunked/single/levels/level.dat?size=4097",
       {{"contract", kContract}, {"resource", level}}},
      {"/chunked/single/tiny.bin?size=1", {{"contract", kContract}, {"resource", tiny}}},
      {"/chunked/served.bin?size=4097", {{"contract", "served-contract"}, {"resource", level}}},
      {"/files/served.bin", {{"contract", "served-contract"}, {"resource", level}}},
      {"/chunked/long.bin?size=4097", {{"contract", mLongContract}, {"resource", level}}},
  };
  for (const Case& c : cases) {
    for (bool buffered : {true, false}) {
      EXPECT_EQ(download(buffered, c.path), c.calls)
          << c.path << (buffered ? " buffered" : " unbuffered");
    }
  }
  for (bool buffered : {true, false}) {
    // Plain text served in 5-byte chunks arrives as resource calls only, and they join to the
    // file.
    std::vector<Host::Call> plain = download(buffered, "/chunked/single/readme.txt?size=5");
    std::string joined;
    for (const Host::Call& call : plain) {
      EXPECT_EQ(call.kind, "resource");
      joined += call.bytes;
    }
    EXPECT_EQ(joined, mSources["readme.txt"]);
    // A missing file gives at least one call, all of them errors with status 404.
    const std::vector<Host::Call> missing = download(buffered, "/files/single/missing.dat");
    ASSERT_FALSE(missing.empty());
    for (const Host::Call& call : missing) {
      EXPECT_EQ(call.kind, "error");
      EXPECT_EQ(call.status, 404u);
    }
  }
}

// An error response of many chunks (404,000 bytes) is one error for the
// host, with the whole body, in both modes; cut short, with what came.
TEST_F(EncryptedDownloadTest, ALargeErrorResponseIsOneError) {
  const std::string page = corekit_test::patternBytes(404000, 9);
  corekit_test::writeFile(mServed.file("error.html"), page);
  const std::pair<std::string, std::string> cases[] = {
      {"/files/error.html?status=500", page},
      {"/files/error.html?status=500&cut=100000", page.substr(0, 100000)},
  };
  for (const auto& [path, body] : cases) {
    for (bool buffered : {true, false}) {
      const std::vector<Host::Call> calls = download(buffered, path);
      ASSERT_EQ(calls.size(), 1u) << path << (buffered ? " buffered" : " unbuffered");
      // Compared with == inside EXPECT_TRUE, so a failure prints sizes and fields rather than a
      // body of up to 404000 bytes.
      EXPECT_TRUE(calls[0] == Host::Call("error", body, 500, "UNKNOWN"))
          << path << (buffered ? " buffered" : " unbuffered") << ": " << calls[0].kind << " "
          << calls[0].bytes.size() << " bytes, " << calls[0].status << " " << calls[0].text;
    }
  }
}

// A plain file whose length the response announces reaches the host as it
// arrives: the first bytes while the rest is still to come.
TEST_F(EncryptedDownloadTest, PlainFileWithItsLengthPassesAsItArrives) {
  std::string text;
  // Lines are added until the text reaches 1 MiB.
  for (int line = 0; text.size() < (1u << 20); ++line) {
    text += "plain text, line " + std::to_string(line) + " of a file sent with its length\n";
  }
  // Reads the text's first four bytes as a masked offset word and asserts it lands past the end of
  // the text. That is the condition under which the unbuffered notifier passes an announced plain
  // file on as it arrives.
  const uint32_t offset =
      unmaskOffsetWord(impl(mArchive.get())->codec().headerCrypto(), corekit_test::asBytes(text));
  ASSERT_GT(uint64_t{offset} + 16, text.size()) << "the text must point past its end";
  corekit_test::writeFile(mServed.file("big.txt"), text);
  // Unbuffered, with no header callback, so every byte reaches WatchedHost::resource.
  auto makeWatched = [&] {
    return RefPtr<IEncryptedDownloaderNotifier>(getFactory()->createEncryptedDownloaderNotifier(
        false, mArchive.get(), nullptr, &WatchedHost::contract, &WatchedHost::resource,
        &WatchedHost::error));
  };
  {
    // The server sends 100000 bytes, then stalls: those bytes arrive while
    // the transfer runs. Releasing the downloader cancels it.
    WatchedHost host;
    RefPtr<IEncryptedDownloaderNotifier> notifier = makeWatched();
    RefPtr<IHttpDownloader> downloader(getFactory()->createHttpDownloader(""));
    ASSERT_NE(
        downloader->loadResource(mServer.url("/files/big.txt?stall=100000"), notifier.get(), &host),
        0u);
    // The bytes sent before the stall must reach the host while the transfer is still open, with
    // no contract or error.
    ASSERT_TRUE(host.waitForResourceBytes(100000));
    EXPECT_EQ(host.resourceBytes(), text.substr(0, 100000));
    EXPECT_EQ(host.otherCalls(), 0u);
  }
  // Whole, it arrives in the chunks the transfer brings.
  WatchedHost host;
  RefPtr<IEncryptedDownloaderNotifier> notifier = makeWatched();
  // Declared after the host and notifier, so it is released first, before the objects it calls
  // into.
  RefPtr<IHttpDownloader> downloader(getFactory()->createHttpDownloader(""));
  const uint32_t id =
      downloader->loadResource(mServer.url("/files/big.txt"), notifier.get(), &host);
  ASSERT_NE(id, 0u);
  downloader->waitForComplete(id);
  EXPECT_EQ(host.resourceBytes(), text);
  // More than one resource call shows the file was passed on piece by piece rather than held
  // whole.
  EXPECT_GT(host.resourceCalls(), 1u);
  EXPECT_EQ(host.otherCalls(), 0u);
}

}  // namespace
}  // namespace ORNEL
