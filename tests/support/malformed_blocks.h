// The one table of malformed blocks that every reader of packed bytes must
// refuse: the rules of one block (isSoundBlock) broken one at a time, and
// blocks whose bytes are not all there. Each row gives the block alone and a
// packed stream under the resource key whose only fault is that block, so
// that a reader which let the block pass would read the stream: it is not
// the stream's first block (a stream whose first block is not sound is
// plain data to the download notifier), every other block is sound, the
// data indexes run without a gap, and a contract follows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/block_format.h"

namespace corekit_test {

// What is wrong with a row's block.
enum class BlockFault {
  // Its offset word and header break a rule of isSoundBlock.
  Layout,
  // Its header is sound, but the bytes it claims are not all there (the
  // block is the stream's last).
  Bytes,
};

struct MalformedBlock {
  const char* name;
  BlockFault fault;
  // The offset word and the header the block carries.
  uint32_t offset;
  ORNEL::BlockHeaderInfo header;
  // The block's bytes alone.
  std::string block;
  // A packed stream whose one fault is the block.
  std::string stream;
  // The same stream with a sound block of its kind in the block's place (or
  // none, for a block no reader would select): it reads as
  // kTableContent with the contract kTableContract.
  std::string control;
};

inline constexpr const char* kTableContent = "resource part 0;resource part 1;";
inline constexpr const char* kTableContract = "licence=TABLE-0001";

const std::vector<MalformedBlock>& malformedBlocks();

}  // namespace corekit_test
