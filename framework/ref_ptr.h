// Holders of one reference to a framework object.
#pragma once

#include <utility>

namespace ORNEL {

template <class T>
class RefPtr;

// Carries one existing reference: built from a pointer it adopts the creation
// reference without adding one, and releases it when destroyed. It is the
// result type of every factory creation and of every operation that hands out
// an object. It moves but never copies, so a reference is never released twice.
template <class T>
class PassRefPtr {
 public:
  PassRefPtr() = default;
  PassRefPtr(std::nullptr_t) {}
  explicit PassRefPtr(T* adopted) : mPtr(adopted) {}
  // Hands out one more reference to what the holder holds.
  template <class U>
  PassRefPtr(const RefPtr<U>& held) : mPtr(held.get()) {
    if (mPtr) mPtr->addRef();
  }
  PassRefPtr(PassRefPtr&& other) noexcept : mPtr(other.leakRef()) {}
  template <class U>
  PassRefPtr(PassRefPtr<U>&& other) noexcept : mPtr(other.leakRef()) {}
  PassRefPtr(const PassRefPtr&) = delete;
  PassRefPtr& operator=(const PassRefPtr&) = delete;
  PassRefPtr& operator=(PassRefPtr&& other) noexcept {
    T* old = mPtr;
    mPtr = other.leakRef();
    if (old) old->release();
    return *this;
  }
  ~PassRefPtr() {
    if (mPtr) mPtr->release();
  }

  T* get() const { return mPtr; }
  T* operator->() const { return mPtr; }
  T& operator*() const { return *mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  bool isNull() const { return mPtr == nullptr; }

  // Gives the reference up to the caller, who must release it later.
  T* leakRef() { return std::exchange(mPtr, nullptr); }

 private:
  T* mPtr = nullptr;
};

// Holds a reference of its own: built from a pointer, a PassRefPtr or another
// RefPtr it adds one, and releases it when destroyed. Assignment adds a
// reference to the new object before releasing the old one, so assigning the
// object already held never destroys it. There is no transfer on move.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* ptr) : mPtr(ptr) { retain(); }
  template <class U>
  RefPtr(const PassRefPtr<U>& passed) : mPtr(passed.get()) {
    retain();
  }
  RefPtr(const RefPtr& other) : mPtr(other.mPtr) { retain(); }
  template <class U>
  RefPtr(const RefPtr<U>& other) : mPtr(other.get()) {
    retain();
  }
  ~RefPtr() {
    if (mPtr) mPtr->release();
  }

  RefPtr& operator=(T* ptr) {
    if (ptr) ptr->addRef();
    T* old = mPtr;
    mPtr = ptr;
    if (old) old->release();
    return *this;
  }
  RefPtr& operator=(const RefPtr& other) { return *this = other.mPtr; }
  template <class U>
  RefPtr& operator=(const RefPtr<U>& other) {
    return *this = other.get();
  }
  template <class U>
  RefPtr& operator=(const PassRefPtr<U>& passed) {
    return *this = passed.get();
  }
  RefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }

  T* get() const { return mPtr; }
  T* operator->() const { return mPtr; }
  T& operator*() const { return *mPtr; }
  explicit operator bool() const { return mPtr != nullptr; }
  bool isNull() const { return mPtr == nullptr; }

 private:
  void retain() {
    if (mPtr) mPtr->addRef();
  }

  T* mPtr = nullptr;
};

template <class T, class U>
bool operator==(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.get() == b.get();
}
template <class T, class U>
bool operator!=(const RefPtr<T>& a, const RefPtr<U>& b) {
  return a.get() != b.get();
}

}  // namespace ORNEL
