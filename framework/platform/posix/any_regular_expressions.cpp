// PCRE2 regular expressions with a registry of their handles.
//
// A test is a search for the pattern anywhere in the subject. It ends soon
// whatever the pattern and the subject, and it answers as PCRE2 would
// wherever it decides. It takes one or both of two matches:
//
//   plain     the pattern as given, without callouts (which cost time on
//             every item and turn off PCRE2's quick scans for where a match
//             can start), under PCRE2's match limit. Both of PCRE2's matchers
//             count against that limit anew at every start position, so a
//             plain match is bounded only where the work between two counts
//             is: the limit is sized so that one count may cost as much as
//             the test allows in all.
//               JIT-compiled, for a pattern made only of literals, classes,
//             escapes, repeats of single items, groups, alternatives, anchors
//             and option settings: the JIT counts every group and repeat it
//             enters, and one count costs at most unitsPerCount (see
//             kPlainJitUnits) besides the run of a repeat of a single item,
//             which it scans for that one count. A pattern without such a
//             repeat that has no upper bound, an anchored one (a single
//             start position), or one whose such repeats the JIT remembers
//             where they ran to (failsEarly, any_regexp_windowed_search.h) is
//             matched over the whole subject, with a limit per start position
//             of kPlainJitUnits shared out over the start positions at
//             unitsPerCount per byte; when a start position needs more
//             counts than that (the first start of ".+\s.." runs back over
//             the whole subject, a count a byte), one with at most one such
//             repeat goes on in blocks of start positions, each call with
//             more counts for fewer starts (searchInStartBlocks). Any other,
//             which may run over the rest of the subject from every start
//             position, is searched in windows (any_regexp_windowed_search.h):
//             each call is bounded in the same way, the whole search by the
//             test's work and time. A pattern that needs more counts at a
//             start position than these allow is counted from there. Any
//             other item (a back reference, a lookahead, an atomic or
//             possessive group, a subroutine call, a condition, a verb) lets
//             the JIT run over the rest of the subject between two counts, at
//             every start position.
//               Interpreted, for any other pattern, and only on a short
//             subject or for an anchored pattern: the interpreter counts one
//             for every backtracking point it opens; between two of them it
//             runs forward through the compiled pattern at most once, moving
//             over at most the rest of the subject, and an item that fails
//             compares at most that much again in place. One count thus costs
//             at most 2n + c, c being the size of the compiled pattern, and
//             the limit is (kPlainBaseSteps + kPlainStepsPerByte x n) /
//             (starts x (2n + c)), worked out once with n = kShortSubject for
//             every subject that long or shorter.
//   counted   the pattern also compiled with automatic callouts, so that
//             PCRE2 calls the test's WorkBudget before each item it tries, at
//             every start position; the budget stops the match when the test
//             has spent its work or its CPU time (any_regexp_work_budget.h).
//             JIT-compiled where PCRE2 has the JIT; a match too deep for the
//             JIT's stack goes on interpreted. A pattern too large to carry
//             the callouts has no counted match: a test that its plain match
//             cannot decide gives up.
//
// A plain match that reaches its limit, or a limit of memory, is counted
// instead. Memory is bounded by the interpreter's heap limits and the JIT's
// fixed stack (any_regexp_match_setup.h). A test that cannot decide within
// its bounds answers false and logs one Error line with the pattern (never
// the subject, which may be private).
//
// Nothing is locked during a match: the compiled patterns are only read, and
// a match setup belongs to one test at a time. Each expression has one setup,
// which a test takes under the registry's lock, together with its look-up,
// and gives back when it is done; a test that finds it taken makes its own,
// so that several threads may test one expression at once. A setup that came
// to hold more than kKeptBytes (the frames of a deep interpreted match) is
// replaced with a new one.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "framework/entry_points.h"
#include "framework/platform/posix/any_handle_registry.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/posix/any_regexp_match_setup.h"
#include "framework/platform/posix/any_regexp_windowed_search.h"
#include "framework/platform/posix/any_regexp_work_budget.h"

namespace ORNEL {
namespace anyPlatform {
namespace {

// A JIT-compiled plain match: the work of all its start positions, in units
// of about a nanosecond, and what one count may cost: kCountUnits, plus a
// unit for every two bytes a counted repeat compares in place, plus one for
// every kCodeBytesPerUnit bytes of the compiled pattern (the JIT tries the
// alternatives of a group one after the other).
constexpr uint64_t kPlainJitUnits = uint64_t{1} << 29;
constexpr uint64_t kCountUnits = 2;
constexpr uint64_t kCodeBytesPerUnit = 16;
// A plain match (or a call of a search in windows) that may do this many
// units at most runs without reading a clock first (the read costs as much
// as a short search); the test's time then counts from the next reading. A
// JIT-compiled one gets these units when they allow kLeastUnclockedLimit
// counts per start position. A longer one starts the test's TestClock.
constexpr uint64_t kUnclockedUnits = uint64_t{1} << 20;
constexpr uint64_t kLeastUnclockedLimit = 64;
// An interpreted plain match: the counts it may spend, a base for the
// pattern's own backtracking plus an allowance per subject byte.
constexpr uint64_t kPlainBaseSteps = 10000000;
constexpr uint64_t kPlainStepsPerByte = 32;
// The longest subject an unanchored pattern is matched plain on when
// interpreted (every subject this short gets the limit of one this long),
// and the frames such a match may keep: PCRE2's first allocation of them,
// 20 KiB or ten frames.
constexpr uint64_t kShortSubject = 128;
constexpr uint32_t kPlainHeapLimitKiB = 20;
constexpr uint64_t kFirstFrames = 10;
// The least limit of such a match, for the largest patterns: at most
// 129 x 16 x (256 + 65,536) steps.
constexpr uint32_t kLeastShortLimit = 16;
// The heap limit of a counted match.
constexpr uint32_t kCountedHeapLimitKiB = kMostHeapLimitKiB;
// The options of the plain pattern (see RegExpData::code).
constexpr uint32_t kPlainOptions = PCRE2_USE_OFFSET_LIMIT;
// The most memory an expression's match setup may hold and still be kept.
constexpr uint64_t kKeptBytes = 64 * 1024;

}  // namespace

// One compiled expression, shared by the registry and any match in progress,
// so that deleting it during a match on another thread frees it only after
// that match.
struct RegExpData {
  // The text the expression was made from (for the Error lines), its groups
  // and what each of its items may cost a counted match.
  PatternFacts facts;
  // The pattern as given, for plain matches; JIT-compiled when plainJit.
  // Compiled with PCRE2_USE_OFFSET_LIMIT, which costs nothing while no limit
  // is set, so that it serves the last window of a search in windows too.
  pcre2_code* code = nullptr;
  bool plainJit = false;
  // True when every item of the pattern is one whose work the JIT counts
  // (see the top), so that a JIT-compiled plain match is tried on a subject
  // of any length.
  bool countedByJit = false;
  // True when the pattern may repeat a single item without an upper bound
  // at more than one start position, and the JIT does not remember where
  // such a repeat ran to (failsEarly): a JIT-compiled plain match of the
  // whole subject may then run over the rest of it from every start.
  bool scansFromEveryStart = false;
  // True when a JIT-compiled plain match that reached its limit may go on in
  // blocks of start positions: the pattern answers alike searched from any
  // start position (it holds no \G), and it holds at most one repeat
  // without an upper bound, of a single item that the JIT remembers (see
  // searchInStartBlocks).
  bool searchesInStartBlocks = false;
  // What one of the JIT's counts may cost (see kPlainJitUnits).
  uint64_t unitsPerCount = 0;
  // The search in windows of a pattern that scansFromEveryStart; null for
  // any other, or when it cannot be searched so.
  std::unique_ptr<WindowedSearch> windows;
  // The pattern with automatic callouts, JIT-compiled where possible; null
  // when it would be too large.
  pcre2_code* counted = nullptr;
  // True when the pattern can match only at the start of the subject.
  bool anchored = false;
  // The size of the compiled pattern as given, in bytes.
  uint64_t codeSize = 0;
  // The match limit of an interpreted plain match on a subject of at most
  // kShortSubject bytes.
  uint32_t shortLimit = 0;
  // The heap limit of a plain match (see kFirstFrames).
  uint32_t plainHeapLimitKiB = kPlainHeapLimitKiB;
  // The expression's own match setup while no test holds it; null while one
  // does, or when there was no memory for it. Only a test that finds it here
  // takes it, under the registry's lock, and only that test puts it back, so
  // that a store is enough.
  std::atomic<MatchSetup*> spare{nullptr};

  RegExpData() = default;
  RegExpData(const RegExpData&) = delete;
  RegExpData& operator=(const RegExpData&) = delete;
  ~RegExpData() {
    delete spare.load(std::memory_order_acquire);
    pcre2_code_free(counted);
    pcre2_code_free(code);
  }
};

namespace {

// Regular-expression handles count from 0x20000000. The registry shares each
// expression with the tests in progress; its lock is not held during a match.
struct RegExpKind {
  using Holder = std::shared_ptr<RegExpData>;
  static constexpr uint64_t kFirstId = 0x20000000;
};
using RegExpRegistry = HandleRegistry<RegExpKind>;

pcre2_code* compile(const std::string& pattern, uint32_t options) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                       &errorCode, &errorOffset, nullptr);
}

bool isOptionLetter(char c) {
  return c == 'i' || c == 'm' || c == 'n' || c == 's' || c == 'x' || c == 'J' || c == 'U' ||
         c == '^' || c == '-';
}

bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// True when the text after "(?" at p[at] opens a plain group: non-capturing,
// branch reset, named, or option settings.
bool opensPlainGroup(const std::string& p, size_t at) {
  if (at >= p.size()) return false;
  const char kind = p[at];
  if (kind == ':' || kind == '|') return true;
  if (kind == '<' || kind == '\'') return at + 1 < p.size() && isNameStart(p[at + 1]);
  if (kind == 'P') return at + 2 < p.size() && p[at + 1] == '<' && isNameStart(p[at + 2]);
  while (at < p.size() && isOptionLetter(p[at])) ++at;
  return at < p.size() && (p[at] == ')' || p[at] == ':');
}

// True when a quantifier that makes a group possessive follows at p[at].
bool isPossessiveRepeat(const std::string& p, size_t at) {
  if (at >= p.size()) return false;
  if (p[at] == '*' || p[at] == '+' || p[at] == '?') return at + 1 < p.size() && p[at + 1] == '+';
  if (p[at] != '{') return false;
  const size_t close = p.find('}', at);
  return close != std::string::npos && close + 1 < p.size() && p[close + 1] == '+';
}

// True when the pattern holds only items whose work the JIT counts (see the
// top). Read from the text, erring towards false: a "(" or ")" that is in
// fact a literal (in a class, in \Q...\E, in a comment) may make it false,
// but a live one is never skipped, since only the character after a
// backslash is.
bool hasOnlyCountedItems(const std::string& p) {
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // Back references and subroutine calls (and octal escapes with them).
      if (i + 1 < p.size() &&
          ((p[i + 1] >= '1' && p[i + 1] <= '9') || p[i + 1] == 'g' || p[i + 1] == 'k')) {
        return false;
      }
      ++i;
    } else if (c == '(' && i + 1 < p.size()) {
      if (p[i + 1] == '*') return false;
      if (p[i + 1] == '?' && !opensPlainGroup(p, i + 2)) return false;
    } else if (c == ')' && isPossessiveRepeat(p, i + 1)) {
      return false;
    }
  }
  return true;
}

// The largest count written in a repeat ("{m}", "{m,n}"), 1 when there is
// none. Read from the text, erring towards more: a brace after an escape
// ("\x{41}") counts too.
uint64_t largestRepeatCount(const std::string& p) {
  uint64_t largest = 1;
  uint64_t number = 0;
  bool inBraces = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '{') {
      inBraces = true;
      number = 0;
    } else if (inBraces && c >= '0' && c <= '9') {
      number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(c - '0'), 65535);
      largest = std::max(largest, number);
    } else if (inBraces && c == ',') {
      number = 0;
    } else {
      inBraces = false;
    }
  }
  return largest;
}

// A count of PCRE2's match limit, at most the largest it takes.
uint32_t limitOf(uint64_t counts) {
  return static_cast<uint32_t>(std::min<uint64_t>(counts, std::numeric_limits<uint32_t>::max()));
}

// The limit of an interpreted plain match on a subject of subjectLength
// bytes: its counts shared out over the start positions, at 2n + c for each
// (see the top).
uint32_t interpretedPlainLimit(bool anchored, uint64_t codeSize, uint64_t subjectLength) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  const uint64_t counts = subjectLength > (most - kPlainBaseSteps) / kPlainStepsPerByte
                              ? most
                              : kPlainBaseSteps + kPlainStepsPerByte * subjectLength;
  const uint64_t starts = anchored ? 1 : subjectLength + 1;
  const uint64_t perCount = 2 * subjectLength + codeSize;
  const uint64_t limit = counts / (starts * perCount);
  return limitOf(limit);
}

// A plain match's limit and options for a test, and whether the test reads
// the clock before it (see kUnclockedUnits); a limit of 0 when none is
// tried.
struct PlainTry {
  uint32_t limit;
  uint32_t options;
  bool clocked;
};

// A JIT-compiled plain match: its units shared out over the start positions,
// at unitsPerCount for each count.
PlainTry jitPlainTry(uint64_t unitsPerCount, uint64_t subjectLength) {
  const uint64_t countEverywhere = unitsPerCount * std::max<uint64_t>(subjectLength, 1);
  if (countEverywhere * kLeastUnclockedLimit <= kUnclockedUnits) {
    return {limitOf(kUnclockedUnits / countEverywhere), 0, false};
  }
  return {limitOf(kPlainJitUnits / countEverywhere), 0, true};
}

PlainTry plainTryFor(const RegExpData& data, uint64_t subjectLength) {
  if (data.plainJit && data.countedByJit && !data.scansFromEveryStart) {
    const PlainTry jit = jitPlainTry(data.unitsPerCount, subjectLength);
    if (jit.limit > 0) return jit;
  }
  if (subjectLength <= kShortSubject) return {data.shortLimit, PCRE2_NO_JIT, false};
  if (data.anchored) {
    return {interpretedPlainLimit(true, data.codeSize, subjectLength), PCRE2_NO_JIT, true};
  }
  return {0, 0, true};
}

// One test's hold on the expression behind a handle, with a match setup: the
// expression's own, or a new one for this test when another test holds that.
// The registry's lock is taken once, for the look-up, and not during the
// match.
class TestHold {
 public:
  explicit TestHold(void* handle) {
    RegExpRegistry::instance().with(handle, [this](const std::shared_ptr<RegExpData>& data) {
      if (!data) return;
      mData = data;
      mTaken = data->spare.load(std::memory_order_acquire);
      if (mTaken) data->spare.store(nullptr, std::memory_order_relaxed);
    });
    if (mData && !mTaken) mOwn = MatchSetup::make();
    if (setup()) setup()->startTest();
  }
  TestHold(const TestHold&) = delete;
  TestHold& operator=(const TestHold&) = delete;
  // Gives the expression its setup back, or a new one in place of a setup
  // that came to hold too much.
  ~TestHold() {
    if (!mTaken) return;
    if (mTaken->heldBytes() > kKeptBytes) {
      delete mTaken;
      mTaken = MatchSetup::make().release();
    }
    mData->spare.store(mTaken, std::memory_order_release);
  }

  // Null when the handle names no expression.
  const RegExpData* data() const { return mData.get(); }
  // Null when there was no memory for a new setup.
  MatchSetup* setup() const { return mTaken ? mTaken : mOwn.get(); }

 private:
  std::shared_ptr<RegExpData> mData;
  MatchSetup* mTaken = nullptr;
  std::unique_ptr<MatchSetup> mOwn;
};

bool isLimit(int result) {
  return result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_HEAPLIMIT ||
         result == PCRE2_ERROR_DEPTHLIMIT || result == PCRE2_ERROR_JIT_STACKLIMIT;
}

// How a test ended: pcre2_match's result, and for a test stopped by its
// budget (PCRE2_ERROR_CALLOUT) whether its time ran out rather than its work.
struct Outcome {
  int result;
  bool outOfTime;
};

// spentNanoseconds: what the test spent before, by the monotonic clock;
// from: the first start position not decided yet.
Outcome countedMatch(const RegExpData& data, MatchSetup& setup, const std::string& subject,
                     uint64_t spentNanoseconds, PCRE2_SIZE from) {
  const uint64_t now = threadCpuNanoseconds();
  WorkBudget budget(data.facts, subject.size(), now - std::min(now, spentNanoseconds));
  // A plain match may have taken the test's time already.
  if (budget.timeIsUp()) return {PCRE2_ERROR_CALLOUT, true};
  // The budget is the limit; PCRE2's own, counted per start position, stays
  // out of its way.
  setup.limit(std::numeric_limits<uint32_t>::max(), kCountedHeapLimitKiB, WorkBudget::chargeStep,
              &budget);
  budget.restartAt(from);
  int result = setup.match(data.counted, subject, 0, from);
  if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
    // Too deep for the JIT's stack: the interpreter, whose frames may grow up
    // to the heap limit, goes on with what is left of the budget.
    budget.restartAt(from);
    result = setup.match(data.counted, subject, PCRE2_NO_JIT, from);
  }
  return {result, budget.stoppedForTime()};
}

// A JIT-compiled or interpreted plain match of the whole subject, and for a
// JIT-compiled one that reached its limit, a search in blocks of start
// positions.
WindowedEnd plainMatch(const RegExpData& data, MatchSetup& setup, const std::string& subject,
                       TestClock& clock, const WindowedLimits& limits) {
  const PlainTry plain = plainTryFor(data, subject.size());
  if (plain.clocked) clock.start();
  if (plain.limit == 0) return {PCRE2_ERROR_MATCHLIMIT, false, 0};
  setup.limit(plain.limit, data.plainHeapLimitKiB);
  const int result = setup.match(data.code, subject, plain.options);
  const bool jit = (plain.options & PCRE2_NO_JIT) == 0;
  if (result != PCRE2_ERROR_MATCHLIMIT || !jit || !data.searchesInStartBlocks) {
    return {result, false, 0};
  }
  return searchInStartBlocks(setup, data.code, subject, data.unitsPerCount,
                             limitOf(uint64_t{2} * plain.limit), clock, limits);
}

// A plain match, a search in windows or in blocks of start positions, then a
// counted match where those leave a start position undecided.
Outcome testMatch(const RegExpData& data, MatchSetup& setup, const std::string& subject) {
  TestClock clock;
  const WindowedLimits limits{testUnits(subject.size()), testNanoseconds(subject.size()),
                              kUnclockedUnits};
  const WindowedEnd end = data.windows ? data.windows->search(setup, subject, clock, limits)
                                       : plainMatch(data, setup, subject, clock, limits);
  if (end.result == PCRE2_ERROR_CALLOUT) return {end.result, end.outOfTime};
  if (!isLimit(end.result) || !data.counted) return {end.result, false};
  return countedMatch(data, setup, subject, clock.elapsedNanoseconds(), end.undecided);
}

// PCRE2's text for an error code.
std::string messageOf(int errorCode) {
  PCRE2_UCHAR message[256];
  if (pcre2_get_error_message(errorCode, message, sizeof message) < 0) {
    return "error " + std::to_string(errorCode);
  }
  return reinterpret_cast<const char*>(message);
}

std::string reasonOf(const Outcome& outcome) {
  if (outcome.result == PCRE2_ERROR_CALLOUT) {
    return outcome.outOfTime ? "time limit exceeded" : "work limit exceeded";
  }
  // A plain match's limit, with no counted match to go on.
  if (outcome.result == PCRE2_ERROR_MATCHLIMIT) return "work limit exceeded";
  return messageOf(outcome.result);
}

// The size PCRE2 gives for the empty pattern: what every compiled pattern
// holds besides its items. Worked out for every expression made, which costs
// little beside compiling its pattern, since a local static's guard would
// cost the Windows library a record of the calling thread at every unload.
size_t emptyCodeSize() {
  size_t bytes = 0;
  pcre2_code* empty = compile("", kPlainOptions);
  if (empty) pcre2_pattern_info(empty, PCRE2_INFO_SIZE, &bytes);
  pcre2_code_free(empty);
  return bytes;
}

}  // namespace

void* createRegExp(const std::string& pattern) {
  auto data = std::make_shared<RegExpData>();
  data->facts.pattern = pattern;
  data->code = compile(pattern, kPlainOptions);
  if (!data->code) return nullptr;
  uint32_t options = 0;
  uint32_t backReferences = 0;
  size_t codeSize = 0;
  pcre2_pattern_info(data->code, PCRE2_INFO_ALLOPTIONS, &options);
  pcre2_pattern_info(data->code, PCRE2_INFO_BACKREFMAX, &backReferences);
  pcre2_pattern_info(data->code, PCRE2_INFO_SIZE, &codeSize);
  data->anchored = (options & PCRE2_ANCHORED) != 0;
  data->codeSize = codeSize;
  data->shortLimit =
      std::max(interpretedPlainLimit(data->anchored, codeSize, kShortSubject), kLeastShortLimit);
  size_t frameSize = 0;
  pcre2_pattern_info(data->code, PCRE2_INFO_FRAMESIZE, &frameSize);
  data->plainHeapLimitKiB = static_cast<uint32_t>(std::min<uint64_t>(
      std::max<uint64_t>(kPlainHeapLimitKiB, (kFirstFrames * frameSize + 1023) / 1024),
      kMostHeapLimitKiB));
  // Without JIT support, or for a pattern the JIT cannot take, matches are
  // interpreted.
  data->plainJit = pcre2_jit_compile(data->code, PCRE2_JIT_COMPLETE) == 0;
  data->countedByJit = backReferences == 0 && hasOnlyCountedItems(pattern);
  data->scansFromEveryStart =
      !data->anchored && repeatsWithoutBound(pattern) && !failsEarly(pattern);
  data->unitsPerCount = kCountUnits + largestRepeatCount(pattern) / 2 +
                        (codeSize - std::min(codeSize, emptyCodeSize())) / kCodeBytesPerUnit;
  // An anchored pattern has one start position: blocks of them gain nothing.
  data->searchesInStartBlocks = !data->anchored && !assertsAtStartOffset(pattern) &&
                                unboundedRepeatCount(pattern) <= 1 && failsEarly(pattern);
  if (data->plainJit && data->countedByJit && data->scansFromEveryStart) {
    data->windows = WindowedSearch::make(pattern, data->code, data->unitsPerCount);
  }
  // Null when the callouts lengthen the compiled pattern past what PCRE2
  // takes.
  data->counted = compile(pattern, PCRE2_AUTO_CALLOUT);
  if (data->counted) pcre2_jit_compile(data->counted, PCRE2_JIT_COMPLETE);
  data->facts.read(data->code, data->counted);
  data->spare.store(MatchSetup::make().release(), std::memory_order_relaxed);

  return RegExpRegistry::instance().add(std::move(data));
}

void deleteRegExp(void* regExp) {
  // Freed here, after the registry's lock is let go, unless a test still
  // holds it.
  std::shared_ptr<RegExpData> data = RegExpRegistry::instance().remove(regExp);
}

bool testRegExp(void* regExp, const std::string& subject) {
  if (subject.empty()) return false;
  TestHold hold(regExp);
  if (!hold.data()) return false;
  const RegExpData& data = *hold.data();
  const Outcome outcome =
      hold.setup() ? testMatch(data, *hold.setup(), subject) : Outcome{PCRE2_ERROR_NOMEMORY, false};
  // 0 is a match whose captures did not fit into the one pair of offsets.
  if (outcome.result >= 0) return true;
  if (outcome.result != PCRE2_ERROR_NOMATCH) {
    logger()->outputString(Error, "Test of regular expression '{0}' stopped: {1}",
                           data.facts.pattern, reasonOf(outcome));
  }
  return false;
}

}  // namespace anyPlatform
}  // namespace ORNEL
