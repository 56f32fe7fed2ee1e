// The process-wide empty string handed out by operations that return a
// constant string reference and have no value.
#pragma once

#include <string>

namespace ORNEL {

// Points to emptyString()'s string once the platform has started up; null
// before. Hosts read it.
extern std::string* sEmptyString;

// The empty string: built on first use and kept until the library goes, so it
// may be used before the platform's start-up and after its shutdown.
const std::string& emptyString();

// Makes sEmptyString point to the empty string.
void publishEmptyString();

}  // namespace ORNEL
