#include "archives/packed_stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "archives/block_format.h"
#include "archives/crypto_interface.h"
#include "framework/entry_points.h"

namespace ORNEL {

namespace {

// Data blocks are put where their index says only while that stays within
// this much room, or sixteen times the bytes received so far if that is
// more: a forged index must not make the content buffer huge. A block put
// elsewhere is moved into place when the stream ends.
constexpr uint64_t kPlacementFloor = 16u << 20;
constexpr uint64_t kPlacementFactor = 16;

}  // namespace

PackedStreamDecoder::PackedStreamDecoder(const BlockCodec& codec) : mCodec(codec) {}

PackedStreamDecoder::~PackedStreamDecoder() = default;

PackedStreamDecoder::Kind PackedStreamDecoder::feed(const uint8_t* data, uint32_t length) {
  if (length == 0 || data == nullptr) return mKind;
  switch (mKind) {
    case Kind::Undecided:
      mHold.insert(mHold.end(), data, data + length);
      decide();
      break;
    case Kind::Packed:
      consume(data, length);
      break;
    case Kind::Plain:
    case Kind::Broken:
      break;
  }
  return mKind;
}

void PackedStreamDecoder::expectSize(uint64_t size) {
  mExpectedSize = size;
}

void PackedStreamDecoder::decide() {
  IRC4Crypto* dataCrypto = mCodec.contentCrypto();
  if (mCodec.headerCrypto() == nullptr || dataCrypto == nullptr ||
      dataCrypto->getKey() == nullptr) {
    mKind = Kind::Plain;
    return;
  }
  // What cannot hold one block's offset word and header is no packed stream.
  if (mExpectedSize && *mExpectedSize < kOverheadBytes) {
    mKind = Kind::Plain;
    return;
  }
  if (mHold.size() < kOffsetBytes) return;
  const uint32_t offset = unmaskOffsetWord(mCodec.headerCrypto(), mHold.data());
  if (offset < kOffsetBytes) {
    mKind = Kind::Plain;
    return;
  }
  // A first header beyond the end of the whole stream cannot arrive: the
  // verdict on the whole stream is known now. Text, its first four bytes
  // read as an offset, mostly points far past its end.
  const uint64_t headEnd = uint64_t{offset} + kHeaderBytes;
  if (mExpectedSize && headEnd > *mExpectedSize) {
    mKind = Kind::Plain;
    return;
  }
  if (mHold.size() < headEnd) return;
  if (!mCodec.startsPacked(mHold.data(), mHold.size())) {
    mKind = Kind::Plain;
    return;
  }
  // The held bytes become the first block's head, and what came after it
  // goes on through the decoder.
  mKind = Kind::Packed;
  mCursor.emplace(mCodec.contentKeystream());
  std::vector<uint8_t> rest(mHold.begin() + headEnd, mHold.end());
  mHold.resize(headEnd);
  mHead.swap(mHold);
  mHold.clear();
  mOffset = offset;
  mStreamBytes = headEnd;
  startBlock();
  if (mKind == Kind::Packed) consume(rest.data(), static_cast<uint32_t>(rest.size()));
}

void PackedStreamDecoder::consume(const uint8_t* data, uint32_t length) {
  mStreamBytes += length;
  while (length > 0 && mKind == Kind::Packed) {
    if (mInHead) {
      // First the offset word, then up to the header's end.
      const uint64_t wanted =
          mHead.size() < kOffsetBytes ? kOffsetBytes : uint64_t{mOffset} + kHeaderBytes;
      const auto take = static_cast<uint32_t>(std::min<uint64_t>(wanted - mHead.size(), length));
      mHead.insert(mHead.end(), data, data + take);
      data += take;
      length -= take;
      if (mHead.size() < wanted) continue;
      if (wanted == kOffsetBytes) {
        mOffset = unmaskOffsetWord(mCodec.headerCrypto(), mHead.data());
        if (mOffset < kOffsetBytes) {
          fail("a block's header offset is " + std::to_string(mOffset));
        }
        continue;
      }
      startBlock();
      continue;
    }
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(mBodyLeft, length));
    const uint32_t content = std::min(take, mSecondLeft);
    if (content > 0 && mTarget != Target::None) {
      uint8_t* place = room(mWritten, content);
      if (place == nullptr || !decipher(place, data, content)) return;
      mWritten += content;
    }
    mSecondLeft -= content;
    mBodyLeft -= take;
    data += take;
    length -= take;
    if (mBodyLeft == 0) endBlock();
  }
}

void PackedStreamDecoder::startBlock() {
  const BlockHeaderInfo header = unmaskHeaderBytes(mCodec.headerCrypto(), mHead.data() + mOffset);
  if (!isSoundBlock(mOffset, header)) {
    fail("block " + std::to_string(mHeaders.size()) + " is invalid(offset: " +
         std::to_string(mOffset) + ", index: " + std::to_string(header.index) + ", itemSize: " +
         std::to_string(header.itemSize) + ", size: " + std::to_string(header.size) +
         ", flags: " + std::to_string(header.flags) + ")");
    return;
  }
  mHeaders.push_back(header);
  mTarget = Target::None;
  if (isExternalDataBlock(header)) {
    // A repeated index spoils the external data, not the resource, as when
    // the archive reads the whole stream; its bytes are passed over.
    if (mExternalBlocks.count(header.index) != 0) {
      mExternalRepeated = true;
    } else {
      mTarget = Target::External;
      mTargetBytes = &mExternalBlocks[header.index];
    }
  } else if (!isFakeItem(header)) {
    if (!placeDataBlock(header.index, header.itemSize, mTargetOffset)) return;
    mTarget = Target::Content;
  }

  // The content before the header is deciphered now that its place is
  // known; the content after it as it arrives. Each part starts the
  // keystream afresh.
  const uint32_t firstLength = mOffset - kOffsetBytes;
  if (mTarget != Target::None && firstLength > 0) {
    uint8_t* place = room(0, firstLength);
    mCursor->restart();
    if (place == nullptr || !decipher(place, mHead.data() + kOffsetBytes, firstLength)) return;
  }
  mCursor->restart();
  mWritten = firstLength;
  mSecondLeft = header.itemSize - firstLength;
  mBodyLeft = header.size - (uint64_t{mOffset} + kHeaderBytes);
  mInHead = false;
  if (mBodyLeft == 0) endBlock();
}

void PackedStreamDecoder::endBlock() {
  mInHead = true;
  mHead.clear();
  mTarget = Target::None;
  mTargetBytes = nullptr;
}

bool PackedStreamDecoder::decipher(uint8_t* destination, const uint8_t* source, uint32_t length) {
  if (mCursor->apply(destination, source, length)) return true;
  fail("the keystream cannot be made(" + std::to_string(length) + " bytes)");
  return false;
}

uint8_t* PackedStreamDecoder::room(uint32_t at, uint32_t count) {
  const uint64_t end = uint64_t{at} + count;
  if (mTarget == Target::External) {
    mTargetBytes->grow(end);
    return mTargetBytes->data() + at;
  }
  if (!mContent.reserve(mTargetOffset + end)) {
    fail("the resource is too large(" + std::to_string(mTargetOffset + end) + " bytes)");
    return nullptr;
  }
  return mContent.data() + mTargetOffset + at;
}

bool PackedStreamDecoder::placeDataBlock(uint32_t index, uint32_t size, uint64_t& offset) {
  if (!mDataIndexes.insert(index).second) {
    fail("data block " + std::to_string(index) + " is repeated");
    return false;
  }
  offset = mUsedEnd;
  if (size == 0) return true;  // nothing to put anywhere
  if (mUnit == 0 || size < mUnit) {
    mUnit = size;
    replaceAfterUnitChange();
  }
  const uint64_t room = std::max(kPlacementFloor, kPlacementFactor * mStreamBytes) + size;
  const uint64_t guess = uint64_t{index} * mUnit;
  if (guess + size <= room && !overlapsPlaced(guess, size, UINT64_MAX)) offset = guess;
  if (offset + size > TrackedBuffer::kMaxBytes) {
    fail("the resource is too large(" + std::to_string(offset + size) + " bytes)");
    return false;
  }
  mPlaced[offset] = Placement{index, size};
  mUsedEnd = std::max(mUsedEnd, offset + size);
  return true;
}

void PackedStreamDecoder::replaceAfterUnitChange() {
  const std::map<uint64_t, Placement> placed = mPlaced;
  for (const auto& [from, block] : placed) {
    const uint64_t to = uint64_t{block.index} * mUnit;
    // Only towards the start, inside the bytes already held: a block put
    // aside (after the others) may belong further on, past what is held; it
    // moves when the stream ends.
    if (to >= from || overlapsPlaced(to, block.size, from)) continue;
    std::memmove(mContent.data() + to, mContent.data() + from, block.size);
    mPlaced.erase(from);
    mPlaced.emplace(to, block);
  }
}

bool PackedStreamDecoder::overlapsPlaced(uint64_t offset, uint64_t size,
                                         uint64_t ignoredOffset) const {
  // Placed blocks never overlap one another, so the nearest one starting at
  // or before offset and those starting inside the range are all to check.
  auto next = mPlaced.upper_bound(offset);
  for (auto it = next; it != mPlaced.end() && it->first < offset + size; ++it) {
    if (it->first != ignoredOffset) return true;
  }
  for (auto it = next; it != mPlaced.begin();) {
    --it;
    if (it->first == ignoredOffset) continue;
    return it->first + it->second.size > offset;
  }
  return false;
}

PackedStreamDecoder::Kind PackedStreamDecoder::finish() {
  if (mKind == Kind::Undecided) {
    // The first header never arrived: no packed stream.
    mKind = Kind::Plain;
    return mKind;
  }
  if (mKind != Kind::Packed) return mKind;
  if (!mInHead || !mHead.empty()) {
    fail("the stream ends inside block " + std::to_string(mHeaders.size()));
    return mKind;
  }
  // Every block must be smaller than the stream that holds it, as the
  // codec's walk requires of a packed stream.
  if (mStreamBytes > UINT32_MAX) {
    fail("the stream is too large(" + std::to_string(mStreamBytes) + " bytes)");
    return mKind;
  }
  for (const BlockHeaderInfo& header : mHeaders) {
    if (!checkBlockHeader(header, static_cast<uint32_t>(mStreamBytes))) {
      mKind = Kind::Broken;
      return mKind;
    }
  }
  if (finishContent()) finishExternalData();
  return mKind;
}

bool PackedStreamDecoder::finishContent() {
  // A data block may come last, so only the whole stream tells whether it
  // carries a resource; nothing has been handed on before.
  if (!holdsContent(getDataContentSize(mHeaders), "Decode packed stream")) {
    mKind = Kind::Broken;
    return false;
  }
  std::vector<BlockHeaderInfo> resource;
  for (const BlockHeaderInfo& header : mHeaders) {
    if (!isExternalDataBlock(header)) resource.push_back(header);
  }
  if (const std::optional<uint32_t> badIndex = findBadDataIndex(resource)) {
    fail("block index is missing or repeated(index: " + std::to_string(*badIndex) + ")");
    return false;
  }
  const auto offsets = dataOffsets(resource);
  uint64_t total = 0;
  bool inPlace = true;
  for (const auto& [at, block] : mPlaced) {
    inPlace = inPlace && offsetOf(offsets, block.index) == at;
    total += block.size;
  }
  if (!inPlace) {
    // Blocks put elsewhere while the stream arrived move to their place.
    TrackedBuffer moved(true);
    if (!moved.reserve(std::max<uint64_t>(total, 1))) {
      fail("the resource is too large(" + std::to_string(total) + " bytes)");
      return false;
    }
    for (const auto& [at, block] : mPlaced) {
      std::memcpy(moved.data() + offsetOf(offsets, block.index), mContent.data() + at, block.size);
    }
    mContent.swap(moved);
  } else if (!mContent.reserve(std::max<uint64_t>(total, 1))) {
    fail("the resource is too large(" + std::to_string(total) + " bytes)");
    return false;
  }
  mContent.setSize(static_cast<uint32_t>(total));
  return true;
}

void PackedStreamDecoder::finishExternalData() {
  std::vector<BlockHeaderInfo> external;
  uint64_t total = 0;
  for (const BlockHeaderInfo& header : mHeaders) {
    if (!isExternalDataBlock(header)) continue;
    external.push_back(header);
    total += header.itemSize;
  }
  const std::optional<uint32_t> badIndex =
      mExternalRepeated ? external.front().index : findBadDataIndex(external);
  if (badIndex) {
    logger()->outputString(
        Error,
        "Decode packed stream failed due to external data index is missing or repeated"
        "(index: {0})",
        *badIndex);
  } else {
    // The blocks in index order, one after the other.
    mExternal.resize(total);
    uint64_t at = 0;
    for (auto& [index, bytes] : mExternalBlocks) {
      if (!bytes.empty()) std::memcpy(mExternal.data() + at, bytes.data(), bytes.size());
      at += bytes.size();
    }
  }
  mExternalBlocks.clear();
}

void PackedStreamDecoder::fail(const std::string& reason) {
  logger()->outputString(Error, "Decode packed stream failed due to {0}", reason);
  mKind = Kind::Broken;
}

void PackedStreamDecoder::reset() {
  mKind = Kind::Undecided;
  mExpectedSize.reset();
  mCursor.reset();
  mStreamBytes = 0;
  mHeaders.clear();
  // The buffers stay for the next stream: fresh memory costs a page fault
  // per page it is first written to.
  mHold.clear();
  mInHead = true;
  mHead.clear();
  mOffset = 0;
  mTarget = Target::None;
  mTargetBytes = nullptr;
  mWritten = 0;
  mSecondLeft = 0;
  mBodyLeft = 0;
  mContent.clear();
  mUnit = 0;
  mUsedEnd = 0;
  mPlaced.clear();
  mDataIndexes.clear();
  mExternalBlocks.clear();
  mExternalRepeated = false;
  mExternal.wipe();
}

}  // namespace ORNEL
