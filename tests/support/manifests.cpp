/*
 * Test helpers for the manifest interface: a manifest made through the factory, block file names,
 * and a traversal turned into a list of (directory, file name) pairs. The list is filled by a
 * callback that appends into a vector passed as the context.
 */
#include "support/manifests.h"

#include <cstdio>

#include "framework/entry_points.h"
#include "framework/factory_interface.h"

namespace corekit_test {

namespace {

void collect(ORNEL::IManifest*, const std::string& directoryPath,
             const ORNEL::IManifest::ItemData& item, void* context) {
  // context is always the result vector of visits, so the cast holds.
  static_cast<std::vector<Visit>*>(context)->emplace_back(directoryPath, item.fileName);
}

}  // namespace

ORNEL::RefPtr<ORNEL::IManifest> makeManifest() {
  return ORNEL::RefPtr<ORNEL::IManifest>(getFactory()->createManifest());
}

std::string blockName(uint32_t n) {
  char name[40];
  // %032x pads with zeros to 32 digits, so 255 gives thirty zeros and then "ff".
  std::snprintf(name, sizeof name, "%032x", n);
  return name;
}

std::vector<Visit> visits(ORNEL::IManifest* manifest, const std::string& path) {
  std::vector<Visit> result;
  manifest->traverseItems(path, collect, &result);
  return result;
}

}  // namespace corekit_test
