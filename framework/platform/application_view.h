// The per-system half of a view-based application: its window (none on
// Linux) and the loop that runs it. The view-based application owns one view
// and reaches the system only through it; a system with a window supplies its
// own body of these operations beside the POSIX one.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/point.h"

namespace ORNEL {
namespace Platform {

// What a view calls back into: the application that owns it. Every call
// comes on the thread that runs the loop.
class ApplicationViewHost {
 public:
  // False once the application has been told to quit; the loop ends when it
  // next asks.
  virtual bool isRunning() = 0;
  // One pass of updates: ticks the delegate with the milliseconds since the
  // previous pass.
  virtual void tick() = 0;
  // The window's client area has a new size.
  virtual void resized(uint32_t width, uint32_t height) = 0;
  // The user closed the window: the application quits.
  virtual void closed() = 0;

 protected:
  ~ApplicationViewHost() = default;
};

// Owned by its application, which it must not outlive; it holds no reference
// to it. Made and run on one thread; quit may come from any thread.
class ApplicationView {
 public:
  virtual ~ApplicationView() = default;

  virtual void* getWindow() = 0;
  virtual void* getInstance() = 0;
  virtual void show(bool visible) = 0;
  virtual void resize(uint32_t width, uint32_t height) = 0;
  virtual void setPos(uint32_t x, uint32_t y) = 0;
  virtual Point<unsigned int> getSize() = 0;
  // The position that centres the window on the screen; false without one.
  virtual bool getCenterOfScreen(int32_t& x, int32_t& y) = 0;

  // The loop, on the calling thread: while host.isRunning(), handle what the
  // system has for the window, or else call host.tick() and sleep about one
  // millisecond.
  virtual void run(ApplicationViewHost& host) = 0;
  // Called by the application's quit, after isRunning has turned false, on
  // the thread that called quit.
  virtual void quit() = 0;
};

// The view of one application; instance is the host's module instance handle,
// or null.
std::unique_ptr<ApplicationView> createApplicationView(void* instance, ApplicationViewHost& host);

}  // namespace Platform
}  // namespace ORNEL
