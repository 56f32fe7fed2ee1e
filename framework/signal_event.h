// An auto- or manual-reset event over a platform signal event.
#pragma once

#include <cstdint>

namespace ORNEL {

// Held by value or by pointer inside its owner. Safe to wait on and set from
// different threads. Not copyable: it owns the platform event.
class SignalEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  // Auto-reset, unsignalled.
  SignalEvent();
  SignalEvent(bool autoReset, bool initialState);
  SignalEvent(const SignalEvent&) = delete;
  SignalEvent& operator=(const SignalEvent&) = delete;
  ~SignalEvent();

  // Blocks until the event is signalled or the milliseconds are up (kInfinite
  // waits without limit). Returns 0 in every case.
  uint32_t wait(uint32_t milliseconds);
  void set();
  void reset();
  // The state, without waiting: an auto-reset event is not cleared by asking.
  bool isSignaled();

 private:
  void* mEvent;
};

}  // namespace ORNEL
