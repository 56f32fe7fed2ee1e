// A logger that appends every line, ended by CR LF, to a file and flushes it.
#pragma once

#include <string>

#include "framework/base_logger.h"
#include "framework/ref_ptr.h"
#include "framework/stream.h"

namespace ORNEL {

// Made by the factory; exists only after a successful init. Narrow lines are
// written as their bytes, wide lines as raw wide characters, so both may be
// mixed in one file. Write and flush failures are ignored.
class FileLogger : public BaseLogger {
 public:
  FileLogger() = default;

  // Creates the file with its missing directories, truncating an existing one.
  bool init(const std::string& path);

 protected:
  void onOutputString(const std::string& line) override;
  void onOutputString(const std::wstring& line) override;

 private:
  RefPtr<IStreamWriter> mWriter;
};

}  // namespace ORNEL
