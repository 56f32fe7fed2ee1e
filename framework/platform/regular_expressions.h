// Per-system regular expressions (PCRE2, 8-bit, case-sensitive, unanchored).
#pragma once

#include <string>

namespace ORNEL {
namespace Platform {

// Null when the pattern does not compile.
void* createRegExp(const std::string& pattern);
void deleteRegExp(void* regExp);
// True when the pattern matches anywhere in a non-empty subject. A test does
// work bounded by a base plus a share per subject byte, takes CPU time
// bounded the same way (under a second for a subject of 1 MiB, under two for
// one of 16 MiB) and memory bounded too; one that cannot decide within them
// answers false and logs an Error line naming the pattern. Any number of
// threads may test one handle at once.
bool testRegExp(void* regExp, const std::string& subject);

}  // namespace Platform
}  // namespace ORNEL
