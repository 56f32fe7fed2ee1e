// Regular expressions tested against subjects.
#pragma once

#include <string>

#include "framework/object_interface.h"

namespace ORNEL {

// A pattern (PCRE2, byte-wise, case-sensitive, unanchored) tested against texts.
class IRegExp : public IObject {
 public:
  // False for an empty pattern or one that does not compile; the object then
  // has no pattern to test, and getPattern keeps the last one that compiled.
  virtual bool setPattern(const std::string& pattern) = 0;
  virtual const std::string& getPattern() = 0;
  // True when the pattern matches anywhere in the subject; false for an empty
  // subject or without a pattern, and (with an Error line) when the match
  // cannot be decided within the bounded work, CPU time and memory a test
  // may use.
  virtual bool test(const std::string& subject) = 0;
};

}  // namespace ORNEL
