/*
 * Hands each formatted line, narrow or wide, unchanged to the platform's debug output while the
 * base logger's lock is held.
 */
#include "framework/default_logger.h"

#include "framework/platform/system_info.h"

namespace ORNEL {

void DefaultLogger::onOutputString(const std::string& line) {
  Platform::outputDebugString(line.c_str());
}

void DefaultLogger::onOutputString(const std::wstring& line) {
  Platform::outputDebugString(line.c_str());
}

}  // namespace ORNEL
