// The condition-variable event behind the platform's signal-event handles.
#pragma once

#include <cstdint>

namespace ORNEL {

// An auto- or manual-reset event. Owned by whoever made it (the platform's
// event operations own the ones behind their handles). Safe to wait on, set
// and reset from several threads at once; all state sits under the record's
// mutex. Not copyable: it owns that record.
class SignalObject {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  SignalObject(bool autoReset, bool initialState);
  SignalObject(const SignalObject&) = delete;
  SignalObject& operator=(const SignalObject&) = delete;
  ~SignalObject();

  void lock();
  void unlock();
  // Blocks until the event is signalled or the milliseconds are up (kInfinite
  // waits without limit). True when the wait was satisfied; a satisfied wait
  // on an auto-reset event clears the state again. A time-out leaves the
  // state as it was.
  bool wait(uint32_t milliseconds);
  // Wakes one waiter of an auto-reset event, every waiter of a manual-reset one.
  void set();
  void reset();
  // The state, read without waiting and without consuming it.
  bool isSignaled();

 private:
  struct Record;
  Record* mRecord;
};

}  // namespace ORNEL
