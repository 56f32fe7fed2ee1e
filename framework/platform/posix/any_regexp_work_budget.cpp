#include "framework/platform/posix/any_regexp_work_budget.h"

#include <time.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ORNEL {
namespace anyPlatform {
namespace {

// A test's budget (see the header): a base for the pattern's own
// backtracking, plus an allowance per subject byte for searching through it.
constexpr uint64_t kBaseUnits = uint64_t{1} << 28;
constexpr uint64_t kUnitsPerByte = 64;
constexpr uint64_t kStepUnits = 16;
// A test's time: within a second for a subject of 1 MiB, within two for one
// of 16 MiB, with room for the last stretch between two readings of the
// clock and for what the test does after the match.
constexpr uint64_t kBaseNanoseconds = 500000000;
constexpr uint64_t kNanosecondsPerByte = 50;
// A build under a sanitizer runs this budget's own code several times
// slower (PCRE2 is not instrumented), so its tests get that much more time
// and still answer as the others do wherever the work decides.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t kTimeScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint64_t kTimeScale = 4;
#else
constexpr uint64_t kTimeScale = 1;
#endif
#else
constexpr uint64_t kTimeScale = 1;
#endif
constexpr uint64_t kUnitsPerClockRead = uint64_t{1} << 20;
constexpr uint32_t kStepsPerClockRead = 8192;

uint64_t saturatedSum(uint64_t base, uint64_t perByte, uint64_t bytes) {
  const uint64_t most = std::numeric_limits<uint64_t>::max();
  if (bytes > (most - base) / perByte) return most;
  return base + perByte * bytes;
}

// The smallest count of a repeat written as "{m}" or "{m,n}" at the end of an
// item, which it compares byte by byte before it can fail; 1 for any other
// item.
uint32_t leastRepeat(std::string_view item) {
  size_t end = item.size();
  while (end > 0 && (item[end - 1] == '?' || item[end - 1] == '+')) --end;
  if (end == 0 || item[end - 1] != '}') return 1;
  size_t open = item.rfind('{', end - 1);
  if (open == std::string_view::npos) return 1;
  uint32_t count = 0;
  for (size_t i = open + 1; i < end && item[i] >= '0' && item[i] <= '9'; ++i) {
    count = std::min<uint32_t>(count * 10 + static_cast<uint32_t>(item[i] - '0'), 65535);
  }
  return std::max<uint32_t>(count, 1);
}

// True for the spellings of a back reference (and of the octal escapes and
// subroutine calls that look like one, which are merely charged as much).
bool isBackReference(std::string_view item) {
  if (item.substr(0, 4) == "(?P=") return true;
  if (item.size() < 2 || item[0] != '\\') return false;
  const char kind = item[1];
  return (kind >= '1' && kind <= '9') || kind == 'g' || kind == 'k';
}

// The length of the text group captured so far, 0 when it has none.
uint64_t captureLength(const pcre2_callout_block& block, uint32_t group) {
  if (group == 0 || group >= block.capture_top) return 0;
  const PCRE2_SIZE start = block.offset_vector[2 * group];
  const PCRE2_SIZE end = block.offset_vector[2 * group + 1];
  if (start == PCRE2_UNSET || end == PCRE2_UNSET || end <= start) return 0;
  return end - start;
}

// The longest text any group captured so far.
uint64_t longestCapture(const pcre2_callout_block& block) {
  uint64_t longest = 0;
  for (uint32_t group = 1; group < block.capture_top; ++group) {
    longest = std::max(longest, captureLength(block, group));
  }
  return longest;
}

// The digits at the start of text as a number (0 when there are none).
uint32_t leadingNumber(std::string_view text) {
  uint32_t number = 0;
  for (size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = std::min<uint32_t>(number * 10 + static_cast<uint32_t>(text[i] - '0'), 65536);
  }
  return number;
}

// The name in a reference such as "\k<name>" or "(?P=name)": the text after
// its first count characters up to a closing bracket, quote or brace.
std::string_view nameIn(std::string_view item, size_t count) {
  if (item.size() <= count) return {};
  const std::string_view rest = item.substr(count);
  return rest.substr(0, rest.find_first_of(">'})"));
}

// The group numbers of the pattern by name; a name may stand for several.
std::vector<std::pair<std::string, uint32_t>> namesOf(const pcre2_code* code) {
  uint32_t count = 0;
  uint32_t entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_NAMECOUNT, &count);
  pcre2_pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
  pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
  std::vector<std::pair<std::string, uint32_t>> names;
  // Each entry: the group number in two bytes, most significant first, then
  // the name ended by a zero byte.
  for (uint32_t i = 0; table && i < count; ++i) {
    PCRE2_SPTR entry = table + uint64_t{i} * entrySize;
    names.emplace_back(reinterpret_cast<const char*>(entry + 2), (entry[0] << 8) | entry[1]);
  }
  return names;
}

// The group that the back reference written as item compares (see
// ItemCost::group).
uint32_t referencedGroup(std::string_view item,
                         const std::vector<std::pair<std::string, uint32_t>>& names) {
  std::string_view name;
  if (item.substr(0, 4) == "(?P=") {
    name = nameIn(item, 4);
  } else if (item.size() >= 2 && item[0] == '\\' && item[1] >= '1' && item[1] <= '9') {
    return leadingNumber(item.substr(1));
  } else if (item.substr(0, 2) == "\\g") {
    const size_t at = item.substr(0, 3) == "\\g{" ? 3 : 2;
    if (at < item.size() && item[at] >= '0' && item[at] <= '9') {
      return leadingNumber(item.substr(at));
    }
    // "\g{-1}", "\g-1" and "\g+1" count from where they stand.
    if (at == 2 || (at < item.size() && (item[at] == '-' || item[at] == '+'))) return 0;
    name = nameIn(item, at);
  } else if (item.substr(0, 2) == "\\k") {
    name = nameIn(item, 3);
  }
  uint32_t group = 0;
  for (const auto& [groupName, number] : names) {
    if (groupName != name) continue;
    if (group != 0) return 0;
    group = number;
  }
  return group;
}

}  // namespace

void PatternFacts::read(const pcre2_code* code, const pcre2_code* counted) {
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captureCount);
  items.assign(pattern.size() + 1, ItemCost{});
  if (!counted) return;
  const std::vector<std::pair<std::string, uint32_t>> names = namesOf(code);
  struct Reading {
    PatternFacts& facts;
    const std::vector<std::pair<std::string, uint32_t>>& names;
  } reading{*this, names};
  pcre2_callout_enumerate(
      counted,
      [](pcre2_callout_enumerate_block* block, void* data) {
        auto& [facts, names] = *static_cast<Reading*>(data);
        const std::string& text = facts.pattern;
        if (block->pattern_position >= facts.items.size() ||
            block->next_item_length > text.size() - block->pattern_position) {
          return 0;
        }
        const std::string_view item(text.data() + block->pattern_position, block->next_item_length);
        ItemCost& cost = facts.items[block->pattern_position];
        const uint32_t repeat = leastRepeat(item);
        if (isBackReference(item)) {
          cost.references = repeat;
          cost.group = referencedGroup(item, names);
        } else {
          cost.repeatBytes = repeat - 1;
        }
        return 0;
      },
      &reading);
}

uint64_t testUnits(uint64_t subjectLength) {
  return saturatedSum(kBaseUnits, kUnitsPerByte, subjectLength);
}

uint64_t testNanoseconds(uint64_t subjectLength) {
  return saturatedSum(kBaseNanoseconds, kNanosecondsPerByte, subjectLength);
}

void TestClock::start() {
  if (mStarted) return;
  mStart = std::chrono::steady_clock::now();
  mStarted = true;
}

uint64_t TestClock::elapsedNanoseconds() const {
  if (!mStarted) return 0;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              mStart)
      .count();
}

uint64_t threadCpuNanoseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

WorkBudget::WorkBudget(const PatternFacts& facts, uint64_t subjectLength, uint64_t startNanoseconds)
    : mFacts(facts),
      mStepUnits(kStepUnits + facts.captureCount),
      mUnitsLeft(testUnits(subjectLength)),
      mDeadline(saturatedSum(startNanoseconds, kTimeScale, testNanoseconds(subjectLength))),
      mUnitsToClock(kUnitsPerClockRead),
      mStepsToClock(kStepsPerClockRead) {}

int WorkBudget::chargeStep(pcre2_callout_block* block, void* budget) {
  return static_cast<WorkBudget*>(budget)->charge(*block);
}

bool WorkBudget::timeIsUp() {
  mStoppedForTime = threadCpuNanoseconds() > mDeadline;
  return mStoppedForTime;
}

int WorkBudget::charge(const pcre2_callout_block& block) {
  const PCRE2_SIZE position = block.current_position;
  uint64_t cost =
      mStepUnits + (position > mLastPosition ? position - mLastPosition : mLastPosition - position);
  mLastPosition = position;
  if (block.pattern_position < mFacts.items.size()) {
    const ItemCost& item = mFacts.items[block.pattern_position];
    cost += item.repeatBytes;
    if (item.references > 0) {
      cost += uint64_t{item.references} *
              (item.group > 0 ? captureLength(block, item.group) : longestCapture(block));
    }
  }
  if (cost > mUnitsLeft) {
    mUnitsLeft = 0;
    return PCRE2_ERROR_CALLOUT;
  }
  mUnitsLeft -= cost;
  if (cost >= mUnitsToClock || --mStepsToClock == 0) {
    mUnitsToClock = kUnitsPerClockRead;
    mStepsToClock = kStepsPerClockRead;
    if (timeIsUp()) return PCRE2_ERROR_CALLOUT;
  } else {
    mUnitsToClock -= cost;
  }
  return 0;
}

}  // namespace anyPlatform
}  // namespace ORNEL
