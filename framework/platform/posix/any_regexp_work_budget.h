// What one regular-expression test may spend, in work and in time.
//
// A counted match (the pattern compiled with automatic callouts) calls
// chargeStep before every item it tries. Each call is charged what the step
// costs, in units of about a nanosecond of the JIT's work:
//
//   kStepUnits          the callout itself and the item
//   the capture pairs   PCRE2 copies every pair of offsets into the callout
//                       block (the interpreter copies them into each new
//                       frame), so a step costs more with every group
//   the bytes moved     the bytes the match moved over since the previous
//                       step (a repeat that ran ahead, a new start position)
//   the bytes compared  what the item may compare in place before it fails:
//                       the least count of a counted repeat, and for a back
//                       reference the text its group captured (the longest
//                       capture of any group, for a relative reference)
//
// against the test's budget, testUnits of the subject's length.
// The charges make the budget a bound that does not depend on the machine,
// so a test answers alike wherever it runs. What the charges do not see (the
// interpreter walking back its frames on a deep recursion, or a cause not yet
// found) the test's CPU time bounds: the budget reads the thread's CPU clock
// every kUnitsPerClockRead units and every kStepsPerClockRead steps, and
// stops the match once the test has used more than its time, testNanoseconds
// of the subject's length times kTimeScale, counted from the start of the test
// (a plain match before the counted one included).
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ORNEL {
namespace anyPlatform {

// The CPU time the calling thread has used, in nanoseconds.
uint64_t threadCpuNanoseconds();

// The work a test on a subject of subjectLength bytes may do, in units of
// about a nanosecond of the JIT's work: kBaseUnits + kUnitsPerByte per byte.
uint64_t testUnits(uint64_t subjectLength);

// The time a test on a subject of subjectLength bytes may take:
// kBaseNanoseconds + kNanosecondsPerByte per byte. A counted match gets
// kTimeScale times as much, since a sanitizer slows the budget's own code
// (PCRE2 is not instrumented); a plain match, PCRE2's code alone, gets this.
uint64_t testNanoseconds(uint64_t subjectLength);

// The monotonic time a test has taken, counted from the first time the test
// starts it (what it did before that is bounded otherwise). It costs less to
// read than the thread's CPU clock (on Wine, far less), and it counts as CPU
// time of the test. Used by the thread that runs the test.
class TestClock {
 public:
  // Starts counting now, unless the clock counts already.
  void start();
  // The nanoseconds since the start; 0 when not started.
  uint64_t elapsedNanoseconds() const;

 private:
  std::chrono::steady_clock::time_point mStart;
  bool mStarted = false;
};

// What an item of a pattern may compare in place before it fails, besides
// the byte it is charged for.
struct ItemCost {
  // The bytes beyond one that a counted repeat compares ("a{30}": 29).
  uint32_t repeatBytes = 0;
  // For a back reference, how many times it compares its group's capture
  // (the least count of its repeat); 0 for any other item.
  uint32_t references = 0;
  // The group a back reference compares; 0 for the longest capture of any
  // group (a relative reference, or a name shared by several groups).
  uint32_t group = 0;
};

// What a budget reads of a pattern: its text, its groups, and the cost of
// each item it may call out before, by the item's offset in the text.
struct PatternFacts {
  std::string pattern;
  uint32_t captureCount = 0;
  std::vector<ItemCost> items;

  // Fills captureCount from code, and items from the items of counted, the
  // pattern compiled with automatic callouts (none without it).
  void read(const pcre2_code* code, const pcre2_code* counted);
};

// One test's budget; used by the thread that runs the test.
class WorkBudget {
 public:
  // The budget of a test of the pattern on a subject of subjectLength bytes,
  // started at startNanoseconds of the thread's CPU clock. facts must
  // outlive the budget.
  WorkBudget(const PatternFacts& facts, uint64_t subjectLength, uint64_t startNanoseconds);

  // The callout of a counted match, with the budget as its data: 0 to go on,
  // PCRE2_ERROR_CALLOUT to stop the match.
  static int chargeStep(pcre2_callout_block* block, void* budget);

  // Before a counted match starts (again) at position of the subject.
  void restartAt(PCRE2_SIZE position) { mLastPosition = position; }
  // True when the test has used up its time (checked now).
  bool timeIsUp();
  // Why the last match stopped at a callout: its work or its time.
  bool stoppedForTime() const { return mStoppedForTime; }

 private:
  int charge(const pcre2_callout_block& block);

  const PatternFacts& mFacts;
  uint64_t mStepUnits;
  uint64_t mUnitsLeft;
  uint64_t mDeadline;
  // Units and steps left until the clock is read again.
  uint64_t mUnitsToClock;
  uint32_t mStepsToClock;
  // Where the match stood at the previous step.
  PCRE2_SIZE mLastPosition = 0;
  bool mStoppedForTime = false;
};

}  // namespace anyPlatform
}  // namespace ORNEL
