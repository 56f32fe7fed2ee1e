// The bytes of a packed stream being built in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archives/block_format.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// One block of memory sized once for the whole packed stream: blocks are
// composed in place (as a BlockTarget) or copied in as they are stored, one
// after another, and the finished bytes pass to an owning reader without a
// copy. Nothing is zeroed and nothing grows; a build that fails frees the
// block, which then holds only enciphered bytes. One thread at a time.
class PackedStreamBuffer : public BlockTarget {
 public:
  // Null bytes() when size bytes cannot be had.
  explicit PackedStreamBuffer(uint64_t size);
  PackedStreamBuffer(const PackedStreamBuffer&) = delete;
  PackedStreamBuffer& operator=(const PackedStreamBuffer&) = delete;

  uint8_t* bytes() const { return mBytes.get(); }
  // The bytes filled so far.
  uint64_t used() const { return mUsed; }

  // BlockTarget: room right after what is filled; null when the rest is too
  // small.
  uint8_t* room(uint32_t size) override;
  uint32_t deliver(const std::string& fileName, const uint8_t* block, uint32_t size) override;

  // Appends size bytes of source read from position, straight into place.
  // False, with an "Error" line that opens with what, unless all of them
  // arrived.
  bool copyFrom(IStreamReader* source, uint64_t position, uint32_t size, const std::string& what);
  // Appends the blocks of a walk over source, each read from its own place,
  // in the list's order, and puts source back where it was: how stripping and
  // repacking copy blocks as they are stored. False, with copyFrom's "Error"
  // line, unless every block arrived whole.
  bool copyBlocks(IStreamReader* source, const std::vector<PlacedBlock>& blocks,
                  const std::string& what);

  // The bytes filled, as an owning reader; null when none can be made (the
  // buffer still frees the bytes then).
  PassRefPtr<IStreamReader> finish();

 private:
  std::unique_ptr<uint8_t[]> mBytes;
  uint64_t mSize;
  uint64_t mUsed = 0;
};

}  // namespace ORNEL
