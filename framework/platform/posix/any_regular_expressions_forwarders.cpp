// The regular-expression operations of the platform: on every system they are
// the portable tier's, over PCRE2.
#include "framework/platform/posix/any_platform.h"
#include "framework/platform/regular_expressions.h"

namespace ORNEL {
namespace Platform {

void* createRegExp(const std::string& pattern) {
  return anyPlatform::createRegExp(pattern);
}

void deleteRegExp(void* regExp) {
  anyPlatform::deleteRegExp(regExp);
}

bool testRegExp(void* regExp, const std::string& subject) {
  return anyPlatform::testRegExp(regExp, subject);
}

}  // namespace Platform
}  // namespace ORNEL
