#include "framework/thread_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "framework/entry_points.h"

namespace ORNEL {

namespace {

// How long the dispatcher waits before asking again when acquireTask had no
// task ready: long enough not to spin, short enough for a slow producer.
constexpr uint32_t kRetryMilliseconds = 10;
// Enough for any worker to stay busy; it keeps the slot count far from
// wrapping.
constexpr uint32_t kMaxTasksPerWorker = 256;

}  // namespace

ThreadPool::ThreadPool(const std::string& name) : mName(name) {}

ThreadPool::~ThreadPool() {
  stop();
  ThreadLock::Guard control(mControl);
  clearWorkers();
  mDispatcher.reset();
}

std::string ThreadPool::getName() {
  return mName;
}

bool ThreadPool::setProcessors(const std::vector<RefPtr<IProcessor>>& processors) {
  ThreadLock::Guard control(mControl);
  {
    ThreadLock::Guard guard(mLock);
    if (mState != Stopped) {
      logger()->outputString(Error, "Set processors of thread pool '{0}' failed, it is not stopped",
                             mName);
      return false;
    }
  }
  for (size_t i = 0; i < processors.size(); ++i) {
    if (!processors[i]) {
      logger()->outputString(
          Error, "Set processors of thread pool '{0}' failed, processor {1} is null", mName, i);
      return false;
    }
  }
  clearWorkers();
  for (size_t i = 0; i < processors.size(); ++i) {
    auto worker = std::make_unique<Worker>();
    worker->processor = processors[i];
    worker->thread = std::make_unique<Thread>(fmt::format("{0}_{1}", mName, i));
    mCreationOrder.push_back(worker.get());
    mWorkers.push_back(std::move(worker));
  }
  return true;
}

bool ThreadPool::start(const Options& options, void* userData) {
  if (!options.acquireTask) {
    logger()->outputString(Error, "Start thread pool '{0}' failed, no task source", mName);
    return false;
  }
  ThreadLock::Guard control(mControl);
  if (mWorkers.empty()) {
    // No worker would ever take a task: the run could never end.
    logger()->outputString(Error, "Start thread pool '{0}' failed, no processors", mName);
    return false;
  }

  // The previous run ends with its own callbacks still in place; only then
  // are they replaced, and the new onStop reports that stop.
  bool stopped = endRun(false);
  {
    ThreadLock::Guard guard(mLock);
    mOptions = options;
    mUserData = userData;
  }
  if (stopped && options.onStop) options.onStop(userData);

  for (Worker* worker : mCreationOrder) worker->processor->onStart();

  auto run = std::make_shared<Run>();
  {
    ThreadLock::Guard guard(mLock);
    mState = Running;
    mIdleWorkers = static_cast<uint32_t>(mWorkers.size()) * mTasksPerWorker;
    mRun = run;
  }
  mRunGate.set();
  mCompleted.reset();
  mWorkerFree.reset();

  mDispatcher = std::make_unique<Thread>(mName);
  if (mDispatcher->start(&ThreadPool::dispatchEntry, this)) return true;

  logger()->outputString(Error, "Start thread pool '{0}' failed, no dispatcher thread", mName);
  {
    ThreadLock::Guard guard(mLock);
    mState = Stopped;
    run->ending = true;
  }
  mRunGate.reset();
  for (Worker* worker : mCreationOrder) worker->processor->onStop();
  return false;
}

void ThreadPool::pause() {
  void (*onPause)(void*);
  void* userData;
  {
    ThreadLock::Guard guard(mLock);
    // Only a running pool has a run to hold back.
    if (mState != Running) return;
    mState = Paused;
    mRunGate.reset();
    onPause = mOptions.onPause;
    userData = mUserData;
  }
  if (onPause) onPause(userData);
}

void ThreadPool::resume() {
  void (*onResume)(void*);
  void* userData;
  {
    ThreadLock::Guard guard(mLock);
    // A stopped pool has no run to resume; only start begins one.
    if (mState != Paused) return;
    mState = Running;
    mRunGate.set();
    onResume = mOptions.onResume;
    userData = mUserData;
  }
  if (onResume) onResume(userData);
}

void ThreadPool::stop() {
  ThreadLock::Guard control(mControl);
  if (!endRun(true)) return;
  void (*onStop)(void*);
  void* userData;
  {
    ThreadLock::Guard guard(mLock);
    onStop = mOptions.onStop;
    userData = mUserData;
  }
  if (onStop) onStop(userData);
}

void ThreadPool::waitForComplete() {
  {
    // Taking mControl lets a stop or start under way finish first.
    ThreadLock::Guard control(mControl);
    ThreadLock::Guard guard(mLock);
    // A stopped pool has nothing that could complete.
    if (mState == Stopped) return;
  }
  mCompleted.wait(SignalEvent::kInfinite);
  // The dispatcher sets the event and calls onComplete inside one hold of the
  // pool lock: once the lock is ours, onComplete has returned, and the caller
  // may free whatever it touched. mControl comes first, as everywhere.
  ThreadLock::Guard control(mControl);
  {
    ThreadLock::Guard guard(mLock);
    // A run started since then by another thread still needs its workers.
    if (mRun && !mRun->completed && !mRun->ending) return;
  }
  stopWorkerThreads();
}

void ThreadPool::setTasksPerWorker(uint32_t count) {
  ThreadLock::Guard guard(mLock);
  mTasksPerWorker = std::clamp<uint32_t>(count, 1, kMaxTasksPerWorker);
}

void ThreadPool::dispatchEntry(void* pool) {
  static_cast<ThreadPool*>(pool)->dispatch();
}

void ThreadPool::dispatch() {
  ThreadLock::Guard guard(mLock);
  std::shared_ptr<Run> run = mRun;
  if (run->ending) return;
  run->total = mOptions.getTasksNumber ? mOptions.getTasksNumber(mUserData) : 0;
  if (mOptions.onStart) mOptions.onStart(mUserData);
  dispatchTasks(run);
  // A run ended by stop does not complete; stop wakes the waiters itself.
  if (run->ending) return;
  run->completed = true;
  mCompleted.set();
  if (mOptions.onComplete) mOptions.onComplete(mUserData);
}

void ThreadPool::dispatchTasks(const std::shared_ptr<Run>& run) {
  while (!run->ending && run->done < run->total) {
    if (run->given >= run->total) {
      // Everything is in the workers' hands: wait for them, ask for nothing.
      waitUnlocked(mWorkerFree, SignalEvent::kInfinite);
    } else if (mState != Running) {
      waitUnlocked(mRunGate, SignalEvent::kInfinite);
    } else if (mIdleWorkers == 0) {
      // Looped on, since a stale signal from an earlier finished task may wake us.
      waitUnlocked(mWorkerFree, SignalEvent::kInfinite);
    } else {
      PassRefPtr<IStreamReader> task = mOptions.acquireTask(mUserData);
      if (task) {
        run->given += 1;
        handOver(run, std::move(task));
      } else {
        waitUnlocked(mWorkerFree, kRetryMilliseconds);
      }
    }
  }
}

void ThreadPool::handOver(const std::shared_ptr<Run>& run, PassRefPtr<IStreamReader> task) {
  uint32_t size = task->getSize();
  if (size == 0) {
    // Nothing to process: finished at once, and no worker is taken for it.
    finishTask(*run);
    return;
  }
  Worker* worker = chooseWorker();
  Job* job = new Job{worker, worker->processor.get(), task.leakRef(), this, run, mUserData};
  if (!worker->thread->start(&ThreadPool::runJob, job)) {
    logger()->outputString(Error, "Thread pool '{0}' dropped a task, thread '{1}' did not start",
                           mName, worker->thread->getName());
    job->task->release();
    delete job;
    finishTask(*run);
    return;
  }
  mIdleWorkers -= 1;
  worker->inHand += 1;
  worker->workload += size;
  std::stable_sort(mWorkers.begin(), mWorkers.end(),
                   [](const std::unique_ptr<Worker>& a, const std::unique_ptr<Worker>& b) {
                     return a->workload < b->workload;
                   });
}

ThreadPool::Worker* ThreadPool::chooseWorker() const {
  Worker* chosen = mWorkers.front().get();
  if (mTasksPerWorker == 1) return chosen;
  // The list is sorted by workload: the first with the fewest tasks in hand.
  for (const auto& worker : mWorkers) {
    if (worker->inHand < chosen->inHand) chosen = worker.get();
  }
  return chosen;
}

void ThreadPool::finishTask(Run& run) {
  run.done += 1;
  if (run.total != 0 && mOptions.onProgress) {
    mOptions.onProgress(static_cast<float>(run.done) / static_cast<float>(run.total), mUserData);
  }
}

void ThreadPool::runJob(void* data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->processor->onProcess(job->task, job->userData);
  job->task->release();
  ThreadPool* pool = job->pool;
  Worker* worker = job->worker;
  std::shared_ptr<Run> run = std::move(job->run);
  job.reset();
  pool->finishJob(*run, worker);
}

void ThreadPool::finishJob(Run& run, Worker* worker) {
  bool wake = true;
  {
    ThreadLock::Guard guard(mLock);
    finishTask(run);
    mIdleWorkers += 1;
    worker->inHand -= 1;
    // Workers that hold several tasks still have work queued: the dispatcher
    // is woken once half the slots are free, or the run is over, and refills
    // them all at one wake, rather than once per task.
    if (mTasksPerWorker > 1 && run.done < run.total && !run.ending) {
      const size_t slots = mWorkers.size() * mTasksPerWorker;
      wake = mIdleWorkers >= slots / 2;
    }
  }
  if (wake) mWorkerFree.set();
}

void ThreadPool::waitUnlocked(SignalEvent& event, uint32_t milliseconds) {
  mLock.leave();
  event.wait(milliseconds);
  mLock.enter();
}

bool ThreadPool::endRun(bool releaseWaiters) {
  {
    ThreadLock::Guard guard(mLock);
    if (mState == Stopped) return false;
    mState = Stopped;
    if (mRun) mRun->ending = true;
  }
  // Wake the dispatcher wherever it waits; it sees the run ending and leaves.
  mRunGate.set();
  mWorkerFree.set();
  if (mDispatcher) mDispatcher->stop();
  mRunGate.reset();
  // The tasks already given out finish before their processors hear onStop.
  stopWorkerThreads();
  for (Worker* worker : mCreationOrder) worker->processor->onStop();
  // Nothing of this run completes any more: release a waitForComplete. A
  // restart leaves its waiter to the new run's completion instead.
  if (releaseWaiters) mCompleted.set();
  return true;
}

void ThreadPool::stopWorkerThreads() {
  for (Worker* worker : mCreationOrder) worker->thread->stop();
}

void ThreadPool::clearWorkers() {
  // Destroying a worker's thread first runs what is still queued on it.
  mCreationOrder.clear();
  mWorkers.clear();
}

}  // namespace ORNEL
