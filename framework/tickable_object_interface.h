// An object that its user drives from its own loop.
#pragma once

#include <cstdint>

#include "framework/object_interface.h"

namespace ORNEL {

class ITickableObject : public IObject {
 public:
  // elapsedMs: milliseconds since the previous call.
  virtual void update(uint32_t elapsedMs) = 0;
};

}  // namespace ORNEL
