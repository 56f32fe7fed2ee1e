// What an archive's traversal reports, collected for checks.
#pragma once

#include <string>
#include <vector>

#include "archives/archive_interface.h"

namespace corekit_test {

// One entry the traversal callback received.
struct Listed {
  ORNEL::IArchive* archive;  // the archive the callback was handed
  std::string relativePath;
  std::string fullPath;
};

// Every entry traverseFiles reports below name, in the order it reports them.
std::vector<Listed> listFiles(ORNEL::IArchive* archive, const std::string& name);
// The relative paths of listed, sorted.
std::vector<std::string> relativePaths(const std::vector<Listed>& listed);

}  // namespace corekit_test
