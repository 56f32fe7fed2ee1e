#include "framework/base_logger.h"

#include "framework/entry_points.h"
#include "framework/platform/threads.h"

namespace ORNEL {

namespace {

const char* const kWords[] = {"Debug", "Log", "Warn", "Time", "Error"};
const wchar_t* const kWideWords[] = {L"Debug", L"Log", L"Warn", L"Time", L"Error"};

bool isKnownType(LoggerOutputStringType type) {
  return type >= Debug && type <= Error;
}

}  // namespace

const char* loggerTypeWord(LoggerOutputStringType type) {
  return isKnownType(type) ? kWords[type] : "Unknown";
}

const wchar_t* loggerTypeWideWord(LoggerOutputStringType type) {
  return isKnownType(type) ? kWideWords[type] : L"Unknown";
}

std::string formatLogLine(uint64_t threadId, LoggerOutputStringType type, const std::string& text) {
  if (threadId != 0) {
    return fmt::format("[0x{0:016x}] [{1}] {2}", threadId, loggerTypeWord(type), text);
  }
  return fmt::format("[{0}] {1}", loggerTypeWord(type), text);
}

std::wstring formatLogLine(uint64_t threadId, LoggerOutputStringType type,
                           const std::wstring& text) {
  if (threadId != 0) {
    return fmt::format(L"[0x{0:016x}] [{1}] {2}", threadId, loggerTypeWideWord(type), text);
  }
  return fmt::format(L"[{0}] {1}", loggerTypeWideWord(type), text);
}

void BaseLogger::enable(bool enabled) {
  if (enabled) {
    mFlags.fetch_or(kEnabled, std::memory_order_relaxed);
  } else {
    mFlags.fetch_and(~kEnabled, std::memory_order_relaxed);
  }
}

bool BaseLogger::isEnabled() {
  return (mFlags.load(std::memory_order_relaxed) & kEnabled) != 0;
}

template <class Text>
void BaseLogger::output(LoggerOutputStringType type, const Text& text) {
  {
    ThreadLock::Guard guard(mLock);
    if (!isEnabled()) return;
    if (!mRetired) {
      onOutputString(formatLogLine(Platform::getCurrentThreadId(), type, text));
      return;
    }
  }
  // Retired: the line goes to the logger in the slot, outside this logger's
  // lock, so the two locks never nest. The logger in the slot is never a
  // retired one: should it be this logger, it was revived since, and writes
  // the line itself.
  logger()->outputString(type, text);
}

void BaseLogger::outputString(LoggerOutputStringType type, const std::string& text) {
  output(type, text);
}

void BaseLogger::outputString(LoggerOutputStringType type, const std::wstring& text) {
  output(type, text);
}

void BaseLogger::retire() {
  ThreadLock::Guard guard(mLock);
  if (mRetired) return;
  mRetired = true;
  onRetire();
}

void BaseLogger::revive() {
  ThreadLock::Guard guard(mLock);
  if (!mRetired) return;
  onRevive();
  mRetired = false;
}

}  // namespace ORNEL
