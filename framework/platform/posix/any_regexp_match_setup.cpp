/*
 * Runs PCRE2 matches through a setup whose general context sends every allocation through allocate
 * and release, which count the bytes held by each setup and by all setups together. allocate
 * writes each block's size in front of it, so release can subtract the size without PCRE2 passing
 * it. Each allocation raises the setup's test peak and the two process-wide peaks. limit and the
 * span match pass a limit on to the match context only when it changed. regExpMemoryPeaks and
 * resetRegExpMemoryPeaks let the tests read the global peaks and start them again.
 */
#include "framework/platform/posix/any_regexp_match_setup.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace anyPlatform {
namespace {

// Every block starts with its size, so that release can take it off.
constexpr size_t kHeader = alignof(std::max_align_t);

// What every setup holds together now, and the peaks the tests read.
std::atomic<uint64_t> gHeldTogether{0};
std::atomic<uint64_t> gPeakTogether{0};
std::atomic<uint64_t> gPeakOneTest{0};

// Lifts peak to value only when value is larger; on failure compare_exchange_weak reloads seen, so
// the loop ends once any thread has stored something at least as large.
void raise(std::atomic<uint64_t>& peak, uint64_t value) {
  uint64_t seen = peak.load(std::memory_order_relaxed);
  while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::unique_ptr<MatchSetup> MatchSetup::make() {
  // With nothrow new, running out of memory gives the null result make promises; each later
  // failure also returns null, and the unique_ptr's destructor frees whatever was already made.
  std::unique_ptr<MatchSetup> setup(new (std::nothrow) MatchSetup);
  if (!setup) return nullptr;
  // The setup's own address becomes the allocator data, so allocate and release charge this
  // setup's counters.
  setup->mMemory = pcre2_general_context_create(allocate, release, setup.get());
  if (!setup->mMemory) return nullptr;
  setup->mContext = pcre2_match_context_create(setup->mMemory);
  setup->mMatchData = pcre2_match_data_create(1, setup->mMemory);
  if (!setup->mContext || !setup->mMatchData) return nullptr;
  return setup;
}

MatchSetup::~MatchSetup() {
  pcre2_match_data_free(mMatchData);
  pcre2_match_context_free(mContext);
  pcre2_general_context_free(mMemory);
}

void MatchSetup::limit(uint32_t matchLimit, uint32_t heapLimitKiB,
                       int (*callout)(pcre2_callout_block*, void*), void* data) {
  // The limit is clamped before the comparison, so a too-large limit asked for twice is not sent
  // to PCRE2 again.
  heapLimitKiB = std::min(heapLimitKiB, kMostHeapLimitKiB);
  // Mostly the same as the previous match's, so only changes go to PCRE2.
  if (matchLimit != mMatchLimit) pcre2_set_match_limit(mContext, matchLimit);
  if (heapLimitKiB != mHeapLimitKiB) pcre2_set_heap_limit(mContext, heapLimitKiB);
  if (callout != mCallout || data != mCalloutData) pcre2_set_callout(mContext, callout, data);
  mMatchLimit = matchLimit;
  mHeapLimitKiB = heapLimitKiB;
  mCallout = callout;
  mCalloutData = data;
}

int MatchSetup::match(const pcre2_code* code, const std::string& subject, uint32_t options,
                      PCRE2_SIZE from) {
  return match(code, subject, MatchSpan{from, subject.size(), PCRE2_UNSET}, options);
}

int MatchSetup::match(const pcre2_code* code, const std::string& subject, const MatchSpan& span,
                      uint32_t options) {
  // Only a changed offset limit goes to PCRE2, as in limit.
  if (span.lastStart != mOffsetLimit) pcre2_set_offset_limit(mContext, span.lastStart);
  mOffsetLimit = span.lastStart;
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), span.end, span.start,
                     options, mMatchData, mContext);
}

PCRE2_SIZE MatchSetup::matchStart() const {
  return pcre2_get_ovector_pointer(mMatchData)[0];
}

void* MatchSetup::allocate(PCRE2_SIZE size, void* self) {
  // Keeps size + kHeader from wrapping around.
  if (size > std::numeric_limits<size_t>::max() - kHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!block) return nullptr;
  // The size sits in the first kHeader bytes; since kHeader is max_align_t's alignment, the
  // pointer returned stays as aligned as malloc's.
  std::memcpy(block, &size, sizeof size);
  auto* setup = static_cast<MatchSetup*>(self);
  setup->mHeld += size;
  setup->mTestPeak = std::max(setup->mTestPeak, setup->mHeld);
  raise(gPeakOneTest, setup->mTestPeak);
  // fetch_add returns the total from before, so adding size gives the total with this block: 100
  // bytes held plus a 40-byte block raises the peak to at least 140.
  raise(gPeakTogether, gHeldTogether.fetch_add(size, std::memory_order_relaxed) + size);
  return block + kHeader;
}

void MatchSetup::release(void* data, void* self) {
  if (!data) return;
  // Steps back over the header that allocate wrote, to read the size it recorded.
  unsigned char* block = static_cast<unsigned char*>(data) - kHeader;
  PCRE2_SIZE size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<MatchSetup*>(self)->mHeld -= size;
  gHeldTogether.fetch_sub(size, std::memory_order_relaxed);
  std::free(block);
}

RegExpMemoryPeaks regExpMemoryPeaks() {
  return {gPeakOneTest.load(std::memory_order_relaxed),
          gPeakTogether.load(std::memory_order_relaxed)};
}

void resetRegExpMemoryPeaks() {
  gPeakOneTest.store(0, std::memory_order_relaxed);
  // The together peak restarts from what is held now rather than from zero, so blocks still held
  // count toward the next peak.
  gPeakTogether.store(gHeldTogether.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace anyPlatform
}  // namespace ORNEL
