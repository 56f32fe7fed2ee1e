// What the process-wide memory tracker's blocks held when they were freed:
// a test can tell that a buffer was wiped before its memory went back to
// the heap without ever reading freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corekit_test {

// While one lives, every block released through ORNEL::Memory::getInstance()
// is copied just before the heap gets it back (through the tracker's free
// function, which it installs and then puts back to the platform heap's).
// One at a time; blocks freed on any thread are seen.
class FreedBlocks {
 public:
  struct Block {
    uintptr_t address;  // the first byte the tracker's caller got
    std::string bytes;  // the bytes the caller asked for, as they were
  };

  FreedBlocks();
  FreedBlocks(const FreedBlocks&) = delete;
  FreedBlocks& operator=(const FreedBlocks&) = delete;
  ~FreedBlocks();

  std::vector<Block> blocks();
  // The last freed block whose bytes start at address (a freed address may
  // be handed out again).
  std::optional<Block> at(const void* address);
  // The last freed block whose bytes include address.
  std::optional<Block> holding(const void* address);
  // The freed blocks of exactly size bytes.
  std::vector<Block> ofSize(size_t size);
  // True when some freed block holds text.
  bool anyHolds(const std::string& text);
};

// True when every byte is 0 (what a wipe leaves).
bool allZero(const std::string& bytes);

}  // namespace corekit_test
