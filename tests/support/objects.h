// Holding objects made with new in tests.
#pragma once

#include "framework/ref_ptr.h"

namespace corekit_test {

// Takes over the reference a newly made object starts with.
template <class T>
ORNEL::RefPtr<T> adopt(T* object) {
  return ORNEL::RefPtr<T>(ORNEL::PassRefPtr<T>(object));
}

}  // namespace corekit_test
