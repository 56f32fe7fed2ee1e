#include "framework/platform/posix/any_regexp_windowed_search.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace ORNEL {
namespace anyPlatform {
namespace {

// What one call may cost at most, and the first sizes of a window (see the
// top).
constexpr uint64_t kCallUnits = uint64_t{1} << 28;
constexpr uint32_t kFirstLimit = 64;
constexpr uint64_t kMostStarts = 1024;
// A JIT-compiled match keeps its frames on the JIT's stack, not on the heap
// (were a call interpreted, it would stop at once, its start undecided).
constexpr uint32_t kNoHeapKiB = 0;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isOneOf(char c, std::string_view letters) {
  return letters.find(c) != std::string_view::npos;
}

// The length of a repeat without an upper bound at p[at] ("*", "+", "{n,}"),
// 0 when there is none.
size_t unboundedRepeatAt(const std::string& p, size_t at) {
  if (p[at] == '*' || p[at] == '+') return 1;
  if (p[at] != '{') return 0;
  size_t end = at + 1;
  while (end < p.size() && isDigit(p[end])) ++end;
  if (end == at + 1 || end + 1 >= p.size() || p[end] != ',' || p[end + 1] != '}') return 0;
  return end + 2 - at;
}

// a x b, or the largest value when that does not fit.
uint64_t saturatedProduct(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

// The sizes of the next call.
struct Window {
  uint64_t starts;  // k
  uint64_t reach;   // W, the bytes beyond the last start
  uint64_t limit;   // L
};

}  // namespace

int unboundedRepeatCount(const std::string& p) {
  int count = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t length = unboundedRepeatAt(p, i);
    if (length > 0) ++count;
    if (p[i] == '\\') ++i;
    if (length > 1) i += length - 1;
  }
  return count;
}

bool assertsAtStartOffset(const std::string& p) {
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (p[i] != '\\') continue;
    if (p[i + 1] == 'G') return true;
    ++i;
  }
  return false;
}

bool failsEarly(const std::string& p) {
  int repeats = 0;
  int depth = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // Items whose repeats the JIT does not remember, or which it reads
      // otherwise: \R, \X, properties and single bytes.
      if (i + 1 < p.size() && isOneOf(p[i + 1], "RXpPC")) return false;
      ++i;
    } else if (c == '|') {
      return false;
    } else if (c == '(') {
      if (++depth > 3) return false;
    } else if (c == ')') {
      --depth;
      if (i + 1 < p.size() && isOneOf(p[i + 1], "?*+{")) return false;
    } else if (c == '{' && unboundedRepeatAt(p, i) > 0) {
      return false;
    } else if (c == '*' || c == '+') {
      ++repeats;
    }
  }
  return repeats <= 3;
}

bool repeatsWithoutBound(const std::string& p) {
  // A repeat of a group counts the group at every turn.
  bool afterGroup = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const size_t length = unboundedRepeatAt(p, i);
    if (length > 0 && !afterGroup) return true;
    afterGroup = p[i] == ')';
    if (p[i] == '\\') ++i;
    if (length > 1) i += length - 1;
  }
  return false;
}

std::unique_ptr<WindowedSearch> WindowedSearch::make(const std::string& pattern,
                                                     const pcre2_code* whole,
                                                     uint64_t unitsPerCount, uint64_t starts) {
  if (assertsAtStartOffset(pattern)) return nullptr;
  std::unique_ptr<WindowedSearch> search(new WindowedSearch);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  search->mPartial = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_USE_OFFSET_LIMIT | PCRE2_ALT_CIRCUMFLEX, &errorCode,
                                   &errorOffset, nullptr);
  if (!search->mPartial || pcre2_jit_compile(search->mPartial, PCRE2_JIT_PARTIAL_HARD) != 0) {
    return nullptr;
  }
  search->mWhole = whole;
  search->mUnitsPerCount = std::max<uint64_t>(unitsPerCount, 1);
  if (starts == 0) {
    const double most =
        std::sqrt(static_cast<double>(kCallUnits) /
                  (2.0 * kFirstLimit * static_cast<double>(search->mUnitsPerCount)));
    starts = std::min<uint64_t>(kMostStarts, static_cast<uint64_t>(most));
  }
  search->mStarts = std::max<uint64_t>(starts, 1);
  return search;
}

WindowedSearch::~WindowedSearch() {
  pcre2_code_free(mPartial);
}

WindowedEnd WindowedSearch::search(MatchSetup& setup, const std::string& subject, TestClock& clock,
                                   const WindowedLimits& limits) const {
  const uint64_t length = subject.size();
  const Window first{mStarts, mStarts, kFirstLimit};
  Window next = first;
  uint64_t start = 0;
  // The widest window the starts since the last one decided in a first
  // window have needed.
  uint64_t grown = 0;
  uint64_t unitsLeft = limits.units;
  while (true) {
    const uint64_t end = std::min(length, start + next.starts + next.reach);
    const bool whole = end == length;
    // The starts a call tries: the window's bytes and one more at its end.
    const uint64_t starts = std::min(next.starts, end - start + 1);
    const uint64_t perCount = saturatedProduct(end - start + 1, mUnitsPerCount);
    // At most kCallUnits, so it fits PCRE2's 32-bit limit.
    const uint64_t most = kCallUnits / saturatedProduct(starts, perCount);
    const uint64_t limit = std::min(next.limit, most);
    if (limit == 0) return {PCRE2_ERROR_MATCHLIMIT, false, start};
    if (end - start > unitsLeft) return {PCRE2_ERROR_CALLOUT, false, start};
    unitsLeft -= end - start;
    if (saturatedProduct(saturatedProduct(starts, limit), perCount) > limits.unclockedUnits) {
      clock.start();
    }

    setup.limit(static_cast<uint32_t>(limit), kNoHeapKiB);
    const MatchSpan span{start, end, start + starts - 1};
    const int result =
        setup.match(whole ? mWhole : mPartial, subject, span, whole ? 0 : PCRE2_PARTIAL_HARD);
    if (result >= 0) return {result, false, start};
    const bool firstSizes = next.starts == first.starts && next.reach == first.reach;
    if (result == PCRE2_ERROR_NOMATCH) {
      if (span.lastStart >= length) return {result, false, start};
      start = span.lastStart + 1;
      if (firstSizes) grown = 0;
      next = first;
    } else if (result == PCRE2_ERROR_PARTIAL && setup.matchStart() > start) {
      start = setup.matchStart();
      if (firstSizes) grown = 0;
      next = first;
    } else if (result == PCRE2_ERROR_PARTIAL) {
      // The next start in a long run is likely to need as much again.
      grown = std::max(next.reach * 2, grown);
      next.starts = std::max<uint64_t>(saturatedProduct(starts, next.reach) / grown, 1);
      next.reach = grown;
    } else if (result == PCRE2_ERROR_MATCHLIMIT && (starts > 1 || limit < most)) {
      next.starts = std::max<uint64_t>(starts / 2, 1);
      next.limit = saturatedProduct(limit, 2);
    } else {
      return {result, false, start};
    }
    clock.start();
    if (clock.elapsedNanoseconds() > limits.nanoseconds) return {PCRE2_ERROR_CALLOUT, true, start};
  }
}

WindowedEnd searchInStartBlocks(MatchSetup& setup, const pcre2_code* code,
                                const std::string& subject, uint64_t unitsPerCount,
                                uint32_t firstLimit, TestClock& clock,
                                const WindowedLimits& limits) {
  const uint64_t length = subject.size();
  const uint64_t perCount = std::max<uint64_t>(unitsPerCount, 1);
  uint64_t limit = std::max<uint32_t>(firstLimit, 1);
  uint64_t start = 0;
  uint64_t unitsLeft = limits.units;
  clock.start();
  while (true) {
    // Within kCallUnits, so that the limit fits PCRE2's 32 bits.
    const uint64_t perStart = saturatedProduct(limit, perCount);
    if (perStart > kCallUnits) return {PCRE2_ERROR_MATCHLIMIT, false, start};
    // What a call is charged is what it may read, not what it does: a call
    // whose start PCRE2 passes over quickly reads far less. So a search that
    // spends these units leaves its next start to the counted match.
    const uint64_t rest = length - start;
    if (rest > unitsLeft) return {PCRE2_ERROR_MATCHLIMIT, false, start};
    unitsLeft -= rest;

    setup.limit(static_cast<uint32_t>(limit), kNoHeapKiB);
    const uint64_t starts = std::min(rest + 1, kCallUnits / perStart);
    const MatchSpan span{start, length, start + starts - 1};
    const int result = setup.match(code, subject, span, 0);
    if (result >= 0) return {result, false, start};
    if (result == PCRE2_ERROR_NOMATCH) {
      if (span.lastStart >= length) return {result, false, start};
      start = span.lastStart + 1;
    } else if (result == PCRE2_ERROR_MATCHLIMIT) {
      limit *= 2;
    } else {
      return {result, false, start};
    }
    if (clock.elapsedNanoseconds() > limits.nanoseconds) return {PCRE2_ERROR_CALLOUT, true, start};
  }
}

}  // namespace anyPlatform
}  // namespace ORNEL
