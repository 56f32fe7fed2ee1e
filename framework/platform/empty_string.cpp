#include "framework/platform/empty_string.h"

namespace ORNEL {

// Constant-initialised, so it is null (not garbage) even when the library's
// load hook runs before the static initialisers; the platform's start-up step
// makes the string.
std::string* sEmptyString = nullptr;

}  // namespace ORNEL
