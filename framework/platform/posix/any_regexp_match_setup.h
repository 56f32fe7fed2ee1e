// What one PCRE2 match needs besides the compiled pattern, and the memory
// PCRE2 takes for it.
//
// A match setup holds a general context whose allocator counts every byte
// PCRE2 takes through it, a match context with the limits of the next match,
// and match data with one pair of offsets (a test only asks whether the
// pattern matches, for any pattern). The interpreter keeps its frames in the
// match data, so the count covers them; the JIT matches on a fixed stack of
// the calling thread and takes nothing through it.
//
// Memory of one test: the interpreter's frame vector grows by doubling up to
// the heap limit of the match, and while it grows the old vector and the new
// one are both held, so a test holds less than twice the largest heap limit
// it sets (kMostHeapLimitKiB) plus the match data and the contexts
// (kMostTestBytes in all). Every test has a setup of its own, so tests at
// once hold at most that each.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>

namespace ORNEL {
namespace anyPlatform {

// The largest heap limit a test sets, and what one test may hold through its
// setup at most (see the top).
constexpr uint32_t kMostHeapLimitKiB = 16 * 1024;
constexpr uint64_t kMostTestBytes = 2 * uint64_t{kMostHeapLimitKiB} * 1024 + 64 * 1024;

// The part of a subject that a match reads, and where its matches may start:
// the subject's first `end` bytes (the bytes before start included, for
// look-behind), matches starting at start up to lastStart. A lastStart other
// than PCRE2_UNSET needs a pattern compiled with PCRE2_USE_OFFSET_LIMIT.
struct MatchSpan {
  PCRE2_SIZE start;
  PCRE2_SIZE end;
  PCRE2_SIZE lastStart;
};

// Used by one thread at a time.
class MatchSetup {
 public:
  // Null when PCRE2 finds no memory for it.
  static std::unique_ptr<MatchSetup> make();

  MatchSetup(const MatchSetup&) = delete;
  MatchSetup& operator=(const MatchSetup&) = delete;
  ~MatchSetup();

  // Sets the limits of the next matches (heapLimitKiB at most
  // kMostHeapLimitKiB); with a callout, PCRE2 calls it with data at every
  // callout point, and without, it skips them.
  void limit(uint32_t matchLimit, uint32_t heapLimitKiB,
             int (*callout)(pcre2_callout_block*, void*) = nullptr, void* data = nullptr);

  // pcre2_match's result for the whole subject, with matches starting at
  // from or after it.
  int match(const pcre2_code* code, const std::string& subject, uint32_t options = 0,
            PCRE2_SIZE from = 0);
  // pcre2_match's result for a span of the subject.
  int match(const pcre2_code* code, const std::string& subject, const MatchSpan& span,
            uint32_t options);
  // Where the match that the last call found, complete or partial, starts.
  PCRE2_SIZE matchStart() const;

  // What PCRE2 holds through this setup now.
  uint64_t heldBytes() const { return mHeld; }
  // Starts a test: its peak is counted from what is held now.
  void startTest() { mTestPeak = mHeld; }
  // The most this setup held since startTest.
  uint64_t testPeakBytes() const { return mTestPeak; }

 private:
  MatchSetup() = default;

  static void* allocate(PCRE2_SIZE size, void* self);
  static void release(void* data, void* self);

  uint64_t mHeld = 0;
  uint64_t mTestPeak = 0;
  // The limits last set (none yet: PCRE2's own, and no callout).
  uint32_t mMatchLimit = 0;
  uint32_t mHeapLimitKiB = 0;
  PCRE2_SIZE mOffsetLimit = PCRE2_UNSET;
  int (*mCallout)(pcre2_callout_block*, void*) = nullptr;
  void* mCalloutData = nullptr;
  pcre2_general_context* mMemory = nullptr;
  pcre2_match_context* mContext = nullptr;
  pcre2_match_data* mMatchData = nullptr;
};

}  // namespace anyPlatform
}  // namespace ORNEL
