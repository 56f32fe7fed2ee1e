#include <windows.h>

#include <atomic>

#include "framework/platform/lifecycle.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/windows/loader_lock_windows.h"

namespace ORNEL {
namespace Platform {

namespace {

// The system's id of the thread that runs the entry point's shut-down, or 0
// (no thread has that id). Not a thread_local: the library's first one sets
// up the runtime's per-thread storage, which an unload would leave behind.
std::atomic<DWORD> sLoaderLockThread{0};

}  // namespace

LoaderLockScope::LoaderLockScope() {
  sLoaderLockThread.store(GetCurrentThreadId());
}

LoaderLockScope::~LoaderLockScope() {
  sLoaderLockThread.store(0);
}

bool isUnderLoaderLock() {
  return sLoaderLockThread.load() == GetCurrentThreadId();
}

// The C runtime's locale is left as the host has it (see
// multibyte_text_windows.cpp).
void init(int, char**) {
  anyPlatform::init();
}

// Under the loader lock the HTTP request thread is told to end and is not
// waited for: it could not end before the entry point returns.
void finalize() {
  anyPlatform::finalize(!isUnderLoaderLock());
}

}  // namespace Platform
}  // namespace ORNEL
