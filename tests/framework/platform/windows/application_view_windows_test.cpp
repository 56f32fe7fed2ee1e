// The window of a view-based application on Windows. Needs a display: the
// test runs under xvfb-run (tests/windows_tests.cmake). Every application here
// is made and run on the test's own thread, which owns its window.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/application_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/object_template.h"
#include "framework/ref_ptr.h"
#include "support/objects.h"

namespace ORNEL {
namespace {

using Size = std::pair<uint32_t, uint32_t>;

// Records what the window hands it and runs the test's step at each update.
// Ends the loop itself when the step has not done so within ten seconds, so
// that a window that never closes fails the test instead of hanging it.
class WindowDelegate : public TObject<IAppDelegate> {
 public:
  bool onStart(IApplication* application, uint32_t, const char* const*) override {
    return started(application);
  }
  bool onStart(IApplication* application, const char*) override { return started(application); }

  void onUpdate(uint32_t elapsedMs) override {
    ++updates;
    if (elapsedMs == 0) ++zeroUpdates;
    if (std::chrono::steady_clock::now() > mDeadline) {
      timedOut = true;
      mApplication->quit();
      return;
    }
    if (step) step(updates);
  }

  void onResize(uint32_t width, uint32_t height) override { sizes.emplace_back(width, height); }

  std::function<void(int)> step;
  int updates = 0;
  int zeroUpdates = 0;
  bool timedOut = false;
  std::vector<Size> sizes;

 private:
  bool started(IApplication* application) {
    mApplication = application;
    mDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return true;
  }

  IApplication* mApplication = nullptr;
  std::chrono::steady_clock::time_point mDeadline;
};

RECT windowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

Size clientSize(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return {static_cast<uint32_t>(rect.right - rect.left),
          static_cast<uint32_t>(rect.bottom - rect.top)};
}

std::string classNameOf(HWND window) {
  char name[256] = {};
  const int length = GetClassNameA(window, name, sizeof(name));
  return std::string(name, length > 0 ? length : 0);
}

bool quitIsQueued() {
  MSG message;
  return PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

class ApplicationViewTest : public testing::Test {
 protected:
  RefPtr<WindowDelegate> mDelegate = corekit_test::adopt(new WindowDelegate);

  RefPtr<IViewbasedApplication> view() {
    return getFactory()->createViewbasedApplication("view", nullptr, mDelegate.get());
  }
};

TEST_F(ApplicationViewTest, NewWindowIsHiddenAtTheOriginWithoutTitle) {
  RefPtr<IViewbasedApplication> application = view();
  auto* window = static_cast<HWND>(application->getWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(application->getInstance(), GetModuleHandleA(nullptr));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_EQ(GetWindowTextLengthA(window), 0);
  const LONG style = GetWindowLongA(window, GWL_STYLE);
  EXPECT_EQ(style & (WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
  EXPECT_EQ(GetClassLongA(window, GCL_STYLE),
            static_cast<DWORD>(CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC));

  // Asked for at 1 x 1; the system raises a captioned window to its smallest
  // tracking size.
  const RECT rect = windowRect(window);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_LE(rect.right - rect.left, std::max(1, GetSystemMetrics(SM_CXMINTRACK)));
  EXPECT_LE(rect.bottom - rect.top, std::max(1, GetSystemMetrics(SM_CYMINTRACK)));

  // The class is named by a version-4 UUID with dashes.
  const std::string name = classNameOf(window);
  ASSERT_EQ(name.size(), 36u) << name;
  EXPECT_EQ(name[8], '-');
  EXPECT_EQ(name[13], '-');
  EXPECT_EQ(name[14], '4');
  EXPECT_EQ(name[18], '-');
  EXPECT_EQ(name[23], '-');

  // The size is the client area of the last WM_SIZE, which the delegate
  // heard too; {0, 0} before the first (creation need not send one).
  const Size size{application->getSize().x, application->getSize().y};
  if (mDelegate->sizes.empty()) {
    EXPECT_EQ(size, Size(0, 0));
  } else {
    EXPECT_EQ(size, mDelegate->sizes.back());
    EXPECT_EQ(size, clientSize(window));
  }
}

TEST_F(ApplicationViewTest, ResizedCentredAndClosedEndsTheRun) {
  RefPtr<IViewbasedApplication> application = view();
  auto* window = static_cast<HWND>(application->getWindow());
  ASSERT_NE(window, nullptr);

  application->resize(400, 300);
  RECT rect = windowRect(window);
  EXPECT_EQ(rect.right - rect.left, 400);
  EXPECT_EQ(rect.bottom - rect.top, 300);
  const Size client = clientSize(window);
  EXPECT_LT(client.first, 400u);  // less the frame and the caption
  EXPECT_EQ(Size(application->getSize().x, application->getSize().y), client);
  ASSERT_FALSE(mDelegate->sizes.empty());
  EXPECT_EQ(mDelegate->sizes.back(), client);

  // On the 1920 x 1080 screen the test runs with: (760, 390).
  application->makeCenterOfScreen();
  rect = windowRect(window);
  EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - 400) / 2);
  EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - 300) / 2);
  if (GetSystemMetrics(SM_CXSCREEN) == 1920 && GetSystemMetrics(SM_CYSCREEN) == 1080) {
    EXPECT_EQ(rect.left, 760);
    EXPECT_EQ(rect.top, 390);
  }

  application->show(true);
  EXPECT_TRUE(IsWindowVisible(window));

  bool waited = false;
  std::thread waiter([&] { waited = application->waitForQuit() == 0; });
  // Closing the window is the user's way to end the application.
  mDelegate->step = [&](int update) {
    if (update == 3) PostMessageA(window, WM_CLOSE, 0, 0);
  };
  EXPECT_TRUE(application->run());
  waiter.join();
  EXPECT_FALSE(mDelegate->timedOut);
  EXPECT_TRUE(waited);
  EXPECT_EQ(mDelegate->zeroUpdates, 0);

  // The window is gone, and so is its handle; no quit is left behind for the
  // next message loop of this thread.
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(application->getWindow(), nullptr);
  EXPECT_FALSE(quitIsQueued());
  // What is left of the view does nothing.
  application->resize(10, 10);
  application->makeCenterOfScreen();
  application->show(true);
}

TEST_F(ApplicationViewTest, QuitFromAnotherThreadIsPostedToTheLoopsThread) {
  RefPtr<IViewbasedApplication> application = view();
  ASSERT_NE(application->getWindow(), nullptr);
  bool otherThreadGotAQuit = true;
  bool loopThreadGotTheQuit = false;
  mDelegate->step = [&](int update) {
    if (update != 2) return;
    std::thread other([&] {
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);  // gives the thread a queue
      application->quit();
      otherThreadGotAQuit = quitIsQueued();
    });
    other.join();
    loopThreadGotTheQuit = quitIsQueued();
  };
  EXPECT_TRUE(application->run());
  EXPECT_FALSE(mDelegate->timedOut);
  EXPECT_FALSE(otherThreadGotAQuit);
  EXPECT_TRUE(loopThreadGotTheQuit);
  EXPECT_FALSE(quitIsQueued());
  // Quitting once more, with no loop running, posts nothing.
  application->quit();
  EXPECT_FALSE(quitIsQueued());
}

TEST_F(ApplicationViewTest, EachApplicationHasItsOwnClassAndLetsItGo) {
  RefPtr<IViewbasedApplication> first = view();
  RefPtr<IViewbasedApplication> second = view();
  auto* firstWindow = static_cast<HWND>(first->getWindow());
  auto* secondWindow = static_cast<HWND>(second->getWindow());
  ASSERT_NE(firstWindow, nullptr);
  ASSERT_NE(secondWindow, nullptr);
  const std::string firstClass = classNameOf(firstWindow);
  const std::string secondClass = classNameOf(secondWindow);
  EXPECT_NE(firstClass, secondClass);

  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA found{};
  found.cbSize = sizeof(found);
  ASSERT_TRUE(GetClassInfoExA(instance, firstClass.c_str(), &found));
  first = nullptr;
  EXPECT_FALSE(IsWindow(firstWindow));
  EXPECT_FALSE(GetClassInfoExA(instance, firstClass.c_str(), &found));
  // The other one is untouched and still answers.
  EXPECT_TRUE(IsWindow(secondWindow));
  second->resize(320, 240);
  EXPECT_EQ(windowRect(secondWindow).right - windowRect(secondWindow).left, 320);
}

}  // namespace
}  // namespace ORNEL
