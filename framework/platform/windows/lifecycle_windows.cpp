#include "framework/platform/lifecycle.h"
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/windows/loader_lock_windows.h"

namespace ORNEL {
namespace Platform {

namespace {

// Per thread: only the thread that runs the entry point holds the lock.
thread_local bool tUnderLoaderLock = false;

}  // namespace

LoaderLockScope::LoaderLockScope() {
  tUnderLoaderLock = true;
}

LoaderLockScope::~LoaderLockScope() {
  tUnderLoaderLock = false;
}

bool isUnderLoaderLock() {
  return tUnderLoaderLock;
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
