// The part shared by the console and view-based applications: name, started
// flag, delegate and quit event.
#pragma once

#include <cstdint>
#include <string>

#include "framework/application_interface.h"
#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "framework/signal_event.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// Implements IApplication for the interface I (IConsoleApplication or
// IViewbasedApplication); subclasses supply onRun and onQuit. run and the
// delegate's hooks belong to one thread; quit and waitForQuit may come from
// any thread. The delegate is reached only through delegate(), which hands
// out a reference of its own, so quit letting the delegate go never destroys
// it while one of its hooks runs.
template <class I>
class TApplication : public TObject<I> {
 public:
  // Takes a reference of its own to the delegate, which may be null.
  TApplication(const std::string& name, IAppDelegate* delegate)
      : mName(name), mDelegate(delegate) {}

  std::string getName() override { return mName; }
  // Nothing sets another exit code: a run that ends has succeeded.
  int32_t getExitCode() override { return 0; }

  bool run() override { return run(0, nullptr); }

  bool run(uint32_t argc, const char* const* argv) override {
    return start([&](IAppDelegate* appDelegate) { return appDelegate->onStart(this, argc, argv); });
  }

  bool run(const char* commandLine) override {
    const char* line = commandLine ? commandLine : "";
    return start([&](IAppDelegate* appDelegate) { return appDelegate->onStart(this, line); });
  }

  void quit() override {
    onQuit();
    RefPtr<IAppDelegate> released;  // let go outside the lock
    {
      ThreadLock::Guard guard(mLock);
      released = mDelegate;
      mDelegate = nullptr;
    }
    released = nullptr;
    mQuitEvent.set();
  }

  uint32_t waitForQuit() override { return mQuitEvent.wait(SignalEvent::kInfinite); }

 protected:
  // The application's main activity, on the thread that called run.
  virtual void onRun() {}
  // The first step of quit, on the thread that called it.
  virtual void onQuit() {}

  // The delegate with a reference for the caller to hold across a hook call;
  // null once the application has quit. Any thread.
  RefPtr<IAppDelegate> delegate() {
    ThreadLock::Guard guard(mLock);
    return mDelegate;
  }

 private:
  template <class AskDelegate>
  bool start(AskDelegate askDelegate) {
    if (mStarted) return true;
    if (RefPtr<IAppDelegate> held = delegate()) {
      if (!askDelegate(held.get())) return false;
    }
    mStarted = true;
    onRun();
    return true;
  }

  const std::string mName;
  // Touched only by run.
  bool mStarted = false;
  // Guards mDelegate; a leaf: no hook is called while it is held.
  ThreadLock mLock;
  RefPtr<IAppDelegate> mDelegate GUARDED_BY(mLock);
  // Manual reset, set by quit.
  SignalEvent mQuitEvent{false, false};
};

}  // namespace ORNEL
