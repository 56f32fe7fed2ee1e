// The library's process-wide objects (the slots of the factory and the
// logger, the registries, the random generator, ...). Each is made on first
// use, since the library's load hook may reach it before static objects are
// built, and none is destroyed while the library is loaded, since static
// destructors and other threads may still use it. A Windows DLL that
// FreeLibrary unloads frees them at its very end, after its static
// destructors; elsewhere they live until the process ends.
//
// They are made without the C++ runtime's guard of local statics: on Windows
// the guard makes winpthreads keep a record of the calling thread, which
// nothing frees when the DLL goes, so every load and unload would leave one
// behind.
#pragma once

#include <atomic>

namespace ORNEL {

// Records object for freeProcessObjects. Lock-free, so it may run before
// static objects exist. Past a fixed number of objects the rest are kept.
void keepUntilUnload(void* object, void (*destroy)(void* object));

// The object in slot, made with new T by the first call. Threads that race
// to the first call may each make one; the first stored wins and the others
// are deleted again, so T's constructor must have no lasting effect beyond
// the object. slot must be constant-initialised (a static std::atomic<T*>
// holding null), so that it needs no guard either.
template <class T>
T& madeOnFirstUse(std::atomic<T*>& slot) {
  T* object = slot.load(std::memory_order_acquire);
  if (object != nullptr) return *object;
  T* made = new T;
  if (slot.compare_exchange_strong(object, made, std::memory_order_acq_rel)) {
    keepUntilUnload(made, [](void* kept) { delete static_cast<T*>(kept); });
    return *made;
  }
  delete made;
  return *object;
}

// Deletes the recorded objects, the last one recorded first. Requires: no
// code of the library runs any more, now or later (the end of a DLL's
// unload).
void freeProcessObjects();

}  // namespace ORNEL
