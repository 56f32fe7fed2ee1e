// Per-system regular expressions (PCRE2, 8-bit, case-sensitive, unanchored).
#pragma once

#include <string>

namespace ORNEL {
namespace Platform {

// Null when the pattern does not compile.
void* createRegExp(const std::string& pattern);
void deleteRegExp(void* regExp);
// True when the pattern matches anywhere in a non-empty subject.
bool testRegExp(void* regExp, const std::string& subject);

}  // namespace Platform
}  // namespace ORNEL
