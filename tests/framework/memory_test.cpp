/*
 * Tests the tracking allocator Memory by plugging in counting heap functions that can be told to
 * fail. It then checks the tracker's byte totals, the header placed before each block, and the
 * text its dump callback produces. Each MemoryTest fixture resets the shared gHeap record before
 * calling init, so every test starts from zero counts. Further tests cover the process-wide
 * instance and many threads sharing one tracker. The last test covers StackAllocator, which carves
 * blocks from a fixed buffer and throws std::bad_alloc when the buffer runs out.
 */
#include "framework/memory.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/stack_allocator.h"
#include "support/capturing_logger.h"

namespace ORNEL {
namespace {

// Heap functions that count their calls and can be told to fail.
struct HeapRecord {
  int allocs = 0;
  int reallocs = 0;
  int frees = 0;
  uint32_t lastAllocSize = 0;
  uint32_t lastReallocSize = 0;
  uint32_t lastFreeSize = 0;
  void* lastFreed = nullptr;
  bool failAlloc = false;
  bool failRealloc = false;
};
// Shared by the three counting functions below and reset in SetUp; tests read it to see which heap
// calls the tracker made and with which sizes.
HeapRecord gHeap;

void* countingAlloc(uint32_t size) {
  ++gHeap.allocs;
  gHeap.lastAllocSize = size;
  // With failAlloc set this returns nullptr without calling malloc, so a test can see how the
  // tracker reacts to a failed allocation.
  return gHeap.failAlloc ? nullptr : std::malloc(size);
}

void* countingRealloc(void* block, uint32_t size) {
  ++gHeap.reallocs;
  gHeap.lastReallocSize = size;
  // On a simulated failure realloc is never called, so the caller's block keeps its address and
  // contents.
  return gHeap.failRealloc ? nullptr : std::realloc(block, size);
}

// The size argument is kept too, so tests can check that the tracker hands back the same rounded
// size it asked the alloc function for.
void countingFree(void* block, uint32_t size) {
  ++gHeap.frees;
  gHeap.lastFreeSize = size;
  gHeap.lastFreed = block;
  std::free(block);
}

// Dump callback: userData must point to a std::vector<std::string>, and each piece of text becomes
// one element, so tests can compare dump output entry by entry.
void collect(const char* text, void* userData) {
  static_cast<std::vector<std::string>*>(userData)->push_back(text);
}

// Builds the address part of a dump entry: 0x, the pointer as 16 zero-padded upper-case hex
// digits, then a blank line.
std::string addressLine(const void* block) {
  return fmt::format("0x{0:016X}\n\n", reinterpret_cast<uintptr_t>(block));
}

class MemoryTest : public ::testing::Test {
 protected:
  // gHeap is global, so without this reset a previous test's fail flags or counts would leak into
  // the next one.
  void SetUp() override {
    gHeap = HeapRecord();
    mMemory.init(countingAlloc, countingRealloc, countingFree);
  }

  // The tracker's header sits directly before the pointer it returns, so stepping back
  // sizeof(MemoryAllocation) bytes reaches it; this is valid only for blocks from this tracker.
  const MemoryAllocation* header(void* block) {
    return reinterpret_cast<const MemoryAllocation*>(static_cast<char*>(block) -
                                                     sizeof(MemoryAllocation));
  }

  // The first string is the banner and the last is the totals line, with one entry per reported
  // block between them.
  std::vector<std::string> dump() {
    std::vector<std::string> texts;
    mMemory.dump(collect, &texts);
    return texts;
  }

  size_t errorLines() { return mCapture.logger().errors().size(); }

  Memory mMemory;
  // Keeps the Error lines that the code under test logs.
  corekit_test::ScopedCapture mCapture;
};

TEST_F(MemoryTest, AllocateAndReleaseKeepTheCounts) {
  static const char kFile[] = "alloc.cpp";
  void* block = mMemory.allocate(1, kFile, 7);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mMemory.getCurAllocSize(), 1u);
  EXPECT_EQ(mMemory.getPeakAllocSize(), 1u);
  EXPECT_EQ(gHeap.allocs, 1);
  EXPECT_EQ(sizeof(MemoryAllocation), 40u);
  EXPECT_EQ(gHeap.lastAllocSize, 44u);  // 40-byte header + 1, raised to 4

  // The header keeps the caller's file pointer itself, compared here as a pointer, and the exact
  // requested size rather than the rounded one.
  const MemoryAllocation* h = header(block);
  EXPECT_EQ(h->magic, 0xFFEEDDCCu);
  EXPECT_EQ(h->size, 1u);
  EXPECT_EQ(h->line, 7u);
  EXPECT_EQ(h->file, kFile);
  static_cast<char*>(block)[0] = 'x';

  mMemory.release(block, nullptr, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 0u);
  EXPECT_EQ(mMemory.getPeakAllocSize(), 1u);
  EXPECT_EQ(gHeap.frees, 1);
  // The free function receives the header address, the start of what alloc returned, not the user
  // pointer.
  EXPECT_EQ(gHeap.lastFreed, h);
  EXPECT_EQ(gHeap.lastFreeSize, 44u);  // what was asked of the alloc function
  EXPECT_EQ(dump().back(),
            "========== Memory Blocks Found (Total 0 Bytes in 0 Time(s)) ==========\n");
  EXPECT_EQ(errorLines(), 0u);
}

TEST_F(MemoryTest, FailedAllocationChangesNothing) {
  void* kept = mMemory.allocate(16, "f", 1);
  gHeap.failAlloc = true;
  // A failed alloc must leave the current and peak totals as they were, so the 100 bytes are never
  // counted.
  EXPECT_EQ(mMemory.allocate(100, "f", 2), nullptr);
  EXPECT_EQ(mMemory.getCurAllocSize(), 16u);
  EXPECT_EQ(mMemory.getPeakAllocSize(), 16u);
  gHeap.failAlloc = false;
  mMemory.release(kept, nullptr, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 0u);
}

TEST_F(MemoryTest, SizesThatOverflowTheHeaderAreRefused) {
  // Each size plus the 40-byte header, rounded up to 4, passes 0xFFFFFFFF: for example 0xFFFFFFD5
  // + 40 = 0xFFFFFFFD, which would round to 0x100000000. The tracker refuses these before calling
  // the alloc function and logs one Error line for each.
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFD5u}) {
    EXPECT_EQ(mMemory.allocate(size, "big", 1), nullptr) << size;
  }
  EXPECT_EQ(gHeap.allocs, 0);
  EXPECT_EQ(errorLines(), 3u);

  // The largest size that still fits is passed on as header + size.
  gHeap.failAlloc = true;
  // 0xFFFFFFD4 + 40 = 0xFFFFFFFC is already a multiple of 4, so this is the largest request that
  // reaches the alloc function.
  EXPECT_EQ(mMemory.allocate(0xFFFFFFD4u, "big", 1), nullptr);
  EXPECT_EQ(gHeap.lastAllocSize, 0xFFFFFFFCu);
  gHeap.failAlloc = false;

  void* block = mMemory.allocate(8, "small", 1);
  memcpy(block, "12345678", 8);
  // An overflowing reallocate returns nullptr without calling realloc, so the old block keeps its
  // bytes and stays counted at 8.
  EXPECT_EQ(mMemory.reallocate(block, 0xFFFFFFF0u, "big", 2), nullptr);
  EXPECT_EQ(gHeap.reallocs, 0);
  EXPECT_EQ(memcmp(block, "12345678", 8), 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 8u);
  mMemory.release(block, nullptr, 0);
}

TEST_F(MemoryTest, ReallocateToTheSameSizeTouchesNothing) {
  void* block = mMemory.allocate(12, "first.cpp", 3);
  // The same size returns the same pointer, with no heap call and no change to the stored file and
  // line.
  void* same = mMemory.reallocate(block, 12, "second.cpp", 9);
  EXPECT_EQ(same, block);
  EXPECT_EQ(gHeap.reallocs, 0);
  EXPECT_STREQ(header(block)->file, "first.cpp");
  EXPECT_EQ(header(block)->line, 3u);
  EXPECT_EQ(mMemory.getCurAllocSize(), 12u);
  mMemory.release(block, nullptr, 0);
}

TEST_F(MemoryTest, ReallocateKeepsContentsAndMovesTheBlockToTheEnd) {
  void* first = mMemory.allocate(100, "a", 1);
  void* second = mMemory.allocate(4, "b", 2);
  for (int i = 0; i < 100; ++i) static_cast<uint8_t*>(first)[i] = static_cast<uint8_t>(i);

  // 40 + 10 = 50 rounds up to 52 for the realloc function, and contents up to the new size
  // survive.
  void* shrunk = mMemory.reallocate(first, 10, "c", 3);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(gHeap.lastReallocSize, 52u);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(static_cast<uint8_t*>(shrunk)[i], i);
  // The current total is 10 + 4 = 14 while the peak stays at the earlier 100 + 4 = 104. Growing to
  // 200 later gives 204, above the old peak, so both totals become 204.
  EXPECT_EQ(mMemory.getCurAllocSize(), 14u);
  EXPECT_EQ(mMemory.getPeakAllocSize(), 104u);  // shrinking leaves the peak
  // The header takes the file and line of the reallocate call.
  EXPECT_EQ(header(shrunk)->line, 3u);

  void* grown = mMemory.reallocate(shrunk, 200, "d", 4);
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(static_cast<uint8_t*>(grown)[i], i);
  EXPECT_EQ(mMemory.getCurAllocSize(), 204u);
  EXPECT_EQ(mMemory.getPeakAllocSize(), 204u);

  // The reallocated block is listed after second although it was allocated first, so a successful
  // reallocate moves its entry to the end of the list.
  std::vector<std::string> texts = dump();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], "Memory Block : 4\n\tb(2)\n" + addressLine(second));
  EXPECT_EQ(texts[2], "Memory Block : 200\n\td(4)\n" + addressLine(grown));

  mMemory.release(second, nullptr, 0);
  mMemory.release(grown, nullptr, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 0u);
  EXPECT_EQ(gHeap.frees, 2);
}

TEST_F(MemoryTest, FailedReallocateLeavesTheBlockTrackedInPlace) {
  void* a = mMemory.allocate(1, "a", 10);
  void* b = mMemory.allocate(2, "b", 20);
  void* c = mMemory.allocate(3, "c", 30);
  memcpy(b, "ok", 2);
  // This snapshot lets the test show that the failed call keeps order, file names, lines and
  // addresses.
  std::vector<std::string> before = dump();

  gHeap.failRealloc = true;
  EXPECT_EQ(mMemory.reallocate(b, 64, "b2", 21), nullptr);
  gHeap.failRealloc = false;
  EXPECT_EQ(gHeap.reallocs, 1);
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(memcmp(b, "ok", 2), 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 6u);
  EXPECT_EQ(mMemory.getPeakAllocSize(), 6u);

  // Releasing in the order b, a, c removes entries from the middle and from both ends of the list.
  for (void* block : {b, a, c}) mMemory.release(block, nullptr, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 0u);
  EXPECT_EQ(dump().back(),
            "========== Memory Blocks Found (Total 0 Bytes in 0 Time(s)) ==========\n");
}

TEST_F(MemoryTest, ReallocateOfNullAllocates) {
  // A null block is handled as a plain allocation, going through the alloc function rather than
  // realloc.
  void* block = mMemory.reallocate(nullptr, 5, "n", 1);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(gHeap.allocs, 1);
  EXPECT_EQ(mMemory.getCurAllocSize(), 5u);
  mMemory.release(block, nullptr, 0);
}

TEST_F(MemoryTest, NullAndForeignReleasesAreIgnored) {
  void* tracked = mMemory.allocate(8, "t", 1);
  mMemory.release(nullptr, nullptr, 0);
  EXPECT_EQ(errorLines(), 0u);

  void* foreign = std::malloc(64);
  // Each of these three calls is refused with one Error line and no heap call; only the release of
  // nullptr is silent.
  mMemory.release(foreign, nullptr, 0);
  // A pointer into a tracked block is not the block.
  mMemory.release(static_cast<char*>(tracked) + 4, nullptr, 0);
  EXPECT_EQ(mMemory.reallocate(foreign, 128, "f", 2), nullptr);
  EXPECT_EQ(gHeap.frees, 0);
  EXPECT_EQ(gHeap.reallocs, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 8u);
  EXPECT_EQ(errorLines(), 3u);
  std::free(foreign);

  // A block of another tracker is foreign too.
  Memory other;
  // other never had init called, so it uses its default heap functions and leaves gHeap untouched.
  void* elsewhere = other.allocate(4, "o", 1);
  // mMemory refuses this block although it carries a real header, so a valid header alone does not
  // make a block belong to a tracker; the block stays counted by other.
  mMemory.release(elsewhere, nullptr, 0);
  EXPECT_EQ(other.getCurAllocSize(), 4u);
  other.release(elsewhere, nullptr, 0);
  EXPECT_EQ(other.getCurAllocSize(), 0u);

  mMemory.release(tracked, nullptr, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 0u);
}

TEST_F(MemoryTest, DoubleReleaseIsRefused) {
  void* keep = mMemory.allocate(24, "k", 1);
  void* block = mMemory.allocate(16, "d", 2);
  mMemory.release(block, nullptr, 0);
  EXPECT_EQ(gHeap.frees, 1);

  // Once released, the block is no longer tracked, so both calls are refused with an Error line
  // each and reach no heap function.
  mMemory.release(block, nullptr, 0);
  EXPECT_EQ(mMemory.reallocate(block, 32, "d", 3), nullptr);
  EXPECT_EQ(gHeap.frees, 1);
  EXPECT_EQ(gHeap.reallocs, 0);
  EXPECT_EQ(mMemory.getCurAllocSize(), 24u);
  EXPECT_EQ(errorLines(), 2u);

  std::vector<std::string> texts = dump();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "Memory Block : 24\n\tk(1)\n" + addressLine(keep));
  mMemory.release(keep, nullptr, 0);
}

TEST_F(MemoryTest, DumpReportsBlocksWithALineAndCountsThemAll) {
  void* a = mMemory.allocate(3, "one.cpp", 10);
  void* b = mMemory.allocate(5, "hidden.cpp", 0);
  // A null file with a nonzero line prints only the size and the address, with no file(line) row.
  void* c = mMemory.allocate(7, nullptr, 20);

  std::vector<std::string> texts = dump();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "-------------------- Dump Memory Blocks --------------------\n\n");
  EXPECT_EQ(texts[1], "Memory Block : 3\n\tone.cpp(10)\n" + addressLine(a));
  EXPECT_EQ(texts[2], "Memory Block : 7\n" + addressLine(c));
  EXPECT_EQ(texts[3], "========== Memory Blocks Found (Total 15 Bytes in 3 Time(s)) ==========\n");

  for (void* block : {a, b, c}) mMemory.release(block, nullptr, 0);
}

TEST_F(MemoryTest, DumpCutsAFileNameTooLongForItsStorage) {
  // 20000 characters cannot fit in a dump entry, which stays under 8192 bytes; the file name is
  // cut short while the size, line and address remain.
  std::string longName(20000, 'n');
  void* block = mMemory.allocate(9, longName.c_str(), 5);
  std::vector<std::string> texts = dump();
  ASSERT_EQ(texts.size(), 3u);
  const std::string& text = texts[1];
  EXPECT_LT(text.size(), 8192u);
  EXPECT_EQ(text.rfind("Memory Block : 9\n\tnnnn", 0), 0u);
  std::string tail = "(5)\n" + addressLine(block);
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  mMemory.release(block, nullptr, 0);
}

TEST_F(MemoryTest, DefaultHeapFunctionsWork) {
  // Without init the tracker uses its own heap functions, and the final check shows the counting
  // ones are never called.
  Memory plain;
  void* block = plain.allocate(33, "plain", 1);
  ASSERT_NE(block, nullptr);
  memset(block, 0xAB, 33);
  block = plain.reallocate(block, 4000, "plain", 2);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(block)[32], 0xAB);
  EXPECT_EQ(plain.getCurAllocSize(), 4000u);
  plain.release(block, nullptr, 0);
  EXPECT_EQ(plain.getCurAllocSize(), 0u);
  EXPECT_EQ(gHeap.allocs + gHeap.reallocs + gHeap.frees, 0);
}

TEST(MemoryInstanceTest, TheProcessWideTrackerIsOneObject) {
  Memory& memory = Memory::getInstance();
  EXPECT_EQ(&memory, &Memory::getInstance());
  // The instance is shared with the rest of the process, so the test measures change from a
  // baseline instead of absolute totals.
  uint32_t before = memory.getCurAllocSize();
  void* block = memory.allocate(10, __FILE__, __LINE__);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(memory.getCurAllocSize(), before + 10);
  EXPECT_GE(memory.getPeakAllocSize(), before + 10);
  memory.release(block, __FILE__, __LINE__);
  EXPECT_EQ(memory.getCurAllocSize(), before);
}

TEST(MemoryConcurrencyTest, ThreadsAllocateAndReleaseTogether) {
  Memory memory;
  const int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each thread seeds its generator with its index so runs repeat, and fills its blocks with
    // that index, so any block shared with another thread shows up as a wrong byte.
    threads.emplace_back([&memory, &failures, t] {
      std::mt19937 sizes(t);
      std::vector<std::pair<uint8_t*, uint32_t>> held;
      for (int i = 0; i < 3000; ++i) {
        uint32_t size = 1 + sizes() % 200;
        uint8_t* block = static_cast<uint8_t*>(memory.allocate(size, "stress", i + 1));
        if (!block) {
          ++failures[t];
          continue;
        }
        memset(block, t, size);
        held.emplace_back(block, size);
        // Every third iteration grows the oldest held block by 16 bytes and checks that its old
        // last byte survived the move.
        if (i % 3 == 0) {
          auto& grown = held.front();
          uint32_t bigger = grown.second + 16;
          uint8_t* moved = static_cast<uint8_t*>(memory.reallocate(grown.first, bigger, "re", i));
          if (!moved) {
            ++failures[t];
          } else {
            if (moved[grown.second - 1] != t) ++failures[t];
            memset(moved, t, bigger);
            grown = {moved, bigger};
          }
        }
        // Above 16 held blocks, a random one is verified in full, released, and removed by moving
        // the last entry into its slot.
        if (held.size() > 16) {
          auto& victim = held[sizes() % held.size()];
          for (uint32_t k = 0; k < victim.second; ++k) {
            if (victim.first[k] != t) {
              ++failures[t];
              break;
            }
          }
          memory.release(victim.first, nullptr, 0);
          victim = held.back();
          held.pop_back();
        }
      }
      for (auto& entry : held) memory.release(entry.first, nullptr, 0);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(memory.getCurAllocSize(), 0u);
  EXPECT_GT(memory.getPeakAllocSize(), 0u);
  std::vector<std::string> texts;
  memory.dump(collect, &texts);
  // With every block released, the dump holds only the banner and the totals line.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "========== Memory Blocks Found (Total 0 Bytes in 0 Time(s)) ==========\n");
}

TEST(StackAllocatorTest, StaysInsideItsBuffer) {
  struct {
    char data[64];
    char guard[16];
  } storage;
  memset(storage.guard, 0x5A, sizeof(storage.guard));
  // The guard array right after data stays filled with 0x5A unless the allocator writes past its
  // 64 bytes.
  StackBuffer buffer(storage.data, sizeof(storage.data));
  StackAllocator<char> allocator(buffer);

  // Blocks are handed out in order from the start of the buffer, each one right after the
  // previous.
  char* first = allocator.allocate(20);
  char* second = allocator.allocate(20);
  EXPECT_EQ(second, first + 20);
  EXPECT_EQ(buffer.used(), 40u);
  // Only the most recent block gives its bytes back.
  allocator.deallocate(first, 20);
  EXPECT_EQ(buffer.used(), 40u);
  allocator.deallocate(second, 20);
  EXPECT_EQ(buffer.used(), 20u);
  // 20 used + 45 = 65 exceeds 64, so this throws and used stays at 20; 44 fits exactly and fills
  // the buffer.
  EXPECT_THROW(allocator.allocate(45), std::bad_alloc);
  EXPECT_EQ(buffer.used(), 20u);
  char* last = allocator.allocate(44);
  EXPECT_EQ(last, first + 20);
  EXPECT_EQ(buffer.used(), 64u);
  EXPECT_THROW(allocator.allocate(1), std::bad_alloc);

  // A string that outgrows the buffer fails instead of writing past it.
  char textStorage[48];
  StackBuffer textBuffer(textStorage, sizeof(textStorage));
  using StackString = std::basic_string<char, std::char_traits<char>, StackAllocator<char>>;
  // The string's growth goes through StackAllocator, so running out of the 48 bytes surfaces as
  // std::bad_alloc from push_back.
  StackString text{StackAllocator<char>(textBuffer)};
  EXPECT_THROW(
      {
        for (int i = 0; i < 100; ++i) text.push_back('a');
      },
      std::bad_alloc);
  EXPECT_LE(textBuffer.used(), sizeof(textStorage));
  for (unsigned char byte : storage.guard) ASSERT_EQ(byte, 0x5A);
}

}  // namespace
}  // namespace ORNEL
