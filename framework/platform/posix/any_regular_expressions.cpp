// PCRE2 regular expressions with a registry of their handles.
//
// A test is a search for the pattern anywhere in the subject, and it does a
// bounded amount of work. PCRE2's own match limit alone does not bound it:
// the limit starts again at every start position, and it counts an item that
// runs over many bytes (a repeat, a back reference) as one, so ".+\s.." or
// "a+[bc]" on a long run of "a" take time that grows with the square of the
// subject. A test of a subject of n bytes may spend a budget of
// B(n) = kBaseSteps + kStepsPerByte * n, in one or both of two matches:
//
//   plain     the pattern as given (no callouts, which cost time on every
//             item), interpreted, under a match limit per start position.
//             The interpreter counts one for every backtracking point it
//             opens; between two of them it runs forward through the compiled
//             pattern at most once, moving over at most the rest of the
//             subject, and an item that fails compares at most that much
//             again in place. One count thus costs at most 2n + c, c being
//             the size of the compiled pattern, and the limit is
//             B(n) / (starts x (2n + c)), worked out once with
//             n = kShortSubject for every subject that long or shorter. An
//             anchored pattern has one start position, so it is tried plain
//             on a subject of any length; others, with n + 1 of them, only on
//             short subjects. A plain match that reaches its limit or its
//             small heap limit is counted instead.
//   counted   the pattern also compiled with automatic callouts, so that
//             PCRE2 calls chargeStep before each item it tries, at every
//             start position; the test's budget pays for the items tried,
//             the bytes the match moves over between them and the bytes an
//             item may compare in place. The budget grows with the subject's
//             length, so an ordinary search of a long text is never refused.
//             JIT-compiled where PCRE2 has the JIT.
//
// A test therefore costs at most 2 B(max(n, kShortSubject)). Memory is
// bounded by the interpreter's heap limits and by the JIT's fixed stack. A
// test that runs out of its budget or its memory answers false and logs one
// Error line with the pattern (never the subject, which may be private).
//
// Nothing is locked during a match: the compiled patterns are only read, and
// the match data and match context belong to one call at a time. Each
// expression has one set of them, which a test takes under the registry's
// lock, together with its look-up, and gives back when it is done; a test
// that finds it taken makes its own, so that several threads may test one
// expression at once. A set that came to hold more than kKeptBytes (the
// frames of a deep interpreted match) is replaced with a new one.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "framework/entry_points.h"
#include "framework/platform/posix/any_handle_registry.h"
#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace {

// What one test may spend: a base for the pattern's own backtracking, plus an
// allowance per subject byte for searching through it. Ordinary searches
// spend from 1 to about 8 steps a byte.
constexpr uint64_t kBaseSteps = 10000000;
constexpr uint64_t kStepsPerByte = 32;
// The interpreter keeps a frame for every backtracking point that is still
// open; 64 MiB holds some 400,000 of them.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
// The longest subject an unanchored pattern is matched plain on first (every
// subject this short gets the plain limit of one this long), and the frames a
// plain match may keep (PCRE2's first allocation of them).
constexpr uint64_t kShortSubject = 128;
constexpr uint32_t kPlainHeapLimitKiB = 20;
// The most memory an expression's match setup may hold and still be kept.
constexpr uint64_t kKeptBytes = 64 * 1024;

// The budget of one counted test, which chargeStep draws from.
struct MatchBudget {
  const std::string& pattern;
  uint64_t left;
  // Where the match stood at the previous callout.
  PCRE2_SIZE lastPosition;
};

int chargeStep(pcre2_callout_block* block, void* data);

// What one match needs besides the pattern: a match context with the limits
// and match data with one pair of offsets (only whether it matches is wanted,
// for any pattern). Used by one thread at a time; it counts the memory PCRE2
// takes through it, the frames the interpreter keeps in the match data
// included.
class MatchSetup {
 public:
  // Null when PCRE2 finds no memory for it.
  static std::unique_ptr<MatchSetup> make() {
    std::unique_ptr<MatchSetup> setup(new (std::nothrow) MatchSetup);
    if (!setup) return nullptr;
    setup->mMemory = pcre2_general_context_create(allocate, release, setup.get());
    if (!setup->mMemory) return nullptr;
    setup->mContext = pcre2_match_context_create(setup->mMemory);
    setup->mMatchData = pcre2_match_data_create(1, setup->mMemory);
    if (!setup->mContext || !setup->mMatchData) return nullptr;
    return setup;
  }

  MatchSetup(const MatchSetup&) = delete;
  MatchSetup& operator=(const MatchSetup&) = delete;
  ~MatchSetup() {
    pcre2_match_data_free(mMatchData);
    pcre2_match_context_free(mContext);
    pcre2_general_context_free(mMemory);
  }

  // Sets the limits of the next matches, which every test does before its
  // first; with a budget, every callout draws from it, and without, the
  // callouts the pattern names are skipped.
  void limit(uint32_t matchLimit, uint32_t heapLimitKiB, MatchBudget* budget) {
    // Mostly the same as the previous test's, so only changes go to PCRE2.
    if (matchLimit != mMatchLimit) pcre2_set_match_limit(mContext, matchLimit);
    if (heapLimitKiB != mHeapLimitKiB) pcre2_set_heap_limit(mContext, heapLimitKiB);
    // A budget is new with every counted test.
    if (budget || mCounting) pcre2_set_callout(mContext, budget ? chargeStep : nullptr, budget);
    mMatchLimit = matchLimit;
    mHeapLimitKiB = heapLimitKiB;
    mCounting = budget != nullptr;
  }

  // pcre2_match's result for the whole subject.
  int match(const pcre2_code* code, const std::string& subject, uint32_t options = 0) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       options, mMatchData, mContext);
  }

  uint64_t heldBytes() const { return mHeld; }

 private:
  // Every block starts with its size, so that release can take it off.
  static constexpr size_t kHeader = alignof(std::max_align_t);

  MatchSetup() = default;

  static void* allocate(PCRE2_SIZE size, void* self) {
    if (size > std::numeric_limits<size_t>::max() - kHeader) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) return nullptr;
    std::memcpy(block, &size, sizeof size);
    static_cast<MatchSetup*>(self)->mHeld += size;
    return block + kHeader;
  }

  static void release(void* data, void* self) {
    if (!data) return;
    unsigned char* block = static_cast<unsigned char*>(data) - kHeader;
    PCRE2_SIZE size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<MatchSetup*>(self)->mHeld -= size;
    std::free(block);
  }

  uint64_t mHeld = 0;
  // The limits last set (none yet: PCRE2's own, and no callout).
  uint32_t mMatchLimit = 0;
  uint32_t mHeapLimitKiB = 0;
  bool mCounting = false;
  pcre2_general_context* mMemory = nullptr;
  pcre2_match_context* mContext = nullptr;
  pcre2_match_data* mMatchData = nullptr;
};

}  // namespace

// One compiled expression, shared by the registry and any match in progress,
// so that deleting it during a match on another thread frees it only after
// that match.
struct RegExpData {
  // The text the expression was made from, for the Error lines and for
  // reading the items that the callouts name.
  std::string pattern;
  // The pattern as given, for plain matches.
  pcre2_code* code = nullptr;
  // The pattern with automatic callouts, JIT-compiled where possible.
  pcre2_code* counted = nullptr;
  // True when the pattern can match only at the start of the subject.
  bool anchored = false;
  // The size of the compiled pattern as given, in bytes.
  uint64_t codeSize = 0;
  // The match limit of a plain match on a subject of at most kShortSubject
  // bytes.
  uint32_t shortLimit = 0;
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
using RegExpRegistry = anyPlatform::HandleRegistry<RegExpKind>;

pcre2_code* compile(const std::string& pattern, uint32_t options, int& errorCode) {
  PCRE2_SIZE errorOffset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                       &errorCode, &errorOffset, nullptr);
}

uint64_t stepsFor(uint64_t subjectLength) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  if (subjectLength > (most - kBaseSteps) / kStepsPerByte) return most;
  return kBaseSteps + kStepsPerByte * subjectLength;
}

// The match limit of a plain match on a subject of subjectLength bytes: the
// budget shared out over the start positions, at 2n + c for each count (see
// the top).
uint32_t plainMatchLimit(bool anchored, uint64_t codeSize, uint64_t subjectLength) {
  const uint64_t starts = anchored ? 1 : subjectLength + 1;
  const uint64_t perCount = 2 * subjectLength + codeSize;
  const uint64_t limit = stepsFor(subjectLength) / (starts * perCount);
  return static_cast<uint32_t>(std::min<uint64_t>(limit, std::numeric_limits<uint32_t>::max()));
}

// The same for a test of data, 0 when none is tried. Every short subject gets
// the limit of the longest, which is worked out once.
uint32_t plainMatchLimit(const RegExpData& data, uint64_t subjectLength) {
  if (subjectLength <= kShortSubject) return data.shortLimit;
  return data.anchored ? plainMatchLimit(true, data.codeSize, subjectLength) : 0;
}

// The smallest count of a repeat written as "{m}" or "{m,n}" at the end of an
// item, which it compares byte by byte before it can fail; 1 for any other
// item.
uint64_t leastRepeat(std::string_view item) {
  size_t end = item.size();
  while (end > 0 && (item[end - 1] == '?' || item[end - 1] == '+')) --end;
  if (end == 0 || item[end - 1] != '}') return 1;
  size_t open = item.rfind('{', end - 1);
  if (open == std::string_view::npos) return 1;
  uint64_t count = 0;
  for (size_t i = open + 1; i < end && item[i] >= '0' && item[i] <= '9'; ++i) {
    count = std::min<uint64_t>(count * 10 + static_cast<uint64_t>(item[i] - '0'), 65535);
  }
  return std::max<uint64_t>(count, 1);
}

// True for the spellings of a back reference (and of the octal escapes and
// subroutine calls that look like one, which are merely charged as much).
bool isBackReference(std::string_view item) {
  if (item.substr(0, 4) == "(?P=") return true;
  if (item.size() < 2 || item[0] != '\\') return false;
  const char kind = item[1];
  return (kind >= '1' && kind <= '9') || kind == 'g' || kind == 'k';
}

// The longest text captured so far: what a back reference may compare.
uint64_t longestCapture(const pcre2_callout_block& block) {
  uint64_t longest = 0;
  for (uint32_t group = 1; group < block.capture_top; ++group) {
    const PCRE2_SIZE start = block.offset_vector[2 * group];
    const PCRE2_SIZE end = block.offset_vector[2 * group + 1];
    if (start != PCRE2_UNSET && end != PCRE2_UNSET && end > start) {
      longest = std::max<uint64_t>(longest, end - start);
    }
  }
  return longest;
}

// Called by PCRE2 before every item it tries. An item costs one step, plus
// the bytes the match moved over since the previous item (a repeat that ran
// ahead, or a new start position further on), plus the bytes the item may
// compare in place before it fails: the least count of a counted repeat, and
// for a back reference the length of the longest capture as well.
int chargeStep(pcre2_callout_block* block, void* data) {
  auto* budget = static_cast<MatchBudget*>(data);
  const PCRE2_SIZE position = block->current_position;
  uint64_t cost = 1 + (position > budget->lastPosition ? position - budget->lastPosition
                                                       : budget->lastPosition - position);
  budget->lastPosition = position;
  if (block->next_item_length > 0 &&
      block->pattern_position + block->next_item_length <= budget->pattern.size()) {
    const std::string_view item(budget->pattern.data() + block->pattern_position,
                                block->next_item_length);
    const uint64_t repeat = leastRepeat(item);
    cost += isBackReference(item) ? repeat * longestCapture(*block) : repeat - 1;
  }
  if (cost > budget->left) {
    budget->left = 0;
    return PCRE2_ERROR_CALLOUT;
  }
  budget->left -= cost;
  return 0;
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

int countedMatch(const RegExpData& data, MatchSetup& setup, const std::string& subject) {
  MatchBudget budget{data.pattern, stepsFor(subject.size()), 0};
  // The budget is the limit; PCRE2's own, counted per start position, stays
  // out of its way.
  setup.limit(std::numeric_limits<uint32_t>::max(), kHeapLimitKiB, &budget);
  int result = setup.match(data.counted, subject);
  if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
    // Too deep for the JIT's stack: the interpreter, whose frames may grow up
    // to the heap limit, goes on with what is left of the budget.
    budget.lastPosition = 0;
    result = setup.match(data.counted, subject, PCRE2_NO_JIT);
  }
  return result;
}

bool isLimit(int result) {
  return result == PCRE2_ERROR_MATCHLIMIT || result == PCRE2_ERROR_HEAPLIMIT ||
         result == PCRE2_ERROR_DEPTHLIMIT;
}

// pcre2_match's result for the whole test, plain first where that is tried.
int testMatch(const RegExpData& data, MatchSetup& setup, const std::string& subject) {
  const uint32_t plainLimit = plainMatchLimit(data, subject.size());
  if (plainLimit > 0) {
    setup.limit(plainLimit, kPlainHeapLimitKiB, nullptr);
    const int result = setup.match(data.code, subject);
    if (!isLimit(result)) return result;
  }
  return countedMatch(data, setup, subject);
}

// PCRE2's text for an error code.
std::string messageOf(int errorCode) {
  PCRE2_UCHAR message[256];
  if (pcre2_get_error_message(errorCode, message, sizeof message) < 0) {
    return "error " + std::to_string(errorCode);
  }
  return reinterpret_cast<const char*>(message);
}

}  // namespace

namespace anyPlatform {

void* createRegExp(const std::string& pattern) {
  auto data = std::make_shared<RegExpData>();
  data->pattern = pattern;
  int errorCode = 0;
  data->code = compile(pattern, 0, errorCode);
  if (!data->code) return nullptr;
  uint32_t options = 0;
  size_t codeSize = 0;
  pcre2_pattern_info(data->code, PCRE2_INFO_ALLOPTIONS, &options);
  pcre2_pattern_info(data->code, PCRE2_INFO_SIZE, &codeSize);
  data->anchored = (options & PCRE2_ANCHORED) != 0;
  data->codeSize = codeSize;
  data->shortLimit = plainMatchLimit(data->anchored, codeSize, kShortSubject);
  data->counted = compile(pattern, PCRE2_AUTO_CALLOUT, errorCode);
  if (!data->counted) {
    // The callouts lengthen the compiled pattern past what PCRE2 takes.
    logger()->outputString(Error, "Regular expression '{0}' cannot be tested within bounds: {1}",
                           pattern, messageOf(errorCode));
    return nullptr;
  }
  // Without JIT support, or for a pattern the JIT cannot take, the counted
  // match is interpreted.
  pcre2_jit_compile(data->counted, PCRE2_JIT_COMPLETE);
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
  const int result = hold.setup() ? testMatch(data, *hold.setup(), subject) : PCRE2_ERROR_NOMEMORY;
  // 0 is a match whose captures did not fit into the one pair of offsets.
  if (result >= 0) return true;
  if (result != PCRE2_ERROR_NOMATCH) {
    const std::string reason =
        result == PCRE2_ERROR_CALLOUT ? "work limit exceeded" : messageOf(result);
    logger()->outputString(Error, "Test of regular expression '{0}' stopped: {1}", data.pattern,
                           reason);
  }
  return false;
}

}  // namespace anyPlatform
}  // namespace ORNEL
