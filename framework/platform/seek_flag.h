// The origin of a seek in a stream or a file.
#pragma once

#include <cstdint>

namespace ORNEL {

// Passed as a 32-bit integer; values other than these are accepted and each
// stream says what they do.
enum SeekFlag : int32_t {
  Begin = 0,
  Current = 1,
  End = 2,
};

}  // namespace ORNEL
