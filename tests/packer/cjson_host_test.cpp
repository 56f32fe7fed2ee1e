// A host that uses cJSON itself, through the system's shared libcjson, and
// loads the library at run time. The library's own JSON work (the manifest
// of a packed tree) must leave the host's cJSON alone: the host's allocator,
// and a document the host parsed before the load and frees after it.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/host.h"

namespace {

using corekit_host::ChildRun;
using corekit_host::HostTempDir;
using corekit_host::PackerApi;

// The host's allocator for its cJSON: counts the blocks that are live.
std::atomic<int> gHostBlocks{0};

void* hostAllocate(size_t size) {
  ++gHostBlocks;
  return std::malloc(size);
}

void hostRelease(void* block) {
  if (block) --gHostBlocks;
  std::free(block);
}

TEST(CJSONHostTest, TheLibraryLeavesTheHostsCJSONAlone) {
  HostTempDir temp;
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  const std::string log = dir + "/library.log";

  ChildRun run = corekit_host::runChild([&] {
    cJSON_Hooks hooks{hostAllocate, hostRelease};
    cJSON_InitHooks(&hooks);
    cJSON* before = cJSON_Parse(R"({"name":"host","list":[1,2,3]})");
    if (!before) return 2;
    const int blocksBefore = gHostBlocks;

    void* library = corekit_host::openLibrary();
    if (!library) return 3;
    PackerApi api;
    if (!api.resolve(library)) return 4;
    if (!api.enableFileLogger(log.c_str())) return 5;
    const std::string problem = corekit_host::packAndServe(api, dir);
    std::printf("pack and serve %s\n", problem.empty() ? "done" : problem.c_str());

    // The library's copy of cJSON is its own: none of it is exported.
    for (const char* name : {"cJSON_Parse", "cJSON_InitHooks", "cJSON_Delete", "cJSON_malloc"}) {
      std::printf("%s %s\n", name, dlsym(library, name) ? "exported" : "hidden");
    }

    // The host's cJSON still allocates through the host's hooks, and frees
    // what it made before the load the same way.
    cJSON* after = cJSON_CreateObject();
    cJSON_AddStringToObject(after, "made", "after the load");
    std::printf("host allocator %s\n", gHostBlocks > blocksBefore ? "in use" : "bypassed");
    cJSON_Delete(after);
    std::printf("host blocks %s\n", gHostBlocks == blocksBefore ? "balanced" : "unbalanced");
    cJSON_Delete(before);
    std::printf("host blocks left %d\n", gHostBlocks.load());
    return dlclose(library) == 0 ? 0 : 6;
  });
  // Under AddressSanitizer a leak or a bad free ends the child with an error.
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(corekit_host::hostLines(run), (std::vector<std::string>{
                                              "pack and serve done",
                                              "cJSON_Parse hidden",
                                              "cJSON_InitHooks hidden",
                                              "cJSON_Delete hidden",
                                              "cJSON_malloc hidden",
                                              "host allocator in use",
                                              "host blocks balanced",
                                              "host blocks left 0",
                                          }));
  const std::string text = corekit_host::readHostFile(log);
  EXPECT_NE(text.find("DLL_PROCESS_DETACH"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Error]"), std::string::npos) << text;
}

}  // namespace
