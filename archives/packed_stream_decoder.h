// Takes a packed stream apart as its bytes arrive, in pieces of any size:
// the unbuffered download notifier's reader.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "archives/rc4_keystream_cache.h"
#include "archives/tracked_buffer.h"
#include "archives/wiped_bytes.h"

namespace ORNEL {

// Recognises a packed stream from its first block and deciphers every block
// as soon as its bytes are there, straight into the resource's place: data
// blocks (which arrive in any order among fake and external data blocks) by
// their index, the external data block into its own wiped buffer. The bytes
// before a block's header are held until the header says where they go;
// nothing else of the stream is kept. When the stream ends, finish checks the whole of it the way
// the archive checks a packed stream held in memory, so both read the same
// streams alike.
//
// Data whose first block is not a well-formed block is plain: the bytes held
// until that could be told are handed back, and the rest is not looked at.
// That is told as soon as the first header is in, or, when the stream's size
// is known beforehand, as soon as the header's place is known to lie beyond
// it (mostly at the fourth byte of plain text).
//
// Not thread-safe: one stream at a time, fed by one thread. It reads with a
// copy of the codec it is given, whose ciphers (the archive's) must outlive
// the decoder.
class PackedStreamDecoder {
 public:
  enum class Kind {
    Undecided,  // the first block's header is still to come
    Packed,
    Plain,
    Broken,  // a packed stream that cannot be read (an "Error" line says why)
  };

  explicit PackedStreamDecoder(const BlockCodec& codec);
  PackedStreamDecoder(const PackedStreamDecoder&) = delete;
  PackedStreamDecoder& operator=(const PackedStreamDecoder&) = delete;
  ~PackedStreamDecoder();

  // The whole stream will be size bytes (a download's announced length),
  // told before the first feed.
  void expectSize(uint64_t size);
  // The next bytes of the stream; the kind known after them. Plain data is
  // not taken in: feed only returns Plain for it.
  Kind feed(const uint8_t* data, uint32_t length);
  // The stream has ended: Packed when it was whole and consistent and
  // holds content (holdsContent; the content and external data are then
  // ready), Plain for data that is no packed stream (heldBytes has all of
  // it), Broken otherwise.
  Kind finish();

  // Plain: the bytes fed before the kind was known, to be handed on first.
  const uint8_t* heldBytes() const { return mHold.data(); }
  uint32_t heldSize() const { return mHold.size(); }

  // After finish returned Packed.
  const uint8_t* content() const { return mContent.data(); }
  uint32_t contentSize() const { return mContent.size(); }
  bool hasExternalData() const { return !mExternal.empty(); }
  const uint8_t* externalData() const { return mExternal.data(); }
  uint32_t externalDataSize() const { return static_cast<uint32_t>(mExternal.size()); }

  // Forgets the stream (wiping the external data), ready for the next one.
  void reset();

 private:
  // Where a data block's content was put.
  struct Placement {
    uint32_t index;
    uint32_t size;
  };

  // Where the content of the block being read goes.
  enum class Target { None, Content, External };

  void decide();
  // destination = source through the cursor; Broken when the keystream
  // cannot be made.
  bool decipher(uint8_t* destination, const uint8_t* source, uint32_t length);
  void consume(const uint8_t* data, uint32_t length);
  void startBlock();
  void endBlock();
  // The place of count content bytes of the block being read, from its
  // content byte at on; made as the bytes arrive, so a header cannot make the
  // decoder take more memory than the stream brings. Null (Broken) when
  // there is no room.
  uint8_t* room(uint32_t at, uint32_t count);
  // Where a data block of the index and size goes in the content buffer.
  bool placeDataBlock(uint32_t index, uint32_t size, uint64_t& offset);
  // Moves placed blocks to where a smaller unit puts them, where that
  // overlaps no other block; the others move when the stream ends.
  void replaceAfterUnitChange();
  bool overlapsPlaced(uint64_t offset, uint64_t size, uint64_t ignoredOffset) const;
  bool finishContent();
  // Without a readable external data block the stream has none.
  void finishExternalData();
  void fail(const std::string& reason);

  const BlockCodec mCodec;
  std::optional<RC4Cursor> mCursor;  // a packed stream's, over the key's shared keystream
  Kind mKind = Kind::Undecided;
  std::optional<uint64_t> mExpectedSize;

  // The stream.
  uint64_t mStreamBytes = 0;              // fed so far, packed streams only
  std::vector<BlockHeaderInfo> mHeaders;  // every block met, in stream order
  std::vector<uint8_t> mHold;             // Undecided: every byte so far

  // The block being read: its head (offset word, first content part,
  // header) is gathered first, then the rest streams through.
  bool mInHead = true;
  std::vector<uint8_t> mHead;
  uint32_t mOffset = 0;                // H, once the offset word is in
  Target mTarget = Target::None;       // None for a fake block
  uint64_t mTargetOffset = 0;          // Content: where in the content buffer
  WipedBytes* mTargetBytes = nullptr;  // External: its buffer
  uint32_t mWritten = 0;               // content bytes put in place so far
  uint32_t mSecondLeft = 0;            // content bytes after the header still to come
  uint64_t mBodyLeft = 0;              // bytes of the block after its head still to come

  // The resource: data blocks are put at index x unit, unit being the
  // smallest content size of a data block seen (the packer cuts a resource
  // into equal blocks and a last one no smaller), and moved when that guess
  // proves wrong.
  TrackedBuffer mContent{true};  // plain: wiped before the tracker frees it
  uint64_t mUnit = 0;
  uint64_t mUsedEnd = 0;
  std::map<uint64_t, Placement> mPlaced;           // by offset; blocks with content only
  std::set<uint32_t> mDataIndexes;                 // of every data block met
  std::map<uint32_t, WipedBytes> mExternalBlocks;  // by index
  bool mExternalRepeated = false;
  WipedBytes mExternal;
};

}  // namespace ORNEL
