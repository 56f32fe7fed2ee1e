// The view-based application: after the delegate's start hook it ticks the
// delegate with the elapsed milliseconds about once a millisecond until it is
// told to quit.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "framework/application_template.h"
#include "framework/platform/application_view.h"
#include "framework/update_clock.h"

namespace ORNEL {

// Made by the factory with one reference. The window and the loop belong to
// the platform's view (on Linux: no window, a loop that only ticks); this
// class keeps what every system shares. run blocks its thread until quit;
// quit may come from any thread, also before run or from inside a hook, and
// the loop then ends at its next pass (or does not start).
class ViewbasedApplication : public TApplication<IViewbasedApplication> {
 public:
  // instance: the host's module instance handle, or null; the Linux view
  // ignores it.
  ViewbasedApplication(const std::string& name, void* instance, IAppDelegate* delegate);
  ~ViewbasedApplication() override;

  void* getWindow() override;
  void* getInstance() override;
  void show(bool visible) override;
  void resize(uint32_t width, uint32_t height) override;
  void setPos(uint32_t x, uint32_t y) override;
  Point<unsigned int> getSize() override;
  void makeCenterOfScreen() override;

 protected:
  void onRun() override;
  void onQuit() override;

 private:
  // What the view calls back into.
  class ViewHost : public Platform::ApplicationViewHost {
   public:
    explicit ViewHost(ViewbasedApplication& application) : mApplication(application) {}
    bool isRunning() override;
    void tick() override;
    void resized(uint32_t width, uint32_t height) override;
    void closed() override;

   private:
    ViewbasedApplication& mApplication;
  };

  // Set by onQuit and never cleared, so a quit that comes before the loop
  // starts still ends it.
  std::atomic<bool> mQuitRequested{false};
  // Touched only by the loop's thread.
  UpdateClock mClock;
  ViewHost mViewHost{*this};
  std::unique_ptr<Platform::ApplicationView> mView;
};

}  // namespace ORNEL
