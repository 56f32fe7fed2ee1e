// The entry dispatcher's process detach at FreeLibrary runs under the
// system's loader lock, which every thread needs in order to end: the
// shut-down must not wait for the HTTP request thread there. A test of its
// own: the detach empties the process-wide slots and stops the request
// manager for good.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>

#include "archives/http_downloader_interface.h"
#include "framework/entry_points.h"
#include "framework/factory_interface.h"
#include "framework/platform/windows/dll_main_dispatch_windows.h"
#include "support/objects.h"
#include "support/stalled_download.h"
#include "support/watchdog.h"

namespace ORNEL {
namespace {

using corekit_test::adopt;
using corekit_test::RecordingNotifier;

// A wait that never ends fails the program in seconds.
[[maybe_unused]] const bool kWatched = corekit_test::watchEveryTest(std::chrono::seconds(30));

// Holds the process's loader lock, as the system does around DllMain.
class LoaderLock {
 public:
  LoaderLock() {
    using Lock = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    auto lock = reinterpret_cast<Lock>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrLockLoaderLock")));
    mHeld = lock && lock(0, nullptr, &mCookie) == 0;
  }
  LoaderLock(const LoaderLock&) = delete;
  LoaderLock& operator=(const LoaderLock&) = delete;
  ~LoaderLock() {
    using Unlock = LONG(NTAPI*)(ULONG, ULONG_PTR);
    auto unlock = reinterpret_cast<Unlock>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrUnlockLoaderLock")));
    if (mHeld && unlock) unlock(0, mCookie);
  }
  bool held() const { return mHeld; }

 private:
  ULONG_PTR mCookie = 0;
  bool mHeld = false;
};

TEST(DllMainLoaderLockTest, DetachUnderTheLoaderLockWaitsForNoThread) {
  corekit_test::StalledDownload stalled;
  ASSERT_TRUE(stalled.started());
  auto& downloader = stalled.downloader;
  auto& notifier = stalled.notifier;
  const uint32_t id = stalled.id;

  {
    LoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.held());
    const auto start = std::chrono::steady_clock::now();
    // What DllMain does at FreeLibrary. Joining the request thread here would
    // never return: the thread cannot end before the lock is let go.
    EXPECT_TRUE(dllMainDispatch("packer", nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }

  // Told to stop, the thread cancelled the stalled transfer and ended it.
  ASSERT_TRUE(notifier->waitForCompletions(1));
  const auto events = notifier->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].kind, RecordingNotifier::Error);
  EXPECT_NE(events[1].text.find("cancelled"), std::string::npos) << events[1].text;
  EXPECT_EQ(events[2].kind, RecordingNotifier::Complete);
  EXPECT_EQ(events[2].thread, "anyHttpRequest");
  downloader->waitForComplete(id);

  // The manager stays stopped: no request starts after the library's detach.
  RefPtr<RecordingNotifier> later = adopt(new RecordingNotifier);
  EXPECT_EQ(downloader->loadResource(stalled.server.url("/files/small.txt"), later.get(), nullptr),
            0u);
}

}  // namespace
}  // namespace ORNEL
