// The process-wide empty string handed out by operations that return a
// constant string reference and have no value.
#pragma once

#include <string>

namespace ORNEL {

extern std::string* sEmptyString;

}  // namespace ORNEL
