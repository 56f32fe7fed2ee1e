#include "framework/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/mem_stream_reader.h"
#include "framework/object_template.h"
#include "support/watchdog.h"

namespace {

using ORNEL::IProcessor;
using ORNEL::IStreamReader;
using ORNEL::IThreadPool;
using ORNEL::PassRefPtr;
using ORNEL::RefPtr;
using ORNEL::ThreadPool;

using namespace std::chrono_literals;

// Every wait below is bounded, so a failed check ends its test in seconds;
// the watchdog bounds whatever else might hang (a pool that never stops).
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(60s);

// How long a test waits for something that takes milliseconds when all is well.
constexpr auto kPatience = 10s;

// A task whose first byte names it; its size is its weight.
PassRefPtr<IStreamReader> makeTask(uint8_t id, uint32_t size) {
  auto* data = new uint8_t[size + 1]();
  data[0] = id;
  return PassRefPtr<IStreamReader>(new ORNEL::MemStreamReader(data, size, true));
}

uint8_t taskId(IStreamReader* task) {
  uint8_t id = 0xFF;
  task->peekBuffer(&id, 1, 0);
  return id;
}

// A gate that processors can be held at until the test opens it. A test
// that fails before it opens the gate does not hold its workers for good:
// they pass on their own after a while.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(mMutex);
    mOpen = true;
    mChanged.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mMutex);
    if (!mChanged.wait_for(lock, kPatience, [this] { return mOpen; })) {
      ADD_FAILURE() << "the gate was never opened";
    }
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mOpen = false;
};

// Everything one run sees through its callbacks; given to the pool as user
// data. The callbacks that run under the pool lock check that no two of them
// ever overlap.
struct Harness {
  std::mutex mutex;
  std::condition_variable changed;

  std::deque<PassRefPtr<IStreamReader>> tasks;
  uint32_t tasksNumber = 0;
  // acquireTask answers null this many times before it hands out tasks.
  int nullAnswers = 0;
  // Checked at every acquireTask: tasks given out and not yet finished.
  uint32_t workers = 0;
  bool inFlightWithinWorkers = true;

  std::vector<std::string> events;
  std::vector<float> progress;
  int acquireCalls = 0;
  int given = 0;
  int finished = 0;
  int stopCalls = 0;
  int pauseCalls = 0;
  int resumeCalls = 0;
  int completeCalls = 0;
  bool overlapped = false;
  std::atomic<bool> insideLockedCallback{false};

  // onComplete sleeps this long, then writes into the harness.
  std::chrono::milliseconds completeDelay{0};
  bool completeReturned = false;

  // Processors.
  int processed = 0;
  int processing = 0;
  std::vector<std::pair<int, int>> placement;  // (task id, worker index)
  Gate* gate = nullptr;
  std::chrono::milliseconds processDelay{0};

  void enterLocked() {
    if (insideLockedCallback.exchange(true)) overlapped = true;
  }
  void leaveLocked() { insideLockedCallback = false; }

  void add(uint8_t id, uint32_t size) {
    tasks.push_back(makeTask(id, size));
    tasksNumber += 1;
  }

  template <class Predicate>
  bool waitFor(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, predicate);
  }
};

Harness& harness(void* userData) {
  return *static_cast<Harness*>(userData);
}

PassRefPtr<IStreamReader> acquireTask(void* userData) {
  Harness& h = harness(userData);
  h.enterLocked();
  std::lock_guard<std::mutex> guard(h.mutex);
  h.acquireCalls += 1;
  h.events.push_back("acquire");
  if (h.given - h.finished >= static_cast<int>(h.workers)) h.inFlightWithinWorkers = false;
  PassRefPtr<IStreamReader> task;
  if (h.nullAnswers > 0) {
    h.nullAnswers -= 1;
  } else if (!h.tasks.empty()) {
    task = std::move(h.tasks.front());
    h.tasks.pop_front();
    h.given += 1;
  }
  h.changed.notify_all();
  h.leaveLocked();
  return task;
}

uint32_t getTasksNumber(void* userData) {
  Harness& h = harness(userData);
  h.enterLocked();
  uint32_t n = h.tasksNumber;
  h.leaveLocked();
  return n;
}

void onProgress(float value, void* userData) {
  Harness& h = harness(userData);
  h.enterLocked();
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    h.progress.push_back(value);
    h.finished += 1;
    h.events.push_back("progress");
    h.changed.notify_all();
  }
  h.leaveLocked();
}

void onStart(void* userData) {
  Harness& h = harness(userData);
  h.enterLocked();
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    h.events.push_back("start");
  }
  h.leaveLocked();
}

void onComplete(void* userData) {
  Harness& h = harness(userData);
  h.enterLocked();
  std::this_thread::sleep_for(h.completeDelay);
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    h.events.push_back("complete");
    h.completeCalls += 1;
    h.completeReturned = true;
    h.changed.notify_all();
  }
  h.leaveLocked();
}

void onStop(void* userData) {
  Harness& h = harness(userData);
  std::lock_guard<std::mutex> guard(h.mutex);
  h.stopCalls += 1;
}

void onPause(void* userData) {
  Harness& h = harness(userData);
  std::lock_guard<std::mutex> guard(h.mutex);
  h.pauseCalls += 1;
}

void onResume(void* userData) {
  Harness& h = harness(userData);
  std::lock_guard<std::mutex> guard(h.mutex);
  h.resumeCalls += 1;
}

IThreadPool::Options allCallbacks() {
  IThreadPool::Options options;
  options.acquireTask = acquireTask;
  options.getTasksNumber = getTasksNumber;
  options.onProgress = onProgress;
  options.onStart = onStart;
  options.onStop = onStop;
  options.onPause = onPause;
  options.onResume = onResume;
  options.onComplete = onComplete;
  return options;
}

// Records where each task went; a processor is only ever used by one thread
// at a time, and hears onStop only once its tasks are done.
class RecordingProcessor : public ORNEL::TObject<IProcessor> {
 public:
  explicit RecordingProcessor(int index) : mIndex(index) {}

  void onStart() override { starts += 1; }
  void onStop() override {
    stops += 1;
    if (mBusy) stoppedWhileBusy = true;
  }
  void onProcess(IStreamReader* task, void* userData) override {
    if (mBusy.exchange(true)) overlapped = true;
    Harness& h = harness(userData);
    {
      std::lock_guard<std::mutex> guard(h.mutex);
      h.placement.emplace_back(taskId(task), mIndex);
      h.processing += 1;
      h.changed.notify_all();
    }
    if (h.gate) h.gate->pass();
    std::this_thread::sleep_for(h.processDelay);
    {
      std::lock_guard<std::mutex> guard(h.mutex);
      h.processing -= 1;
      h.processed += 1;
      h.changed.notify_all();
    }
    mBusy = false;
  }

  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  std::atomic<bool> stoppedWhileBusy{false};
  std::atomic<bool> overlapped{false};

 private:
  const int mIndex;
  std::atomic<bool> mBusy{false};
};

// A pool with its processors, made directly as the factory would. Tests
// declare their harnesses before it: releasing a pool whose last run completed
// stops it, and that calls onStop with the run's user data.
struct PoolFixture {
  explicit PoolFixture(int workerCount, const std::string& name = "pool") {
    pool = new ThreadPool(name);
    std::vector<RefPtr<IProcessor>> list;
    for (int i = 0; i < workerCount; ++i) {
      auto* processor = new RecordingProcessor(i);
      processors.push_back(processor);
      list.emplace_back(processor);
      processor->release();
    }
    EXPECT_TRUE(pool->setProcessors(list));
  }
  ~PoolFixture() { pool->release(); }

  ThreadPool* pool;
  std::vector<RecordingProcessor*> processors;  // kept alive by the pool
};

// Waits for what another thread runs, and ends the program instead of hanging
// the suite when it does not finish. (A future of std::async that is still
// running blocks in its destructor, so a failed check cannot just return.)
void finishOrDie(std::future<void>& running, const char* what) {
  if (running.wait_for(2 * kPatience) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return\n", what);
    std::abort();
  }
}

// Runs waitForComplete with the same bound.
void waitForCompleteOrDie(IThreadPool* pool) {
  auto done = std::async(std::launch::async, [pool] { pool->waitForComplete(); });
  finishOrDie(done, "waitForComplete");
}

std::vector<float> expectedProgress(int count) {
  std::vector<float> values;
  for (int i = 1; i <= count; ++i) {
    values.push_back(static_cast<float>(i) / static_cast<float>(count));
  }
  return values;
}

TEST(ThreadPoolTest, NameAndInitialState) {
  ThreadPool* pool = new ThreadPool("ResPacker");
  EXPECT_EQ(pool->getName(), "ResPacker");
  EXPECT_EQ(pool->getRefCount(), 1u);
  // Not started: nothing to wait for, nothing to stop.
  waitForCompleteOrDie(pool);
  pool->stop();
  pool->release();
}

struct ChoiceCase {
  int workers;
  std::vector<uint32_t> sizes;
  // The worker each non-empty task goes to, by task id.
  std::vector<std::pair<int, int>> placement;
};

TEST(ThreadPoolTest, EachTaskGoesToTheLeastLoadedWorkerFrontFirst) {
  const std::vector<ChoiceCase> cases = {
      {2, {100, 10, 10, 10}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}}},
      // Ties keep the present order of the list, so the worker that was
      // chosen last and is now level with others stays in front of them.
      {3, {10, 10, 10, 10}, {{0, 0}, {1, 1}, {2, 2}, {3, 2}}},
      // An empty task takes no worker.
      {2, {5, 0, 5, 7}, {{0, 0}, {2, 1}, {3, 1}}},
  };
  for (const ChoiceCase& c : cases) {
    Harness h;
    PoolFixture f(c.workers);
    h.workers = c.workers;
    for (size_t i = 0; i < c.sizes.size(); ++i) h.add(static_cast<uint8_t>(i), c.sizes[i]);
    ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
    waitForCompleteOrDie(f.pool);

    auto placement = h.placement;
    std::sort(placement.begin(), placement.end());
    EXPECT_EQ(placement, c.placement) << "workers " << c.workers;
    EXPECT_EQ(h.progress, expectedProgress(static_cast<int>(c.sizes.size())));
  }
}

TEST(ThreadPoolTest, TasksPerWorkerQueueTheNextTaskBehindTheRunningOne) {
  Gate gate;
  Harness h;
  PoolFixture f(2);
  f.pool->setTasksPerWorker(2);
  // The bound the harness checks at every acquireTask: two tasks per worker.
  h.workers = 4;
  h.gate = &gate;
  // Worker 0 gets the long task: by workload alone it would get nothing more
  // while worker 1 has room.
  h.add(0, 100);
  for (uint8_t id = 1; id < 7; ++id) h.add(id, 8);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  // Both workers run one task and hold the next while the gate is shut.
  ASSERT_TRUE(h.waitFor([&] { return h.given == 4 && h.processing == 2; }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    EXPECT_EQ(h.given, 4);
  }
  gate.open();
  waitForCompleteOrDie(f.pool);
  EXPECT_TRUE(h.inFlightWithinWorkers);
  EXPECT_EQ(h.processed, 7);
  EXPECT_EQ(h.progress, expectedProgress(7));
  // Task 1 and 2 went to worker 1, the less loaded; task 3 to worker 0,
  // which had room while worker 1 was full.
  std::vector<std::pair<int, int>> given;
  for (const auto& p : h.placement) {
    if (p.first < 4) given.push_back(p);
  }
  std::sort(given.begin(), given.end());
  EXPECT_EQ(given, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 1}, {3, 0}}));
  for (RecordingProcessor* p : f.processors) EXPECT_FALSE(p->overlapped);
}

TEST(ThreadPoolTest, WorkloadsCarryOverToTheNextRun) {
  Harness first;
  Harness second;
  PoolFixture f(2);
  first.workers = 2;
  for (uint8_t id = 0; id < 4; ++id) first.add(id, id == 0 ? 100 : 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &first));
  waitForCompleteOrDie(f.pool);

  // Worker 0 carries 100 bytes, worker 1 carries 30.
  second.workers = 2;
  second.add(0, 50);  // worker 1: 80
  second.add(1, 30);  // worker 1: 110
  second.add(2, 5);   // worker 0: 105
  ASSERT_TRUE(f.pool->start(allCallbacks(), &second));
  waitForCompleteOrDie(f.pool);
  auto placement = second.placement;
  std::sort(placement.begin(), placement.end());
  EXPECT_EQ(placement, (std::vector<std::pair<int, int>>{{0, 1}, {1, 1}, {2, 0}}));
}

TEST(ThreadPoolTest, NoTasksCallsOnlyOnStartAndOnComplete) {
  for (bool withCount : {true, false}) {
    Harness h;
    PoolFixture f(2);
    IThreadPool::Options options = allCallbacks();
    if (!withCount) options.getTasksNumber = nullptr;
    ASSERT_TRUE(f.pool->start(options, &h));
    waitForCompleteOrDie(f.pool);
    EXPECT_EQ(h.events, (std::vector<std::string>{"start", "complete"}));
    EXPECT_EQ(h.acquireCalls, 0);
    EXPECT_EQ(h.processed, 0);
    EXPECT_TRUE(h.progress.empty());
    for (RecordingProcessor* p : f.processors) EXPECT_EQ(p->starts, 1);
  }
}

TEST(ThreadPoolTest, ProgressRisesToOneBeforeOnComplete) {
  Harness h;
  PoolFixture f(2);
  h.workers = 2;
  for (uint8_t id = 0; id < 5; ++id) h.add(id, 16 + id);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  waitForCompleteOrDie(f.pool);

  EXPECT_EQ(h.progress, (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1.0f}));
  ASSERT_FALSE(h.events.empty());
  EXPECT_EQ(h.events.front(), "start");
  EXPECT_EQ(h.events.back(), "complete");
  EXPECT_EQ(h.completeCalls, 1);
  EXPECT_EQ(h.processed, 5);
  // Every task was asked for exactly once; nothing was asked for in vain.
  EXPECT_EQ(h.acquireCalls, 5);
  EXPECT_FALSE(h.overlapped);
}

TEST(ThreadPoolTest, PauseFreezesAcquireTaskUntilResume) {
  Gate gate;
  Harness h;
  PoolFixture f(2);
  h.workers = 2;
  h.gate = &gate;
  for (uint8_t id = 0; id < 6; ++id) h.add(id, 8);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  ASSERT_TRUE(h.waitFor([&] { return h.processing == 2; }));

  f.pool->pause();
  f.pool->pause();  // already paused: no second onPause
  int askedBeforePause;
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    askedBeforePause = h.acquireCalls;
  }
  // The tasks already given out finish while paused.
  gate.open();
  ASSERT_TRUE(h.waitFor([&] { return h.processed == 2; }));
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    EXPECT_EQ(h.acquireCalls, askedBeforePause);
    EXPECT_EQ(h.processed, 2);
    EXPECT_EQ(h.completeCalls, 0);
    EXPECT_EQ(h.pauseCalls, 1);
  }

  f.pool->resume();
  f.pool->resume();  // already running: no second onResume
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(h.processed, 6);
  EXPECT_EQ(h.completeCalls, 1);
  EXPECT_EQ(h.resumeCalls, 1);
}

TEST(ThreadPoolTest, PauseAndResumeOfAStoppedPoolDoNothing) {
  Harness h;
  PoolFixture f(1);
  h.workers = 1;
  h.add(0, 4);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  waitForCompleteOrDie(f.pool);
  f.pool->stop();
  EXPECT_EQ(h.stopCalls, 1);

  f.pool->pause();
  f.pool->resume();
  EXPECT_EQ(h.pauseCalls, 0);
  EXPECT_EQ(h.resumeCalls, 0);
  // Still stopped: no run began, so the workers can be replaced and there is
  // nothing to wait for.
  EXPECT_EQ(h.acquireCalls, 1);
  waitForCompleteOrDie(f.pool);
  std::vector<RefPtr<IProcessor>> list{RefPtr<IProcessor>(f.processors[0])};
  EXPECT_TRUE(f.pool->setProcessors(list));
}

TEST(ThreadPoolTest, CallerMayFreeWhatOnCompleteTouchesOnceWaitForCompleteReturns) {
  PoolFixture f(2);
  for (int round = 0; round < 3; ++round) {
    auto* h = new Harness;
    h->workers = 2;
    h->completeDelay = 50ms;
    for (uint8_t id = 0; id < 3; ++id) h->add(id, 32);
    // No onStop: the pool's release still stops it, after h is gone.
    IThreadPool::Options options = allCallbacks();
    options.onStop = nullptr;
    ASSERT_TRUE(f.pool->start(options, h));
    waitForCompleteOrDie(f.pool);
    EXPECT_TRUE(h->completeReturned);
    // Under ASan a completion still running here is a use after free.
    delete h;
  }
}

TEST(ThreadPoolTest, StopDuringARunEndsIt) {
  Harness h;
  Harness next;
  PoolFixture f(2);
  h.workers = 2;
  h.processDelay = 20ms;
  for (uint8_t id = 0; id < 100; ++id) h.add(id, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  ASSERT_TRUE(h.waitFor([&] { return h.processed >= 3; }));

  // One thread waits for the run while another stops it.
  auto waiter = std::async(std::launch::async, [&] { f.pool->waitForComplete(); });
  std::this_thread::sleep_for(20ms);
  f.pool->stop();
  finishOrDie(waiter, "waitForComplete during a stop");

  int asked;
  {
    std::lock_guard<std::mutex> guard(h.mutex);
    EXPECT_EQ(h.completeCalls, 0);
    EXPECT_EQ(h.stopCalls, 1);
    EXPECT_LT(h.processed, 100);
    // Every task given out was processed before stop returned.
    EXPECT_EQ(h.processed, h.given);
    EXPECT_EQ(h.processing, 0);
    asked = h.acquireCalls;
  }
  for (RecordingProcessor* p : f.processors) {
    EXPECT_EQ(p->stops, 1);
    EXPECT_FALSE(p->stoppedWhileBusy);
  }
  // Stopped: nothing else is asked for, and waiting returns at once.
  std::this_thread::sleep_for(50ms);
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(h.acquireCalls, asked);
  f.pool->stop();
  EXPECT_EQ(h.stopCalls, 1);

  // The pool runs again after a stop.
  next.workers = 2;
  for (uint8_t id = 0; id < 4; ++id) next.add(id, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &next));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(next.processed, 4);
  EXPECT_EQ(next.completeCalls, 1);
}

TEST(ThreadPoolTest, StopWhilePausedEndsTheRun) {
  Gate gate;
  Harness h;
  PoolFixture f(1);
  h.workers = 1;
  h.gate = &gate;
  for (uint8_t id = 0; id < 4; ++id) h.add(id, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  ASSERT_TRUE(h.waitFor([&] { return h.processing == 1; }));
  f.pool->pause();
  gate.open();
  f.pool->stop();
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(h.processed, 1);
  EXPECT_EQ(h.completeCalls, 0);
  EXPECT_EQ(h.stopCalls, 1);
}

TEST(ThreadPoolTest, EmptyTasksCountAsFinishedWithoutAWorker) {
  // One worker: an empty task that kept it counted busy would stall the run.
  Harness h;
  Harness empty;
  PoolFixture f(1);
  h.workers = 1;
  h.add(0, 0);
  h.add(1, 0);
  h.add(2, 5);
  h.add(3, 0);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(h.placement, (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(h.progress, expectedProgress(4));
  EXPECT_EQ(h.completeCalls, 1);

  empty.workers = 1;
  for (uint8_t id = 0; id < 3; ++id) empty.add(id, 0);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &empty));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(empty.processed, 0);
  EXPECT_EQ(empty.progress, expectedProgress(3));
  EXPECT_EQ(empty.completeCalls, 1);
}

TEST(ThreadPoolTest, NoTaskReadyIsAskedForAgain) {
  Harness h;
  PoolFixture f(2);
  h.workers = 2;
  h.nullAnswers = 3;
  for (uint8_t id = 0; id < 3; ++id) h.add(id, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(h.processed, 3);
  EXPECT_EQ(h.acquireCalls, 6);
}

TEST(ThreadPoolTest, LastLongTaskIsWaitedForNotPolled) {
  Harness h;
  PoolFixture f(2);
  h.workers = 2;
  h.processDelay = 300ms;
  h.add(0, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(h.acquireCalls, 1);
  EXPECT_EQ(h.completeCalls, 1);
}

TEST(ThreadPoolTest, RefusedStartsChangeNothing) {
  Harness h;
  h.add(0, 10);

  // No acquireTask.
  {
    PoolFixture f(1);
    IThreadPool::Options options = allCallbacks();
    options.acquireTask = nullptr;
    EXPECT_FALSE(f.pool->start(options, &h));
    waitForCompleteOrDie(f.pool);
    EXPECT_EQ(f.processors[0]->starts, 0);
    std::vector<RefPtr<IProcessor>> list{RefPtr<IProcessor>(f.processors[0])};
    EXPECT_TRUE(f.pool->setProcessors(list));
  }
  // No workers: no worker would ever take the task.
  {
    PoolFixture f(0);
    EXPECT_FALSE(f.pool->start(allCallbacks(), &h));
    waitForCompleteOrDie(f.pool);
  }
  EXPECT_TRUE(h.events.empty());
  EXPECT_EQ(h.stopCalls, 0);
}

TEST(ThreadPoolTest, SetProcessorsOnlyWhileStopped) {
  Gate gate;
  Harness h;
  Harness next;
  PoolFixture f(2);
  h.workers = 2;
  h.gate = &gate;
  h.add(0, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &h));

  auto* fresh = new RecordingProcessor(0);
  std::vector<RefPtr<IProcessor>> list{RefPtr<IProcessor>(fresh)};
  fresh->release();
  EXPECT_FALSE(f.pool->setProcessors(list));
  f.pool->pause();
  EXPECT_FALSE(f.pool->setProcessors(list));
  gate.open();
  f.pool->stop();
  EXPECT_TRUE(f.pool->setProcessors(list));
  EXPECT_FALSE(f.pool->setProcessors({RefPtr<IProcessor>(fresh), RefPtr<IProcessor>()}));

  next.workers = 1;
  next.add(7, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &next));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(next.placement, (std::vector<std::pair<int, int>>{{7, 0}}));
  EXPECT_EQ(fresh->starts, 1);
}

TEST(ThreadPoolTest, SecondWaitForCompleteWaitsForTheNextRun) {
  Harness first;
  Harness second;
  PoolFixture f(1);
  first.workers = 1;
  first.add(0, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &first));
  waitForCompleteOrDie(f.pool);

  auto waiter = std::async(std::launch::async, [&] { f.pool->waitForComplete(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);

  second.workers = 1;
  second.add(1, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &second));
  finishOrDie(waiter, "waitForComplete of the next run");
  EXPECT_EQ(second.completeCalls, 1);
  EXPECT_TRUE(second.completeReturned);
}

TEST(ThreadPoolTest, RestartStopsTheRunningPoolWithTheNewCallbacks) {
  Harness first;
  Harness second;
  PoolFixture f(1);
  first.workers = 1;
  first.add(0, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &first));
  waitForCompleteOrDie(f.pool);

  // A completed run leaves the pool running: the next start stops it first.
  second.workers = 1;
  second.add(1, 10);
  ASSERT_TRUE(f.pool->start(allCallbacks(), &second));
  waitForCompleteOrDie(f.pool);
  EXPECT_EQ(first.stopCalls, 0);
  EXPECT_EQ(second.stopCalls, 1);
  EXPECT_EQ(f.processors[0]->starts, 2);
  EXPECT_EQ(f.processors[0]->stops, 1);
}

TEST(ThreadPoolTest, ManyShortRunsOnOnePool) {
  constexpr int kWorkers = 4;
  PoolFixture f(kWorkers);
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  for (int round = 0; round < 150; ++round) {
    Harness h;
    h.workers = kWorkers;
    const int count = static_cast<int>(next() % 12);
    for (int id = 0; id < count; ++id) {
      // Now and then an empty task.
      h.add(static_cast<uint8_t>(id), next() % 5 == 0 ? 0 : 1 + next() % 200);
    }
    if (round % 10 == 3) h.nullAnswers = 2;
    // The closing stop below comes after this round's h is gone.
    IThreadPool::Options options = allCallbacks();
    options.onStop = nullptr;
    ASSERT_TRUE(f.pool->start(options, &h));
    if (round % 7 == 5) {
      f.pool->pause();
      f.pool->resume();
    }
    waitForCompleteOrDie(f.pool);
    ASSERT_EQ(h.progress, expectedProgress(count)) << "round " << round;
    ASSERT_EQ(h.completeCalls, 1);
    ASSERT_EQ(h.events.back(), "complete");
    ASSERT_EQ(h.acquireCalls, count + (round % 10 == 3 && count > 0 ? 2 : 0));
    ASSERT_TRUE(h.inFlightWithinWorkers) << "round " << round;
    ASSERT_FALSE(h.overlapped);
  }
  f.pool->stop();
  for (RecordingProcessor* p : f.processors) {
    EXPECT_FALSE(p->overlapped);
    EXPECT_FALSE(p->stoppedWhileBusy);
  }
}

}  // namespace
