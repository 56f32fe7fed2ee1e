// The thread pool: a dispatcher thread hands the tasks of a run, one at a
// time, to one worker thread per processor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/object_template.h"
#include "framework/processor_interface.h"
#include "framework/ref_ptr.h"
#include "framework/signal_event.h"
#include "framework/stream_interface.h"
#include "framework/thread.h"
#include "framework/thread_lock.h"
#include "framework/thread_pool_interface.h"

namespace ORNEL {

// Made by the factory with one reference. Each task goes to the worker with
// the smallest workload so far (total bytes given to it), the one nearer the
// front of the list on a tie; when workers hold several tasks, to the least
// loaded of those with the fewest tasks in hand, so that the tasks queued
// spread evenly (a worker whose tasks are done waits for the next refill, at
// half the slots free). The control operations may be called from any
// thread (stop and start are serialised); no callback that runs under the pool
// lock may call pause or resume, and no callback may call start, stop or
// waitForComplete.
class ThreadPool : public TObject<IThreadPool> {
 public:
  enum State : uint32_t {
    Stopped = 1,
    Running = 2,
    Paused = 4,
  };

  struct Worker {
    // Bytes of every task given to this worker since it was made.
    uint64_t workload = 0;
    // Tasks given to it and not finished yet. Guarded by the pool lock.
    uint32_t inHand = 0;
    RefPtr<IProcessor> processor;
    // Named "<pool>_<index>"; ends after its queued jobs when stopped and is
    // started again by the next task given to it.
    std::unique_ptr<Thread> thread;
  };

  // The counts of one run. Jobs share it with the pool, so a job never
  // points at anything that ends before it does. Guarded by the pool lock.
  struct Run {
    uint32_t total = 0;
    // Tasks received from acquireTask.
    uint32_t given = 0;
    // Tasks finished (processed, or empty).
    uint32_t done = 0;
    // Set by stop: the dispatcher leaves without asking for another task.
    bool ending = false;
    // Set by the dispatcher just before onComplete.
    bool completed = false;
  };

  // One task on its way to a worker; the worker's thread frees it.
  struct Job {
    Worker* worker;
    IProcessor* processor;
    IStreamReader* task;  // one reference
    ThreadPool* pool;
    std::shared_ptr<Run> run;
    void* userData;
  };

  explicit ThreadPool(const std::string& name);
  ~ThreadPool() override;

  std::string getName() override;
  bool setProcessors(const std::vector<RefPtr<IProcessor>>& processors) override;
  bool start(const Options& options, void* userData) override;
  void pause() override;
  void resume() override;
  void stop() override;
  void waitForComplete() override;
  void setTasksPerWorker(uint32_t count) override;

 private:
  static void dispatchEntry(void* pool);
  static void runJob(void* job);

  void dispatch() EXCLUDES(mLock);
  // Returns, with mLock still held, once the run is finished or ending.
  void dispatchTasks(const std::shared_ptr<Run>& run) REQUIRES(mLock);
  void handOver(const std::shared_ptr<Run>& run, PassRefPtr<IStreamReader> task) REQUIRES(mLock);
  void finishTask(Run& run) REQUIRES(mLock);
  void finishJob(Run& run, Worker* worker) EXCLUDES(mLock);
  // The worker the next task goes to.
  Worker* chooseWorker() const REQUIRES(mLock);
  // Leaves the lock while waiting on the event.
  void waitUnlocked(SignalEvent& event, uint32_t milliseconds) REQUIRES(mLock);

  // Ends a started run and its threads; false when the pool was stopped
  // already.
  bool endRun(bool releaseWaiters) REQUIRES(mControl) EXCLUDES(mLock);
  // Requires also: no dispatcher handing out tasks.
  void stopWorkerThreads() REQUIRES(mControl);
  // Requires also: state Stopped.
  void clearWorkers() REQUIRES(mControl);

  const std::string mName;
  std::unique_ptr<Thread> mDispatcher GUARDED_BY(mControl);
  // Serialises start, stop, setProcessors and the end of waitForComplete, so
  // that two threads never end the same threads at once. Taken before mLock.
  ThreadLock mControl;
  // The pool lock: guards the state, the options, the idle count and the
  // run's counts, and is held while the serialised callbacks run.
  ThreadLock mLock;
  // Open while the pool is running.
  SignalEvent mRunGate{false, false};
  // Set once a run has completed and its onComplete is under way (it holds
  // mLock), or when the pool is stopped.
  SignalEvent mCompleted{true, false};
  // Set after every finished task, and by stop to wake the dispatcher.
  SignalEvent mWorkerFree{true, false};
  // Sorted by ascending workload, stable, after every hand-over; each record
  // keeps its creation index in its thread's name. Two locks share it, which
  // the annotations cannot say: workers are added and removed under mControl
  // while the pool is stopped (no dispatcher), and reordered by the
  // dispatcher under mLock.
  std::vector<std::unique_ptr<Worker>> mWorkers;
  // The same workers in the order setProcessors made them.
  std::vector<Worker*> mCreationOrder GUARDED_BY(mControl);
  // Task slots free, counted by the dispatcher: mTasksPerWorker per worker.
  uint32_t mIdleWorkers GUARDED_BY(mLock) = 0;
  uint32_t mTasksPerWorker GUARDED_BY(mLock) = 1;
  Options mOptions GUARDED_BY(mLock);
  void* mUserData GUARDED_BY(mLock) = nullptr;
  State mState GUARDED_BY(mLock) = Stopped;
  std::shared_ptr<Run> mRun GUARDED_BY(mLock);
};

}  // namespace ORNEL
