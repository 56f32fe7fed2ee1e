// An application delegate for tests: it counts its hook calls, can refuse the
// start and can quit from inside a hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/application_interface.h"
#include "framework/object_template.h"

namespace corekit_test {

// What a delegate reports about itself where it can still be read after the
// delegate is gone.
struct DelegateTrace {
  std::atomic<int> destroyed{0};
  // The delegate's count just after it called quit from inside a hook.
  std::atomic<uint32_t> refCountAfterQuit{0};
};

// Counters are atomic: tests read them while the application's loop runs on
// another thread. The rest is written by the hooks and read once run is over.
class CountingDelegate : public ORNEL::TObject<ORNEL::IAppDelegate> {
 public:
  explicit CountingDelegate(DelegateTrace* trace = nullptr);
  ~CountingDelegate() override;

  bool onStart(ORNEL::IApplication* application, uint32_t argc, const char* const* argv) override;
  bool onStart(ORNEL::IApplication* application, const char* commandLine) override;
  void onUpdate(uint32_t elapsedMs) override;
  void onResize(uint32_t width, uint32_t height) override;

  uint32_t refCountAfterQuit() const { return mTrace->refCountAfterQuit; }
  // The application that last asked this delegate to start, or null.
  ORNEL::IApplication* application() const { return mApplication; }

  // What the next onStart answers.
  std::atomic<bool> accept{true};
  // Calls quit from inside onStart.
  bool quitInStart = false;
  // Calls quit from inside this update (counted from 1); 0: never.
  int quitAtUpdate = 0;
  // Runs inside onStart, before it answers.
  std::function<void()> whileStarting;

  std::atomic<int> listStarts{0};
  std::atomic<int> lineStarts{0};
  std::atomic<int> updates{0};
  std::atomic<int> resizes{0};
  uint32_t lastArgc = 0xFFFFFFFF;
  const char* const* lastArgv = nullptr;
  std::vector<std::string> lastArgs;  // copies of the list's texts
  std::string lastLine;
  std::vector<uint32_t> deltas;

 private:
  bool started(ORNEL::IApplication* application);
  void quitFromHook();

  DelegateTrace mOwnTrace;
  DelegateTrace* mTrace;
  std::atomic<ORNEL::IApplication*> mApplication{nullptr};
};

}  // namespace corekit_test
