// A pool that runs a run of tasks on one worker thread per processor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/object_interface.h"
#include "framework/processor_interface.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// Tasks are byte streams; a task's size is its weight when the pool picks a
// worker for it. The control operations (setProcessors, start, pause, resume,
// stop, waitForComplete) are meant for one controlling thread; no callback may
// call start, stop or waitForComplete of its own pool.
class IThreadPool : public IObject {
 public:
  // The callbacks of one run; only acquireTask is required. getTasksNumber,
  // acquireTask, onStart, onProgress and onComplete run with the pool's lock
  // held, so they are serialised with one another and a lock of the user's
  // taken inside them nests inside the pool's. onStop, onPause and onResume
  // run without it.
  struct Options {
    // The next task with one reference for the pool, or null when none is
    // ready yet (the pool asks again later). Called on the dispatcher thread.
    PassRefPtr<IStreamReader> (*acquireTask)(void* userData) = nullptr;
    // The number of tasks of the run, asked once as the run begins.
    uint32_t (*getTasksNumber)(void* userData) = nullptr;
    // After each finished task: finished / total, 1.0 for the last.
    void (*onProgress)(float progress, void* userData) = nullptr;
    // On the dispatcher thread, as the run begins.
    void (*onStart)(void* userData) = nullptr;
    // At the end of stop.
    void (*onStop)(void* userData) = nullptr;
    // At the end of pause.
    void (*onPause)(void* userData) = nullptr;
    // At the end of resume.
    void (*onResume)(void* userData) = nullptr;
    // On the dispatcher thread, once every task of the run has finished.
    void (*onComplete)(void* userData) = nullptr;
  };

  virtual std::string getName() = 0;
  // Replaces the workers, one per processor, in list order. False while a run
  // is started (running or paused) or when an entry is null.
  virtual bool setProcessors(const std::vector<RefPtr<IProcessor>>& processors) = 0;
  // Stops what runs, then begins a run on the dispatcher thread. False, with
  // nothing changed, when options.acquireTask is null or there are no workers.
  virtual bool start(const Options& options, void* userData) = 0;
  // Tasks already given to workers go on; no new task is asked for.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Ends the run: no new task is asked for, the tasks already given to
  // workers finish, and onComplete is not called for it.
  virtual void stop() = 0;
  // Returns once the run has completed and its onComplete has returned, or at
  // once when the pool is stopped; then ends the worker threads. One call
  // returns per completed run.
  virtual void waitForComplete() = 0;
  // Added after the operations above, so that their order stays as it was:
  // how many tasks one worker may hold at once, the one it runs and those
  // queued on its thread behind it; the pool gives out at most that many
  // tasks per worker before one finishes. 1 (the default) makes a worker
  // wait for the dispatcher between two tasks; more keeps it busy while the
  // dispatcher hands out the next. 0 counts as 1, and more than 256 as 256.
  // Takes effect at the next start.
  virtual void setTasksPerWorker(uint32_t count) = 0;
};

}  // namespace ORNEL
