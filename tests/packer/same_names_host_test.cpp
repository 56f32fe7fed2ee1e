// A host that defines functions of its own under names the library exports
// (getLogger and getFactory are common names) and exports them, then loads
// the library at run time. The library's calls to its own functions must
// still reach its own definitions: the host's are never called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host.h"
#include "support/same_names.h"  // the program's own getLogger and getFactory

namespace {

TEST(SameNamesHostTest, AHostWithItsOwnGetLoggerAndGetFactoryPacksAndServes) {
  corekit_host::HostTempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  corekit_host::ChildRun run = corekit_host::runChild([&] {
    void* library = corekit_host::openLibrary();
    if (!library) return 2;
    corekit_host::PackerApi api;
    if (!api.resolve(library)) return 3;
    const std::string problem = corekit_host::packAndServe(api, dir);
    std::printf("pack and serve %s\n", problem.empty() ? "done" : problem.c_str());
    return dlclose(library) == 0 ? 0 : 4;
  });
  ASSERT_EQ(run.status, 0);
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(run.lines.front(), corekit_host::kAttachLine)) << run.lines[0];
  EXPECT_TRUE(std::regex_match(run.lines.back(), corekit_host::kDetachLine)) << run.lines.back();
  EXPECT_EQ(corekit_host::hostLines(run), std::vector<std::string>{"pack and serve done"});
}

}  // namespace
