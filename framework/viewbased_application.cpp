#include "framework/viewbased_application.h"

#include "framework/platform/system_info.h"

namespace ORNEL {

ViewbasedApplication::ViewbasedApplication(const std::string& name, void* instance,
                                           IAppDelegate* delegate)
    : TApplication(name, delegate), mView(Platform::createApplicationView(instance, mViewHost)) {}

ViewbasedApplication::~ViewbasedApplication() {
  // The view goes first: a window must not call back into a half-destroyed
  // application.
  mView.reset();
}

void* ViewbasedApplication::getWindow() {
  return mView->getWindow();
}

void* ViewbasedApplication::getInstance() {
  return mView->getInstance();
}

void ViewbasedApplication::show(bool visible) {
  mView->show(visible);
}

void ViewbasedApplication::resize(uint32_t width, uint32_t height) {
  mView->resize(width, height);
}

void ViewbasedApplication::setPos(uint32_t x, uint32_t y) {
  mView->setPos(x, y);
}

Point<unsigned int> ViewbasedApplication::getSize() {
  return mView->getSize();
}

void ViewbasedApplication::makeCenterOfScreen() {
  int32_t x = 0;
  int32_t y = 0;
  // Through the interface, like any other move of the window.
  if (mView->getCenterOfScreen(x, y)) setPos(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
}

void ViewbasedApplication::onRun() {
  mView->run(mViewHost);
}

void ViewbasedApplication::onQuit() {
  mQuitRequested.store(true);
  mView->quit();
}

bool ViewbasedApplication::ViewHost::isRunning() {
  return !mApplication.mQuitRequested.load();
}

void ViewbasedApplication::ViewHost::tick() {
  // A monotonic clock: a step of the wall clock never reaches the delegate.
  const uint32_t elapsed = mApplication.mClock.elapsed(Platform::getMonotonicTickCount());
  if (elapsed == 0) return;
  if (RefPtr<IAppDelegate> held = mApplication.delegate()) held->onUpdate(elapsed);
}

void ViewbasedApplication::ViewHost::resized(uint32_t width, uint32_t height) {
  if (RefPtr<IAppDelegate> held = mApplication.delegate()) held->onResize(width, height);
}

void ViewbasedApplication::ViewHost::closed() {
  mApplication.quit();
}

}  // namespace ORNEL
