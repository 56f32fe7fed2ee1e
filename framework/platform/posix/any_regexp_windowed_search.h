// A plain JIT-compiled search in windows of the subject, for a pattern that
// repeats a single item without an upper bound ("a+", "\S*", "[^"]{2,}").
//
// The JIT counts against PCRE2's match limit anew at every start position,
// once for every group it enters and every repeat it runs; but a repeat of a
// single item runs over its whole run for that one count. PCRE2 remembers
// where such a repeat ran to only for the first few on the pattern's leading
// path (failsEarly); after any other, every start position runs over the
// same bytes again, so one match of the whole subject takes time that grows
// with the square of the subject whatever its limit ("(?:b|c)?a+[xy]" on
// 1 MiB of "a": more than two minutes). A search in windows gives each call
// of pcre2_match a window of the subject instead:
//
//   a call      the subject's first s + k + W bytes (the bytes before s stay
//               in view, so that look-behind such as \b is right), matches
//               starting from s to s + k - 1 (PCRE2's offset limit, never
//               more), at most L counts at each start, and, unless the window
//               reaches the end of the subject, PCRE2_PARTIAL_HARD: a start
//               whose match reaches the window's end stops the call there.
//   a match     it read nothing past the window: a match of the subject.
//   no match    no start from s to s + k - 1 matches the subject: s += k.
//   partial     at p: every start before p failed within the window, so
//               s = p; when p = s, W doubles (or grows at once to the widest
//               window the starts just before needed, since the next start
//               in a long run needs about as much) and k shrinks as W grows.
//   match limit some start needs more counts: k halves and L doubles. A start
//               that even alone, with L as large as a call may have, is left
//               undecided goes to the counted match, from that start on.
// After progress k, W and L are back to their first sizes.
//
// What a call may cost: between two of the JIT's counts a repeat runs over
// at most the window, m bytes, and each step back through it costs at most
// unitsPerCount (any_regular_expressions.cpp), so a call costs at most
// k x L x m x unitsPerCount units of about a nanosecond. L is cut so that
// this stays within kCallUnits, 2^28 units (about a quarter of a second).
// The first sizes are L = 64 and k = W = the most, up to 1,024, with
// k x 64 x 2k x unitsPerCount within kCallUnits: 401 for the eleven groups
// of an access-log line, 647 for "(?:b|c)?a+[xy]".
//
// Between calls the search reads the monotonic clock and stops once its
// time, testNanoseconds of the subject's length (any_regexp_work_budget.h),
// has passed, so that it ends within that time plus one call: 0.83 s for a
// subject of 1 MiB, 1.62 s for one of 16 MiB. It also stops once its
// windows together hold more bytes than the test's work budget, testUnits of
// the subject's length: a search that moves on through the subject reads
// each byte in two windows (an access log of 16 MiB: 2.0 bytes of windows a
// byte), one that grows its window over a long run reads the run once more
// for every start that reaches through it (the log of 1.25 MiB whose first
// line holds 256 KiB: 4.8), but one that grows it at every start position
// of a run reads the run over and over.
//
// Exact: wherever it decides, the search answers as PCRE2 on the whole
// subject. PCRE2_PARTIAL_HARD makes \b, \B, \z, \Z and $ at the window's
// end report a partial match; the windows short of the end are matched with
// the pattern compiled with PCRE2_ALT_CIRCUMFLEX too, since a multiline ^
// right after a newline at the window's end (a start of a line in the
// subject) would otherwise fail there without a partial match. A pattern
// with \G, which asserts at the call's start offset, is not searched in
// windows; look-ahead, back references and verbs, which look past the
// window unreported, are outside the plain JIT class altogether.
//
// Beside it, searchInStartBlocks bounds each call in the same way for a
// pattern matched over the whole subject, when one of its start positions
// needs more counts than a limit shared out over all of them.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "framework/platform/posix/any_regexp_match_setup.h"
#include "framework/platform/posix/any_regexp_work_budget.h"

namespace ORNEL {
namespace anyPlatform {

// True when the pattern may repeat a single item without an upper bound:
// "*", "+" or "{n,}" after anything but a group. Read from the text, erring
// towards true (a "+" in a class or in a comment counts too).
bool repeatsWithoutBound(const std::string& pattern);

// True when PCRE2's JIT remembers where each of the pattern's repeats of a
// single item without an upper bound ran to, so that a later start position
// that reaches it where an earlier one did fails at once instead of running
// over the same bytes again: the JIT does so for the first three such
// repeats on the pattern's path, unless an alternative, a repeated or
// optional group or a group nested four deep comes before them. A plain
// match of the whole subject then runs over each byte a few times, as a
// pattern without such repeats does. Read from the text, erring towards
// false (every "*" and "+" counts, "|" and groups anywhere too).
bool failsEarly(const std::string& pattern);

// How many repeats without an upper bound the pattern may hold: "*", "+" or
// "{n,}" after any item, a group too. Read from the text, erring towards
// more (a "+" that makes a repeat possessive, or one in a class, counts too).
int unboundedRepeatCount(const std::string& pattern);

// True when the pattern may hold \G, which asserts at the start offset of a
// call of pcre2_match rather than at the subject's start, so that only a
// search from the subject's start answers for it. Read from the text, erring
// towards true (a "\G" in \Q...\E counts too).
bool assertsAtStartOffset(const std::string& pattern);

// What a search in windows may spend.
struct WindowedLimits {
  // The bytes of all its windows together, one unit each.
  uint64_t units;
  // Its time by the test's clock, which it starts before its first call
  // when that call may cost more than unclockedUnits, and after it else.
  uint64_t nanoseconds;
  uint64_t unclockedUnits;
};

// How a search in windows ended.
struct WindowedEnd {
  // pcre2_match's answer for the whole subject (a match, or
  // PCRE2_ERROR_NOMATCH); PCRE2_ERROR_CALLOUT when the search spent its
  // time, or a search in windows its units; or the limit or error that left
  // a start open.
  int result;
  bool outOfTime;
  // For a limit or an error, the first start not decided: no start before
  // it matches.
  uint64_t undecided;
};

// A pattern's windows: its code for the windows short of the subject's end,
// and the first sizes. Only read by a search, so that threads may search
// with one at once.
class WindowedSearch {
 public:
  // Null when the pattern holds \G or PCRE2 cannot JIT-compile it for
  // partial matches. whole: the pattern compiled with PCRE2_USE_OFFSET_LIMIT
  // and JIT-compiled, for the window that reaches the subject's end; it must
  // outlive the search. starts: the first k and W, 0 for the most that
  // unitsPerCount allows (see the top).
  static std::unique_ptr<WindowedSearch> make(const std::string& pattern, const pcre2_code* whole,
                                              uint64_t unitsPerCount, uint64_t starts = 0);

  WindowedSearch(const WindowedSearch&) = delete;
  WindowedSearch& operator=(const WindowedSearch&) = delete;
  ~WindowedSearch();

  // Searches the subject from its start within the limits.
  WindowedEnd search(MatchSetup& setup, const std::string& subject, TestClock& clock,
                     const WindowedLimits& limits) const;

 private:
  WindowedSearch() = default;

  pcre2_code* mPartial = nullptr;
  const pcre2_code* mWhole = nullptr;
  uint64_t mUnitsPerCount = 1;
  uint64_t mStarts = 1;
};

// A search of the whole subject in blocks of start positions, for a pattern
// whose plain match of the whole subject reached its limit, which is shared
// out over all the start positions: a start that runs back over a long
// stretch of the subject, a count for every byte it gives back (".+\s.." on
// 64 KiB of "a"), needs more. Each call tries the starts from s to s + k - 1
// (PCRE2's offset limit) over the whole subject, with at most L counts each;
// when a start needs more, L doubles and k shrinks, so that k x L x
// unitsPerCount stays within a call's units (see the top); no match moves s
// on by k. L stays as it grew, since the next start is likely to run back
// nearly as far. The pattern holds at most one repeat without an upper
// bound, of a single item, which the JIT remembers (failsEarly), so a call
// runs it over the rest of the subject once and each count costs at most
// unitsPerCount besides (after a second such repeat, every count of the
// first may run the second over the rest of the subject again). The search
// charges that run against limits.units, one unit a byte, and stops at
// limits.nanoseconds as a search in windows does; a search that spends its
// units leaves its next start undecided (a limit), for the counted match.
// code: the pattern compiled
// with PCRE2_USE_OFFSET_LIMIT and JIT-compiled, without \G; firstLimit: L
// of the first call.
WindowedEnd searchInStartBlocks(MatchSetup& setup, const pcre2_code* code,
                                const std::string& subject, uint64_t unitsPerCount,
                                uint32_t firstLimit, TestClock& clock,
                                const WindowedLimits& limits);

}  // namespace anyPlatform
}  // namespace ORNEL
