#include "framework/platform/empty_string.h"

#include "framework/process_objects.h"

namespace ORNEL {

namespace {

// Built on first use and kept until the library goes: the load hook runs before
// the library's static objects exist, and operations hand out references to it
// for as long as the library is loaded.
std::string& processEmptyString() {
  static std::atomic<std::string*> instance{nullptr};
  return madeOnFirstUse(instance);
}

}  // namespace

// Constant-initialised, so it is null (not garbage) even when the library's
// load hook runs before the static initialisers; the platform's start-up step
// sets it.
std::string* sEmptyString = nullptr;

const std::string& emptyString() {
  return processEmptyString();
}

void publishEmptyString() {
  sEmptyString = &processEmptyString();
}

}  // namespace ORNEL
