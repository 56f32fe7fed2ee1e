// The per-thread worker that a thread pool drives.
#pragma once

#include "framework/object_interface.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// One processor belongs to one worker of a pool, so its operations are called
// from one thread at a time: onStart and onStop from the pool's controlling
// thread while no task runs, onProcess from the worker's own thread.
class IProcessor : public IObject {
 public:
  // A run is about to begin.
  virtual void onStart() = 0;
  // The pool was stopped; no task of this processor is running any more.
  virtual void onStop() = 0;
  // Handles one task. The pool holds a reference to the task for the call;
  // userData is the one given to IThreadPool::start.
  virtual void onProcess(IStreamReader* task, void* userData) = 0;
};

}  // namespace ORNEL
