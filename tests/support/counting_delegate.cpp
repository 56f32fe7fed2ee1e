/*
 * Records each application hook call in counters and last-seen arguments. Both onStart forms end
 * in started, which stores the application, runs whileStarting, may quit and then answers accept.
 */
#include "support/counting_delegate.h"

namespace corekit_test {

// Without a caller's trace the delegate uses its own, which is destroyed with it.
CountingDelegate::CountingDelegate(DelegateTrace* trace) : mTrace(trace ? trace : &mOwnTrace) {}

CountingDelegate::~CountingDelegate() {
  ++mTrace->destroyed;
}

bool CountingDelegate::onStart(ORNEL::IApplication* application, uint32_t argc,
                               const char* const* argv) {
  ++listStarts;
  lastArgc = argc;
  lastArgv = argv;
  lastArgs.clear();
  // A null argv stops the copy, and a null entry is copied as an empty string.
  for (uint32_t i = 0; argv && i < argc; ++i) lastArgs.emplace_back(argv[i] ? argv[i] : "");
  return started(application);
}

bool CountingDelegate::onStart(ORNEL::IApplication* application, const char* commandLine) {
  ++lineStarts;
  lastLine = commandLine;
  return started(application);
}

void CountingDelegate::onUpdate(uint32_t elapsedMs) {
  deltas.push_back(elapsedMs);
  // With quitAtUpdate 3, quit runs during the third update; 0 never matches, since the incremented
  // count is at least 1.
  if (++updates == quitAtUpdate) quitFromHook();
}

void CountingDelegate::onResize(uint32_t, uint32_t) {
  ++resizes;
}

bool CountingDelegate::started(ORNEL::IApplication* application) {
  mApplication = application;
  if (whileStarting) whileStarting();
  if (quitInStart) quitFromHook();
  return accept;
}

void CountingDelegate::quitFromHook() {
  mApplication.load()->quit();
  // Reading the count now would touch freed memory if quit had just
  // destroyed the delegate.
  mTrace->refCountAfterQuit = getRefCount();
}

}  // namespace corekit_test
