// The common body of the framework's loggers: the line format and the lock.
#pragma once

#include <atomic>
#include <string>

#include "framework/logger_interface.h"
#include "framework/object_template.h"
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
//
// Replacing the process-wide logger any number of times holds a bounded
// number of loggers and files, while no logger that someone may still use is
// freed:
// - The library's own lines hold a reference for the call
//   (ORNEL::logger()->outputString(...)), so a logger replaced meanwhile
//   lives until the line is written.
// - getLogger lends its pointer to hosts without a reference. setLogger keeps
//   the last 8 loggers it took out of the slot alive, so a lent pointer stays
//   valid through 8 later replacements; older ones are released.
// - A logger built on this class that is taken out of the slot is retired: a
//   file logger closes its file at once (after the line it may be writing),
//   and every later line through it goes to the logger then in the slot, so
//   nothing written through an old pointer is lost. Putting a retired logger
//   back in the slot revives it: a file logger reopens its file and appends
//   to it. Another ILogger is only kept alive.
class BaseLogger : public TObject<ILogger> {
 public:
  BaseLogger() = default;

  using ILogger::outputString;
  void enable(bool enabled) override;
  bool isEnabled() override;
  void outputString(LoggerOutputStringType type, const std::string& text) override;
  void outputString(LoggerOutputStringType type, const std::wstring& text) override;

  // Called by setLogger only, one at a time: retire when the logger leaves
  // the process-wide slot, revive before it enters it again. Each does
  // nothing when the logger is already in that state.
  void retire();
  void revive();

 protected:
  virtual void onOutputString(const std::string& line) REQUIRES(mLock) = 0;
  virtual void onOutputString(const std::wstring& line) REQUIRES(mLock) = 0;
  // Let go of the sink's resources, and take them up again.
  virtual void onRetire() REQUIRES(mLock) {}
  virtual void onRevive() REQUIRES(mLock) {}

  // The logger's lock, for what a sink guards with it.
  ThreadLock& lock() RETURN_CAPABILITY(mLock) { return mLock; }

 private:
  // The body of both outputString forms.
  template <class Text>
  void output(LoggerOutputStringType type, const Text& text) EXCLUDES(mLock);

  static constexpr uint32_t kEnabled = 1;
  std::atomic<uint32_t> mFlags{kEnabled};
  ThreadLock mLock;
  bool mRetired GUARDED_BY(mLock) = false;
};

}  // namespace ORNEL
