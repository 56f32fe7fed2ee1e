// Helpers for tests of the manifest: making one, naming block files as the
// archive does, and listing what a traversal visits.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archives/manifest_interface.h"
#include "framework/ref_ptr.h"

namespace corekit_test {

// (directory path as the traversal reports it, fileName)
using Visit = std::pair<std::string, std::string>;

// The JSON text of a manifest that holds only its root.
inline const std::string kEmptyManifestText = R"({"name":".","attributes":0})";

// A manifest item; the fields left out are zero or empty.
inline ORNEL::IManifest::ItemData item(const std::string& fileName, uint32_t size = 0,
                                       uint32_t userData1 = 0, uint32_t userData2 = 0,
                                       const std::string& md5 = std::string()) {
  return ORNEL::IManifest::ItemData{fileName, md5, size, userData1, userData2};
}

// A fresh manifest made through the factory.
ORNEL::RefPtr<ORNEL::IManifest> makeManifest();
// A block file name as the archive makes them: 32 lower-case hex digits.
std::string blockName(uint32_t n);
// Every item below path, in the order the traversal visits them.
std::vector<Visit> visits(ORNEL::IManifest* manifest, const std::string& path = ".");

}  // namespace corekit_test
