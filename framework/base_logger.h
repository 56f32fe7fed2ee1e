// The common body of the framework's loggers: the line format and the lock.
#pragma once

#include <atomic>
#include <string>

#include "framework/logger.h"
#include "framework/thread_lock.h"

namespace ORNEL {

// The word of a line kind ("Debug", "Log", "Warn", "Time", "Error"); a value
// outside the enumeration gives "Unknown" rather than reading past the table.
const char* loggerTypeWord(LoggerOutputStringType type);
const wchar_t* loggerTypeWideWord(LoggerOutputStringType type);

// "[0x{id:016x}] [{word}] {text}", or "[{word}] {text}" when the id is 0.
std::string formatLogLine(uint64_t threadId, LoggerOutputStringType type, const std::string& text);
std::wstring formatLogLine(uint64_t threadId, LoggerOutputStringType type,
                           const std::wstring& text);

// Enabled from construction. Each logger's lock is held from the enabled test
// through the sink call, so lines of several threads never interleave; it is
// a leaf lock: a sink must not log through the same logger.
class BaseLogger : public TObject<ILogger> {
 public:
  BaseLogger() = default;

  using ILogger::outputString;
  void enable(bool enabled) override;
  bool isEnabled() override;
  void outputString(LoggerOutputStringType type, const std::string& text) override;
  void outputString(LoggerOutputStringType type, const std::wstring& text) override;

 protected:
  // Requires: the logger's lock held.
  virtual void onOutputString(const std::string& line) = 0;
  virtual void onOutputString(const std::wstring& line) = 0;

 private:
  static constexpr uint32_t kEnabled = 1;
  std::atomic<uint32_t> mFlags{kEnabled};
  ThreadLock mLock;
};

}  // namespace ORNEL
