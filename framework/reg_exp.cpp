/*
 * Keeps one platform regular-expression handle per object, in an atomic, so test always loads a
 * whole handle.
 */
#include "framework/reg_exp.h"

#include "framework/platform/regular_expressions.h"

namespace ORNEL {

RegExp::~RegExp() {
  Platform::deleteRegExp(mHandle.load());
}

bool RegExp::setPattern(const std::string& pattern) {
  // The old handle goes first, so a failed compile leaves no pattern to test while mPattern keeps
  // the last good text.
  Platform::deleteRegExp(mHandle.exchange(nullptr));
  if (pattern.empty()) return false;
  void* handle = Platform::createRegExp(pattern);
  if (!handle) return false;
  mPattern = pattern;
  mHandle.store(handle);
  return true;
}

const std::string& RegExp::getPattern() {
  return mPattern;
}

bool RegExp::test(const std::string& subject) {
  return Platform::testRegExp(mHandle.load(), subject);
}

}  // namespace ORNEL
