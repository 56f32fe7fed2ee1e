// Whether the library's entry point is running the shut-down under the
// system's loader lock (the process detach of FreeLibrary). No thread can end
// while that lock is held, since ending a thread needs it: a shut-down there
// waits for no thread to end.
#pragma once

namespace ORNEL {
namespace Platform {

// Marks the calling thread's shut-down as running under the loader lock
// while it lives. Made by the entry dispatcher only.
class LoaderLockScope {
 public:
  LoaderLockScope();
  LoaderLockScope(const LoaderLockScope&) = delete;
  LoaderLockScope& operator=(const LoaderLockScope&) = delete;
  ~LoaderLockScope();
};

// True on a thread inside a LoaderLockScope.
bool isUnderLoaderLock();

}  // namespace Platform
}  // namespace ORNEL
