/*
 * Keeps a copy of every block the memory tracker frees while a FreedBlocks lives, by handing
 * copyAndFree to the tracker's init. The constructor creates the shared list and the destructor
 * deletes it, both under gLock. The queries search a snapshot of that list.
 */
#include "support/freed_blocks.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "framework/memory.h"
#include "framework/platform/heap.h"

namespace corekit_test {

namespace {

std::mutex gLock;
std::vector<FreedBlocks::Block>* gBlocks = nullptr;  // guarded by gLock

// Runs under the tracker's lock, on whichever thread frees: it copies the
// block (with the C++ heap, never the tracker) and frees it as the tracker
// would.
void copyAndFree(void* block, uint32_t) {
  {
    std::lock_guard<std::mutex> guard(gLock);
    if (gBlocks != nullptr) {
      // Each block starts with a MemoryAllocation header, and header->size counts the user bytes
      // that follow it. The address recorded is that of those bytes, not of the header.
      const auto* header = static_cast<const ORNEL::MemoryAllocation*>(block);
      const auto* bytes = reinterpret_cast<const char*>(header + 1);
      gBlocks->push_back({reinterpret_cast<uintptr_t>(bytes), std::string(bytes, header->size)});
    }
  }
  // Outside gLock, and done even when no list exists.
  ORNEL::Platform::heapFree(block);
}

}  // namespace

FreedBlocks::FreedBlocks() {
  {
    std::lock_guard<std::mutex> guard(gLock);
    gBlocks = new std::vector<Block>;
  }
  ORNEL::Memory::getInstance().init(nullptr, nullptr, copyAndFree);
}

FreedBlocks::~FreedBlocks() {
  ORNEL::Memory::getInstance().init(nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> guard(gLock);
  delete gBlocks;
  gBlocks = nullptr;
}

// A copy, so the queries search it without holding gLock.
std::vector<FreedBlocks::Block> FreedBlocks::blocks() {
  std::lock_guard<std::mutex> guard(gLock);
  return *gBlocks;
}

std::optional<FreedBlocks::Block> FreedBlocks::at(const void* address) {
  const std::vector<Block> freed = blocks();
  // Newest first, so an address freed more than once gives its latest contents.
  for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
    if (it->address == reinterpret_cast<uintptr_t>(address)) return *it;
  }
  return std::nullopt;
}

std::optional<FreedBlocks::Block> FreedBlocks::holding(const void* address) {
  const auto wanted = reinterpret_cast<uintptr_t>(address);
  const std::vector<Block> freed = blocks();
  for (auto it = freed.rbegin(); it != freed.rend(); ++it) {
    // For a 16-byte block at 0x1000, any address from 0x1000 to 0x100F matches.
    if (wanted >= it->address && wanted < it->address + it->bytes.size()) return *it;
  }
  return std::nullopt;
}

std::vector<FreedBlocks::Block> FreedBlocks::ofSize(size_t size) {
  std::vector<Block> sized;
  for (Block& block : blocks()) {
    if (block.bytes.size() == size) sized.push_back(std::move(block));
  }
  return sized;
}

bool FreedBlocks::anyHolds(const std::string& text) {
  const std::vector<Block> freed = blocks();
  return std::any_of(freed.begin(), freed.end(), [&](const Block& block) {
    return block.bytes.find(text) != std::string::npos;
  });
}

// True for an empty string.
bool allZero(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace corekit_test
