// Applications built on the framework, and the host's delegate that drives one.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object_interface.h"
#include "framework/point.h"

namespace ORNEL {

class IApplication : public IObject {
 public:
  virtual std::string getName() = 0;
  virtual int32_t getExitCode() = 0;
  // The same as run(0, nullptr).
  virtual bool run() = 0;
  // Asks the delegate to start, then runs the application on the calling
  // thread. False when the delegate refuses (a later run asks again); true at
  // once when the application has already started.
  virtual bool run(uint32_t argc, const char* const* argv) = 0;
  virtual bool run(const char* commandLine) = 0;
  // Ends the application: the loop of a running application stops at its
  // next pass, the delegate is let go and waitForQuit returns. Any thread.
  virtual void quit() = 0;
  // Blocks until quit has been called. Returns 0.
  virtual uint32_t waitForQuit() = 0;
};

// Runs only the delegate's start hook.
class IConsoleApplication : public IApplication {};

// Ticks the delegate about once a millisecond until it quits. The window
// operations act on the application's window where the system gives it one;
// on Linux there is none and they do nothing.
class IViewbasedApplication : public IApplication {
 public:
  // The platform window handle; null on Linux.
  virtual void* getWindow() = 0;
  // The module instance handle; null on Linux.
  virtual void* getInstance() = 0;
  virtual void show(bool visible) = 0;
  virtual void resize(uint32_t width, uint32_t height) = 0;
  virtual void setPos(uint32_t x, uint32_t y) = 0;
  // The window's client size; (0, 0) on Linux.
  virtual Point<unsigned int> getSize() = 0;
  virtual void makeCenterOfScreen() = 0;
};

// Supplied by the host; the framework never implements it. An application
// holds one reference to its delegate until it quits, and one more across
// each hook call, so a hook may call quit safely. Every hook runs on the
// thread that called run.
class IAppDelegate : public IObject {
 public:
  // False refuses the start. argv may be null when argc is 0.
  virtual bool onStart(IApplication* application, uint32_t argc, const char* const* argv) = 0;
  virtual bool onStart(IApplication* application, const char* commandLine) = 0;
  // The milliseconds since the previous tick, never 0.
  virtual void onUpdate(uint32_t elapsedMs) = 0;
  // The window's new client size; only where there is a window.
  virtual void onResize(uint32_t width, uint32_t height) = 0;
};

}  // namespace ORNEL
