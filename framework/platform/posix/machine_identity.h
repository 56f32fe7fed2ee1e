// Helpers of the machine identity queries, kept apart so that they can be run
// on files and bytes of the caller's choosing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ORNEL {
namespace Platform {

// The first 16 bytes of the first file among paths that holds at least 16, as
// four little-endian words. False, with the words 0, when no file does.
bool readMachineWords(const std::vector<std::string>& paths, uint32_t words[4]);
// "{0:08x}:{1:08x}:{2:08x}:{3:08x}" with only the low byte of word 1.
std::string formatCPUSerialId(const uint32_t words[4]);
// Six upper-case two-digit hexadecimal numbers joined by colons.
std::string formatMacAddress(const uint8_t address[6]);

}  // namespace Platform
}  // namespace ORNEL
