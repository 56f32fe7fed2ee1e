// The template that implements IObject for every interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/object_interface.h"

namespace ORNEL {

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
