// The root of the framework's object model: every object is reached through an
// interface derived from IObject and lives by its own reference count.
#pragma once

#include <atomic>
#include <cstdint>

namespace ORNEL {

// Root interface of every framework object. Interfaces hold no data and
// declare no destructor; the virtual destructor comes from TObject.
class IObject {
 public:
  virtual uint32_t getRefCount() const = 0;
  // Adds one reference and returns the count after the increment.
  virtual uint32_t addRef() = 0;
  // Drops one reference; the object destroys itself when the count reaches 0.
  virtual void release() = 0;
};

// The one implementation of IObject, instantiated for each interface I.
// The count starts at 1 (the creation reference). addRef and release are
// atomic, so an object may be shared by several threads and released on any.
template <class I>
class TObject : public I {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  uint32_t getRefCount() const override { return mRefCount.load(std::memory_order_relaxed); }
  uint32_t addRef() override { return mRefCount.fetch_add(1) + 1; }
  void release() override {
    if (mRefCount.fetch_sub(1) == 1) delete this;
  }

  virtual ~TObject() = default;

 private:
  std::atomic<uint32_t> mRefCount{1};
};

}  // namespace ORNEL
