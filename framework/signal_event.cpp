/*
 * Each SignalEvent operation forwards to the platform's signal-event calls on the one handle made
 * at construction and deleted at destruction.
 */
#include "framework/signal_event.h"

#include "framework/platform/threads.h"

namespace ORNEL {

SignalEvent::SignalEvent() : SignalEvent(true, false) {}

SignalEvent::SignalEvent(bool autoReset, bool initialState)
    : mEvent(Platform::createSignalEvent(autoReset, initialState)) {}

SignalEvent::~SignalEvent() {
  Platform::deleteSignalEvent(mEvent);
}

// The milliseconds, kInfinite included, pass unchanged to the platform wait, whose result is
// returned as it is.
uint32_t SignalEvent::wait(uint32_t milliseconds) {
  return Platform::waitForSignalEvent(mEvent, milliseconds);
}

void SignalEvent::set() {
  Platform::setSignalEvent(mEvent);
}

void SignalEvent::reset() {
  Platform::resetSignalEvent(mEvent);
}

bool SignalEvent::isSignaled() {
  return Platform::isSignalEventSet(mEvent);
}

}  // namespace ORNEL
