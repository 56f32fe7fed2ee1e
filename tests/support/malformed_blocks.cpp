#include "support/malformed_blocks.h"

#include "support/encrypted_archives.h"

namespace corekit_test {

namespace {

using ORNEL::BlockHeaderInfo;

constexpr uint32_t kFake = 0x1000000;

// Sound blocks under the resource key, written by the codec.
class SoundBlocks {
 public:
  // The data block of index k.
  std::string data(uint32_t k) const {
    return writeBlock(mCodec.codec(), k, "resource part " + std::to_string(k) + ";",
                      ORNEL::Resource);
  }
  std::string fake() const {
    return writeBlock(mCodec.codec(), 0x1234567, "filler of a fake", ORNEL::Resource);
  }
  std::string contract(uint32_t index) const {
    return writeBlock(mCodec.codec(), index, kTableContract, ORNEL::ExternalData);
  }
  std::string block(uint32_t index, const std::string& content, uint32_t flags) const {
    return writeBlock(mCodec.codec(), index, content, flags);
  }

 private:
  OwnedCodec mCodec;
};

// A row whose block is laid out by hand.
MalformedBlock crafted(const char* name, uint32_t offset, const BlockHeaderInfo& header,
                       size_t length, const std::string& before, const std::string& sound,
                       const std::string& after) {
  const std::string block = craftBlock(offset, header, length);
  return {name,
          BlockFault::Layout,
          offset,
          header,
          block,
          before + block + after,
          before + sound + after};
}

// A row whose block the codec wrote, with flags no writer gives.
MalformedBlock written(const char* name, const std::string& block, const std::string& before,
                       const std::string& sound, const std::string& after) {
  const DecodedBlock decoded = decodeBlock(block);
  return {name,  BlockFault::Layout,     decoded.offset,        decoded.header,
          block, before + block + after, before + sound + after};
}

// A row whose block is sound but cut: the first kept bytes of whole, last in
// the stream.
MalformedBlock cut(const char* name, const std::string& whole, size_t kept,
                   const std::string& before, const std::string& sound) {
  const DecodedBlock decoded = decodeBlock(whole);
  const std::string block = whole.substr(0, kept);
  return {name,  BlockFault::Bytes, decoded.offset, decoded.header,
          block, before + block,    before + sound};
}

std::vector<MalformedBlock> makeTable() {
  const SoundBlocks sound;
  const std::string d0 = sound.data(0);
  const std::string d1 = sound.data(1);
  const std::string fake = sound.fake();
  // Data blocks 0 and 1 and one fake block: the contract's index is 3.
  const std::string contract = sound.contract(3);
  // The malformed block takes data index 0 or 1 (the other data block goes
  // before it, the fake block and the contract after it), or comes after
  // both data blocks; the sound blocks make up the rest of the resource.
  const std::string after = fake + contract;
  const std::string besides = d0 + d1;
  return {
      // The header lies outside the block's bytes: it starts in the offset
      // word, or past the end.
      crafted("offset 0", 0, {0, 4, 24, 1}, 24, d1, d0, after),
      crafted("offset 2", 2, {0, 4, 24, 1}, 24, d1, d0, after),
      crafted("offset 2, a fake block", 2, {kFake, 4, 24, 1}, 24, besides, fake, contract),
      crafted("offset huge", 0x7FFFFFF0u, {1, 4, 24, 1}, 24, d0, d1, after),
      crafted("offset wraps", 0xFFFFFFF4u, {1, 4, 24, 1}, 24, d0, d1, after),
      crafted("header past the end", 12, {1, 4, 24, 1}, 24, d0, d1, after),
      crafted("header past the end, a fake block", 8, {kFake, 0, 20, 1}, 20, besides, fake,
              contract),
      // The content is not where the layout puts it.
      crafted("first part longer than the content", 12, {1, 4, 28, 1}, 28, d0, d1, after),
      crafted("first part longer than the content, a fake block", 12, {kFake, 4, 28, 1}, 28,
              besides, fake, contract),
      crafted("content beyond the block", 4, {1, 8, 20, 1}, 20, d0, d1, after),
      crafted("content beyond the block, a fake block", 4, {kFake, 8, 20, 1}, 20, besides, fake,
              contract),
      crafted("size smaller than the content", 4, {1, 40, 24, 1}, 24, d0, d1, after),
      // Flags no writer gives, on blocks that are sound otherwise. A block
      // no reader selects would leave the rest of the stream to read.
      written("no flags", sound.block(2, "unread", 0), besides, "", after),
      written("both flags", sound.block(1, "resource part 1;", 3), d0, d1, after),
      written("an unknown flag", sound.block(2, "unread", 4), besides, "", after),
      written("external data on a fake index",
              sound.block(kFake + 1, "licence=FAKE-0001", ORNEL::ExternalData), besides, "", after),
      // A sound header whose block is not all there.
      cut("short tail", d1, d1.size() - 6, d0 + after, d1),
      cut("content beyond the bytes held", craftBlock(4, {1, 100, 120, 1}, 120), 40, d0 + after,
          d1),
      cut("shorter than a header", d1, 10, d0 + after, d1),
  };
}

}  // namespace

const std::vector<MalformedBlock>& malformedBlocks() {
  static const std::vector<MalformedBlock> table = makeTable();
  return table;
}

}  // namespace corekit_test
