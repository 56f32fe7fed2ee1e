// PCRE2 regular expressions with a registry of their handles.
//
// A test is a search for the pattern anywhere in the subject, and it does a
// bounded amount of work. PCRE2's own match limit alone does not bound it:
// the limit starts again at every start position, and it counts an item that
// runs over many bytes (a repeat, a back reference) as one, so ".+\s.." or
// "a+[bc]" on a long run of "a" take time that grows with the square of the
// subject. Two ways of matching keep it bounded:
//
//   counted   every pattern is also compiled with automatic callouts, so that
//             PCRE2 calls chargeStep before each item it tries, at every
//             start position; one budget per test pays for the items tried,
//             the bytes the match moves over between them and the bytes an
//             item may compare in place. The budget grows with the subject's
//             length, so an ordinary search of a long text is never refused.
//             JIT-compiled where PCRE2 has the JIT.
//   short     a subject of at most kShortSubject bytes is first matched with
//             the pattern as given (no callouts, which cost time on every
//             item) under a match limit per start position so small that
//             start positions x limit x bytes an item may run over stays
//             within the base budget. A match that reaches that limit is
//             counted instead.
//
// Memory is bounded by the interpreter's heap limit and by the JIT's fixed
// stack. A test that runs out of its budget or its memory answers false and
// logs one Error line with the pattern (never the subject, which may be
// private).
//
// Nothing is locked during a match: the match data, the match context and the
// budget belong to the call, and the compiled patterns are only read, so
// several threads may test one expression at once.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/entry_points.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/process_objects.h"

namespace ORNEL {

// One compiled expression, shared by the registry and any match in progress,
// so that deleting it during a match on another thread frees it only after
// that match.
struct RegExpData {
  // The text the expression was made from, for the Error lines and for
  // reading the items that the callouts name.
  std::string pattern;
  // The pattern as given, for short subjects.
  pcre2_code* code = nullptr;
  // The pattern with automatic callouts, JIT-compiled where possible.
  pcre2_code* counted = nullptr;

  RegExpData() = default;
  RegExpData(const RegExpData&) = delete;
  RegExpData& operator=(const RegExpData&) = delete;
  ~RegExpData() {
    pcre2_code_free(counted);
    pcre2_code_free(code);
  }
};

namespace {

// What one counted test may spend: a base for the pattern's own
// backtracking, plus an allowance per subject byte for searching through it.
// Ordinary searches spend from 1 to about 8 steps a byte.
constexpr uint64_t kBaseSteps = 10000000;
constexpr uint64_t kStepsPerByte = 32;
// The interpreter keeps a frame for every backtracking point that is still
// open; 64 MiB holds some 400,000 of them.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
// The longest subject matched without callouts first, and the frames such a
// match may keep (they come from the caller's stack, see TestArena).
constexpr uint64_t kShortSubject = 128;
constexpr uint32_t kShortHeapLimitKiB = 6;

// Made on first use and kept until the library goes, like the thread registry.
// Its lock is a leaf and is not held during a match.
struct RegExpRegistry {
  std::mutex lock;
  std::map<uint64_t, std::shared_ptr<RegExpData>> sRegExpDataMap;
  uint64_t sRegExpDataIdCount = 0x20000000;
};

RegExpRegistry& registry() {
  static std::atomic<RegExpRegistry*> instance{nullptr};
  return madeOnFirstUse(instance);
}

uint64_t idOf(void* handle) {
  return reinterpret_cast<uintptr_t>(handle);
}

std::shared_ptr<RegExpData> find(void* handle) {
  RegExpRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.sRegExpDataMap.find(idOf(handle));
  return it == r.sRegExpDataMap.end() ? nullptr : it->second;
}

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

// The match limit of a short test. PCRE2 counts one for every item it runs,
// and an item runs over at most the rest of the subject (plus a few steps of
// its own), at each of the length + 1 start positions.
uint32_t shortMatchLimit(uint64_t subjectLength) {
  return static_cast<uint32_t>(kBaseSteps / ((subjectLength + 1) * (subjectLength + 16)));
}

// The budget of one counted test, which chargeStep draws from.
struct MatchBudget {
  const std::string& pattern;
  uint64_t left;
  // Where the match stood at the previous callout.
  PCRE2_SIZE lastPosition;
};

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

// Where PCRE2 takes the memory of one test from: the contexts, the match data
// and a short test's frames come from the caller's stack, larger blocks (the
// frames of a counted test) from the heap.
class TestArena {
 public:
  TestArena() = default;
  TestArena(const TestArena&) = delete;
  TestArena& operator=(const TestArena&) = delete;

  static void* allocate(PCRE2_SIZE size, void* self) {
    auto* arena = static_cast<TestArena*>(self);
    const size_t aligned = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (aligned > sizeof arena->mBytes - arena->mUsed) return std::malloc(size);
    void* block = arena->mBytes + arena->mUsed;
    arena->mUsed += aligned;
    return block;
  }

  static void release(void* block, void* self) {
    auto* arena = static_cast<TestArena*>(self);
    const auto* byte = static_cast<const unsigned char*>(block);
    if (byte >= arena->mBytes && byte < arena->mBytes + sizeof arena->mBytes) return;
    std::free(block);
  }

 private:
  static constexpr size_t kAlignment = alignof(std::max_align_t);
  alignas(kAlignment) unsigned char mBytes[kShortHeapLimitKiB * 1024 + 1024];
  size_t mUsed = 0;
};

struct GeneralContextFree {
  void operator()(pcre2_general_context* context) const { pcre2_general_context_free(context); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* matchData) const { pcre2_match_data_free(matchData); }
};

// What one match needs besides the pattern: a match context with the limits
// and match data with one pair of offsets (only whether it matches is wanted,
// for any pattern).
class MatchSetup {
 public:
  MatchSetup(uint32_t matchLimit, uint32_t heapLimitKiB)
      : mMemory(pcre2_general_context_create(TestArena::allocate, TestArena::release, &mArena)),
        mContext(mMemory ? pcre2_match_context_create(mMemory.get()) : nullptr),
        mMatchData(mMemory ? pcre2_match_data_create(1, mMemory.get()) : nullptr) {
    if (!mContext) return;
    pcre2_set_match_limit(mContext.get(), matchLimit);
    pcre2_set_heap_limit(mContext.get(), heapLimitKiB);
  }

  // pcre2_match's result for the whole subject.
  int match(const pcre2_code* code, const std::string& subject, uint32_t options = 0) {
    if (!mContext || !mMatchData) return PCRE2_ERROR_NOMEMORY;
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       options, mMatchData.get(), mContext.get());
  }

  pcre2_match_context* context() { return mContext.get(); }

 private:
  // Declared first, so that it outlives the blocks it holds.
  TestArena mArena;
  std::unique_ptr<pcre2_general_context, GeneralContextFree> mMemory;
  std::unique_ptr<pcre2_match_context, MatchContextFree> mContext;
  std::unique_ptr<pcre2_match_data, MatchDataFree> mMatchData;
};

int shortMatch(const RegExpData& data, const std::string& subject) {
  MatchSetup setup(shortMatchLimit(subject.size()), kShortHeapLimitKiB);
  return setup.match(data.code, subject);
}

int countedMatch(const RegExpData& data, const std::string& subject) {
  MatchBudget budget{data.pattern, stepsFor(subject.size()), 0};
  // The budget is the limit; PCRE2's own, counted per start position, stays
  // out of its way.
  MatchSetup setup(std::numeric_limits<uint32_t>::max(), kHeapLimitKiB);
  if (setup.context()) pcre2_set_callout(setup.context(), chargeStep, &budget);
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

  RegExpRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  uint64_t id = r.sRegExpDataIdCount++;
  r.sRegExpDataMap.emplace(id, std::move(data));
  return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}

void deleteRegExp(void* regExp) {
  std::shared_ptr<RegExpData> data;
  RegExpRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.sRegExpDataMap.find(idOf(regExp));
  if (it == r.sRegExpDataMap.end()) return;
  data = std::move(it->second);
  r.sRegExpDataMap.erase(it);
}

bool testRegExp(void* regExp, const std::string& subject) {
  if (subject.empty()) return false;
  std::shared_ptr<RegExpData> data = find(regExp);
  if (!data) return false;
  int result = PCRE2_ERROR_MATCHLIMIT;
  if (subject.size() <= kShortSubject) result = shortMatch(*data, subject);
  if (isLimit(result)) result = countedMatch(*data, subject);
  // 0 is a match whose captures did not fit into the one pair of offsets.
  if (result >= 0) return true;
  if (result != PCRE2_ERROR_NOMATCH) {
    const std::string reason =
        result == PCRE2_ERROR_CALLOUT ? "work limit exceeded" : messageOf(result);
    logger()->outputString(Error, "Test of regular expression '{0}' stopped: {1}", data->pattern,
                           reason);
  }
  return false;
}

}  // namespace anyPlatform
}  // namespace ORNEL
