// The root of the framework's object model: every object is reached through an
// interface derived from IObject and lives by its own reference count.
#pragma once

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

}  // namespace ORNEL
