// A logger that appends every line, ended by CR LF, to a file and flushes it.
#pragma once

#include <string>

#include "framework/base_logger.h"
#include "framework/ref_ptr.h"
#include "framework/stream_interface.h"

namespace ORNEL {

// Made by the factory; exists only after a successful init, and keeps its
// file open until it dies or is retired (taken out of the process-wide slot,
// see BaseLogger); revived, it opens the file again and appends to it. Safe
// to share between threads: the base's lock serialises the lines. Narrow
// lines are written as their bytes, wide lines whole as raw wide characters
// (4 bytes each on Linux), so both may be mixed in one file. Write and flush
// failures are ignored: the line is lost and logging goes on.
class FileLogger : public BaseLogger {
 public:
  FileLogger() = default;

  // Creates the file with its missing directories, truncating an existing one.
  bool init(const std::string& path);

 protected:
  void onOutputString(const std::string& line) override REQUIRES(lock());
  void onOutputString(const std::wstring& line) override REQUIRES(lock());
  void onRetire() override REQUIRES(lock());
  void onRevive() override REQUIRES(lock());

 private:
  std::string mPath GUARDED_BY(lock());
  RefPtr<IStreamWriter> mWriter GUARDED_BY(lock());
};

}  // namespace ORNEL
