// A program linked against the library that defines functions of its own
// under names the library exports (getLogger and getFactory). The linker
// exports the program's definitions, since the library defines the same
// names; the library's calls to its own functions must still reach its own
// definitions, from its load hook (before main) on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/logger.h"
#include "support/host.h"
#include "support/temp_dir.h"

namespace ORNEL {
class IFactory;
}  // namespace ORNEL

namespace {

[[noreturn]] void calledByTheLibrary(const char* name) {
  std::fprintf(stderr, "the library called the program's %s\n", name);
  std::abort();
}

}  // namespace

// The program's own functions, with other bodies than the library's.
extern "C" ORNEL::ILogger* getLogger() {
  calledByTheLibrary("getLogger");
}

extern "C" ORNEL::IFactory* getFactory() {
  calledByTheLibrary("getFactory");
}

namespace {

TEST(SameNamesTest, AProgramWithItsOwnGetLoggerAndGetFactoryPacksAndServes) {
  corekit_test::TempDir dir;
  corekit_host::PackerApi api;
  api.bindLinked();
  EXPECT_EQ(corekit_host::packAndServe(api, dir.path()), "");
}

}  // namespace
