// The logger made on first use: lines go to the platform's debug output
// (standard output on Linux).
#pragma once

#include "framework/base_logger.h"

namespace ORNEL {

// Made by getLogger on first use and owned by the process-wide slot; safe to
// share between threads.
class DefaultLogger : public BaseLogger {
 protected:
  void onOutputString(const std::string& line) override REQUIRES(lock());
  void onOutputString(const std::wstring& line) override REQUIRES(lock());
};

}  // namespace ORNEL
