/*
 * Collects an archive's traversal into a vector: listFiles passes collect to traverseFiles with
 * the vector as its context, and relativePaths takes the paths out of it in sorted order.
 */
#include "support/archive_listing.h"

#include <algorithm>

namespace corekit_test {

namespace {

// The context is listFiles' vector, and each call appends one entry, so entries keep the order in
// which they were reported.
void collect(ORNEL::IArchive* archive, const ORNEL::TFileFinderData<char>& entry, void* context) {
  static_cast<std::vector<Listed>*>(context)->push_back(
      {archive, entry.relativePath, entry.fullPath});
}

}  // namespace

std::vector<Listed> listFiles(ORNEL::IArchive* archive, const std::string& name) {
  std::vector<Listed> listed;
  archive->traverseFiles(name, &collect, &listed);
  return listed;
}

std::vector<std::string> relativePaths(const std::vector<Listed>& listed) {
  std::vector<std::string> paths;
  for (const Listed& item : listed) paths.push_back(item.relativePath);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace corekit_test
