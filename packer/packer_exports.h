// What the packing exports offer framework-aware hosts beyond the plain
// interface of "packer/corekit_packer.h": the two extension filters that
// buildPackFromPath hands the resource packer, and the rule that sizes its
// thread pool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/platform/file_finder_data.h"
#include "packer/corekit_packer.h"

// The filter data of buildPackFromPath: its include and exclude extension
// lists (extensions without the dot, compared byte for byte). Both lists
// belong to the caller and must outlive the listing of the source tree.
struct ExtensionFilterData {
  const std::vector<std::string>* includeList;
  const std::vector<std::string>* excludeList;
};

// The extension of a file name: what follows its last "."; empty when the
// name has no "." or ends with one.
std::string getFileExtension(const std::string& name);

// For the include text "*": Copy (1) when the entry's extension is in the
// exclude list, else Encrypt (2). data is an ExtensionFilterData.
int32_t excludeListFilter(const ORNEL::TFileFinderData<char>& entry, void* data);

// For an explicit include list: Encrypt (2) when the entry's extension is in
// the include list and not in the exclude list, else Copy (1). data is an
// ExtensionFilterData.
int32_t extensionListFilter(const ORNEL::TFileFinderData<char>& entry, void* data);

// The packing workers of buildPackFromPath on a machine with cpuCount
// processors: half of them, and never fewer than one.
uint32_t getPackingThreadCount(uint32_t cpuCount);
