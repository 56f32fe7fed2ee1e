// A logger that keeps every narrow line, installed as the process-wide logger
// for one scope.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "framework/base_logger.h"
#include "framework/ref_ptr.h"

namespace corekit_test {

class CapturingLogger : public ORNEL::BaseLogger {
 public:
  std::vector<std::string> lines();
  // Lines whose kind is Error.
  std::vector<std::string> errors();
  // The texts of the lines whose kind is word ("Error", "Debug"...), without
  // the prefix and the line end.
  std::vector<std::string> linesOf(const std::string& word);
  // The Error lines, one a line, for failure messages.
  std::string errorText();
  // True when some line contains text.
  bool contains(const std::string& text);
  void clear();

 protected:
  void onOutputString(const std::string& line) override;
  void onOutputString(const std::wstring& line) override;

 private:
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

// Makes a CapturingLogger the process-wide logger while it lives, then puts
// the previous logger back.
class ScopedCapture {
 public:
  ScopedCapture();
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  ~ScopedCapture();

  CapturingLogger& logger() { return *mLogger; }

 private:
  ORNEL::RefPtr<CapturingLogger> mLogger;
  ORNEL::RefPtr<ORNEL::ILogger> mPrevious;
};

}  // namespace corekit_test
