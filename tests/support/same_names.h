// Functions of a program under names the library exports (getLogger and
// getFactory are common names), with other bodies than the library's: the
// program ends, naming the function, if the library ever calls one. Include
// this header in exactly one source file of the program.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace ORNEL {
class IFactory;
class ILogger;
}  // namespace ORNEL

namespace corekit_test {

[[noreturn]] inline void calledByTheLibrary(const char* name) {
  std::fprintf(stderr, "the library called the program's own %s\n", name);
  std::abort();
}

}  // namespace corekit_test

extern "C" ORNEL::ILogger* getLogger() {
  corekit_test::calledByTheLibrary("getLogger");
}

extern "C" ORNEL::IFactory* getFactory() {
  corekit_test::calledByTheLibrary("getFactory");
}
