// Packed streams from outside: the input is a stream of packed bytes, read by
// the block format's codec (is-encrypted, load, read the contract, the block
// walk and the decryption of single blocks) and by the packer's exported
// stream functions (strip the contract, re-pack with a new one, read it
// back).
//
// What must hold: a load, strip or re-pack that fails says why in an Error
// line; a stream that loads is encrypted; its data blocks, decrypted one at a
// time, make the same content; a stripped stream carries no contract, loads
// as the stream did, and re-serves with a new contract that reads back
// exactly as given; a re-packed stream reads back exactly the contract given
// and loads as the stream did.

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "archives/block_format.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "fuzz/fuzz_support.h"
#include "packer/corekit_packer.h"
#include "support/streams.h"

using corekit_fuzz::Bytes;
using corekit_fuzz::bytesOf;
using corekit_test::readerOver;
using ORNEL::BlockHeaderInfo;
using ORNEL::IStreamReader;
using ORNEL::IStreamWriter;
using ORNEL::RefPtr;

namespace {

const std::string kFirstContract = "licence=DEMO-0001;user=alice";
const std::string kSecondContract = "licence=DEMO-0002;user=bob";

CorekitContractPacker* gPacker = nullptr;

const ORNEL::BlockCodec& codec() {
  return corekit_fuzz::resourceCodec();
}

// The plain content of a packed stream, or nothing when it does not load
// (and an Error line says why).
Bytes load(const std::string& packed) {
  const uint64_t errors = corekit_fuzz::errorLines();
  Bytes content = corekit_fuzz::loadPacked(codec(), packed);
  FUZZ_CHECK(content || corekit_fuzz::errorLines() > errors);
  return content;
}

// The contract of a packed stream, or nothing when it has none.
Bytes contractOf(const std::string& packed) {
  return corekit_fuzz::loadPackedContract(codec(), packed);
}

// The stream re-packed with contract through the exports, and the contract
// read back out of it; nothing when re-packing refused.
struct Repacked {
  std::string stream;
  Bytes contract;
};
std::optional<Repacked> repack(IStreamReader* packed, const std::string& contract) {
  const uint32_t start = packed->getOffset();
  const uint64_t errors = corekit_fuzz::errorLines();
  ResourceContract* handle = createResourceWithContractFromStream(
      gPacker, packed, reinterpret_cast<const uint8_t*>(contract.data()),
      static_cast<uint32_t>(contract.size()));
  FUZZ_CHECK(packed->getOffset() == start);
  FUZZ_CHECK(handle != nullptr || corekit_fuzz::errorLines() > errors);
  if (handle == nullptr) return std::nullopt;
  Repacked result;
  const uint8_t* data = getResourceDataWithContract(handle);
  const uint32_t size = getResourceSizeWithContract(handle);
  FUZZ_CHECK(data != nullptr && size != 0);
  result.stream.assign(reinterpret_cast<const char*>(data), size);
  const uint8_t* readBack = getResourceContractData(handle);
  const uint32_t readBackSize = getResourceContractSize(handle);
  if (readBack != nullptr) {
    result.contract = std::string(reinterpret_cast<const char*>(readBack), readBackSize);
  }
  freeResourceContract(handle);
  return result;
}

// The stream stripped of its contract through the exports, or nothing (and
// an Error line says why).
Bytes strip(const std::string& packed) {
  const uint64_t errors = corekit_fuzz::errorLines();
  CorekitStreamReader* stripped =
      removeResourceContract(gPacker, reinterpret_cast<const uint8_t*>(packed.data()),
                             static_cast<uint32_t>(packed.size()));
  FUZZ_CHECK(stripped != nullptr || corekit_fuzz::errorLines() > errors);
  if (stripped == nullptr) return std::nullopt;
  std::string bytes = bytesOf(stripped);
  freeResourceStream(stripped);
  return bytes;
}

// One block decrypted on its own, into a buffer and a memory writer at once:
// its plain bytes, or nothing when it does not decrypt. The two must agree,
// and the plain bytes are shorter than the block by its overhead at least.
Bytes decryptBlock(const std::string& block) {
  std::string plain(block.size(), '\0');
  RefPtr<IStreamWriter> writer =
      getFactory()->createStreamWriterFromMemory(static_cast<uint32_t>(block.size()), true);
  FUZZ_CHECK(writer);
  const uint32_t got = codec().decryptResourceBlock(
      reinterpret_cast<uint8_t*>(&plain[0]), reinterpret_cast<const uint8_t*>(block.data()),
      static_cast<uint32_t>(block.size()), writer.get());
  if (got == 0xFFFFFFFF) return std::nullopt;
  FUZZ_CHECK(got + ORNEL::kOverheadBytes <= block.size());
  FUZZ_CHECK(writer->getOffset() == got);
  FUZZ_CHECK(std::memcmp(writer->getBuffer(), plain.data(), got) == 0);
  plain.resize(got);
  return plain;
}

// The codec's block walk and the decryption of each block on its own: the
// data blocks, put together by index, must make the content the stream
// loads to.
void checkBlocks(const std::string& packed, const Bytes& content) {
  RefPtr<IStreamReader> reader = readerOver(packed);
  const uint32_t firstIndex = codec().getBlockIndex(reader.get());
  const uint32_t firstSize = codec().getBlockSize(reader.get());
  FUZZ_CHECK(reader->getOffset() == 0);
  const std::vector<BlockHeaderInfo> headers = codec().decryptBlockHeaders(reader.get());
  FUZZ_CHECK(reader->getOffset() == 0);
  if (!headers.empty()) {
    FUZZ_CHECK(headers.front().index == firstIndex && headers.front().size == firstSize);
  }

  const std::vector<uint64_t> positions = ORNEL::getBlockPositions(0, headers);
  std::map<uint32_t, std::string> pieces;
  for (size_t i = 0; i < headers.size(); ++i) {
    FUZZ_CHECK(positions[i] < packed.size());
    // The block's bytes as far as the stream holds them.
    const Bytes plain = decryptBlock(packed.substr(positions[i], headers[i].size));
    if (!plain) {
      FUZZ_CHECK(!content);
      continue;
    }
    if (headers[i].flags == ORNEL::BlockFlag::Resource && !ORNEL::isFakeItem(headers[i])) {
      pieces[headers[i].index] = *plain;
    }
  }
  if (!content) return;
  std::string joined;
  for (const auto& piece : pieces) joined += piece.second;
  FUZZ_CHECK(joined == *content);
}

// A block's bytes decrypted as if the input were one block, whatever it
// holds: every check must keep the reads inside it.
void checkWholeInputAsBlock(const std::string& packed) {
  if (!packed.empty()) decryptBlock(packed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corekit_fuzz::quietLogs();
  // One codec and one contract packer serve every run: their stream
  // services keep nothing between calls.
  codec();
  gPacker = loadResourceContractPacker("");
  if (gPacker == nullptr) corekit_fuzz::fail("setup", __FILE__, __LINE__);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1u << 20) return 0;
  const std::string packed(reinterpret_cast<const char*>(data), size);

  RefPtr<IStreamReader> reader = readerOver(packed);
  const bool encrypted = codec().isEncryptedResource(reader.get());
  FUZZ_CHECK(reader->getOffset() == 0);
  const Bytes content = load(packed);
  const Bytes contract = contractOf(packed);
  if (content) FUZZ_CHECK(encrypted);
  checkBlocks(packed, content);
  checkWholeInputAsBlock(packed);

  // Stripping: no contract is left, the content stays, and the stripped
  // stream serves again with a contract of the host's.
  const Bytes stripped = strip(packed);
  if (stripped) {
    FUZZ_CHECK(!contractOf(*stripped));
    FUZZ_CHECK(load(*stripped) == content);
    RefPtr<IStreamReader> strippedReader = readerOver(*stripped);
    const std::optional<Repacked> served = repack(strippedReader.get(), kSecondContract);
    FUZZ_CHECK(served);
    FUZZ_CHECK(served->contract == kSecondContract);
    FUZZ_CHECK(contractOf(served->stream) == kSecondContract);
    FUZZ_CHECK(load(served->stream) == content);
  }

  // Re-packing the stream as it came: the host's contract, and only it, reads
  // back, and the content stays.
  const std::optional<Repacked> served = repack(reader.get(), kFirstContract);
  if (served) {
    FUZZ_CHECK(served->contract == kFirstContract);
    FUZZ_CHECK(load(served->stream) == content);
    const Bytes restripped = strip(served->stream);
    if (restripped) FUZZ_CHECK(load(*restripped) == content);
  }
  return 0;
}
