// A program linked against the library that defines functions of its own
// under names the library exports (getLogger and getFactory). The linker
// exports the program's definitions, since the library defines the same
// names; the library's calls to its own functions must still reach its own
// definitions, from its load hook (before main) on.
#include <gtest/gtest.h>

#include <string>

#include "support/host.h"
#include "support/same_names.h"  // the program's own getLogger and getFactory
#include "support/temp_dir.h"

namespace {

TEST(SameNamesTest, AProgramWithItsOwnGetLoggerAndGetFactoryPacksAndServes) {
  corekit_test::TempDir dir;
  corekit_host::PackerApi api;
  api.bindLinked();
  EXPECT_EQ(corekit_host::packAndServe(api, dir.path()), "");
}

}  // namespace
