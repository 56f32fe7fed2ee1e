// The Windows view of a view-based application: a hidden top-level window of
// a window class of its own, and a loop that pumps the thread's window
// messages between ticks of the application. Closing the window quits the
// application; a new client size goes to it as a resize.
#include <windows.h>

#include <mutex>
#include <string>

#include "framework/math.h"
#include "framework/platform/application_view.h"
#include "framework/platform/system_info.h"

namespace ORNEL {
namespace Platform {
namespace {

constexpr UINT kClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_OWNDC;
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// The origin on one axis that centres a window spanning [low, high] on a
// screen of screenSize, as signed 32-bit numbers (a window larger than the
// screen gets a negative origin).
int32_t centredOrigin(int32_t screenSize, int32_t low, int32_t high) {
  return (screenSize + low - high) / 2;
}

// Owned by its application. The window, its class and everything but quit
// belong to the thread that made the view, which must also run its loop and
// destroy it: only there can the window be destroyed and its class let go.
class WindowsApplicationView : public ApplicationView {
 public:
  WindowsApplicationView(void* instance, ApplicationViewHost& host);
  WindowsApplicationView(const WindowsApplicationView&) = delete;
  WindowsApplicationView& operator=(const WindowsApplicationView&) = delete;
  ~WindowsApplicationView() override;

  void* getWindow() override { return mWindow; }
  void* getInstance() override { return mInstance; }
  void show(bool visible) override;
  void resize(uint32_t width, uint32_t height) override;
  void setPos(uint32_t x, uint32_t y) override;
  Point<unsigned int> getSize() override { return mSize; }
  bool getCenterOfScreen(int32_t& x, int32_t& y) override;

  void run(ApplicationViewHost& host) override;
  void quit() override;

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  ApplicationViewHost& mHost;
  const HINSTANCE mInstance;
  // A class of its own per view, so that two applications never share one.
  const std::string mClassName;
  bool mClassRegistered = false;
  // Null when creation failed and from the window's last message on: a
  // destroyed window's handle may name another window later.
  HWND mWindow = nullptr;
  // The client size of the last WM_SIZE.
  Point<unsigned int> mSize{0, 0};

  // Guards mLoopThread, which quit reads from any thread.
  std::mutex mLoopLock;
  // The thread whose loop runs, 0 when none does.
  DWORD mLoopThread = 0;
};

WindowsApplicationView::WindowsApplicationView(void* instance, ApplicationViewHost& host)
    : mHost(host),
      mInstance(instance ? static_cast<HINSTANCE>(instance) : GetModuleHandleA(nullptr)),
      mClassName(Math::generateUUID(false)) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = kClassStyle;
  windowClass.lpfnWndProc = &WindowsApplicationView::windowProcedure;
  windowClass.hInstance = mInstance;
  windowClass.hIcon = LoadIconA(nullptr, IDI_WINLOGO);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.lpszClassName = mClassName.c_str();
  mClassRegistered = RegisterClassExA(&windowClass) != 0;
  // Made with the instance the class is registered under, which is how the
  // system finds a class that is not global.
  const HWND window = CreateWindowExA(0, mClassName.c_str(), "", kWindowStyle, 0, 0, 1, 1, nullptr,
                                      nullptr, mInstance, this);
  mWindow = window;
}

WindowsApplicationView::~WindowsApplicationView() {
  if (mWindow) {
    // No message of the window may reach this object from now on, even if
    // the window outlives it (destroyed on a thread that does not own it).
    SetWindowLongPtrA(mWindow, GWLP_USERDATA, 0);
    DestroyWindow(mWindow);
    mWindow = nullptr;
  }
  if (mClassRegistered) UnregisterClassA(mClassName.c_str(), mInstance);
}

void WindowsApplicationView::show(bool visible) {
  if (mWindow) ShowWindow(mWindow, visible ? SW_SHOW : SW_HIDE);
}

void WindowsApplicationView::resize(uint32_t width, uint32_t height) {
  if (mWindow) {
    SetWindowPos(mWindow, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
                 SWP_NOMOVE);
  }
}

void WindowsApplicationView::setPos(uint32_t x, uint32_t y) {
  // A negative origin arrives as its two's complement and leaves as it was.
  if (mWindow) {
    SetWindowPos(mWindow, nullptr, static_cast<int>(x), static_cast<int>(y), 0, 0, SWP_NOSIZE);
  }
}

bool WindowsApplicationView::getCenterOfScreen(int32_t& x, int32_t& y) {
  RECT frame;
  if (!mWindow || !GetWindowRect(mWindow, &frame)) return false;
  x = centredOrigin(GetSystemMetrics(SM_CXSCREEN), frame.left, frame.right);
  y = centredOrigin(GetSystemMetrics(SM_CYSCREEN), frame.top, frame.bottom);
  return true;
}

void WindowsApplicationView::run(ApplicationViewHost& host) {
  {
    std::lock_guard<std::mutex> lock(mLoopLock);
    mLoopThread = GetCurrentThreadId();
  }
  MSG message;
  while (host.isRunning()) {
    // Every message of the thread, for any of its windows; a WM_QUIT too,
    // which only ends loops nested inside a hook (a modal dialog's).
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
      continue;
    }
    host.tick();
    sleep(1);
  }
  {
    std::lock_guard<std::mutex> lock(mLoopLock);
    mLoopThread = 0;
  }
  // The quit that ended the loop, still queued, would end the host's next
  // message loop on this thread at once. Taken without the lock: peeking
  // delivers messages sent from other threads, whose handling may quit.
  while (PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

void WindowsApplicationView::quit() {
  // To the loop's thread, whichever thread quits: a quit posted to the
  // calling thread would end some other loop of the host's.
  std::lock_guard<std::mutex> lock(mLoopLock);
  if (mLoopThread != 0) PostThreadMessageA(mLoopThread, WM_QUIT, 0, 0);
}

LRESULT CALLBACK WindowsApplicationView::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                                         LPARAM lParam) {
  // Attached from the window's first message that carries it, so that its
  // last one, WM_NCDESTROY, can let it go again; until then messages only
  // get default processing.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* view = reinterpret_cast<WindowsApplicationView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!view) return DefWindowProcA(window, message, wParam, lParam);
  return view->handle(window, message, wParam, lParam);
}

LRESULT WindowsApplicationView::handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      mSize = Point<unsigned int>{LOWORD(lParam), HIWORD(lParam)};
      mHost.resized(mSize.x, mSize.y);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_CLOSE:
      // Then default processing destroys the window.
      mHost.closed();
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      SetCapture(window);
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      ReleaseCapture();
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      mWindow = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<ApplicationView> createApplicationView(void* instance, ApplicationViewHost& host) {
  return std::make_unique<WindowsApplicationView>(instance, host);
}

}  // namespace Platform
}  // namespace ORNEL
