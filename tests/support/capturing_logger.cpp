/*
 * Keeps each narrow log line in a vector guarded by a mutex, and ScopedCapture installs such a
 * logger as the process-wide logger for one scope, then restores the previous one. The query
 * methods all read through lines(), which copies the vector under the lock, so they scan a
 * snapshot while other threads go on logging.
 */
#include "support/capturing_logger.h"

#include "framework/entry_points.h"

namespace corekit_test {

std::vector<std::string> CapturingLogger::lines() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mLines;
}

std::vector<std::string> CapturingLogger::errors() {
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    if (line.find("[Error] ") != std::string::npos) result.push_back(line);
  }
  return result;
}

std::vector<std::string> CapturingLogger::linesOf(const std::string& word) {
  const std::string tag = "[" + word + "] ";
  std::vector<std::string> result;
  for (const std::string& line : lines()) {
    const size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    // E.g. the line "x [Error] bad\r\n" with word "Error" gives "bad": the text after the tag,
    // with trailing CR and LF removed.
    std::string text = line.substr(at + tag.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    result.push_back(text);
  }
  return result;
}

std::string CapturingLogger::errorText() {
  std::string text;
  for (const std::string& line : errors()) text += line + "\n";
  return text;
}

bool CapturingLogger::contains(const std::string& text) {
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

void CapturingLogger::clear() {
  std::lock_guard<std::mutex> guard(mMutex);
  mLines.clear();
}

void CapturingLogger::onOutputString(const std::string& line) {
  std::lock_guard<std::mutex> guard(mMutex);
  mLines.push_back(line);
}

// Wide lines are dropped; only narrow lines are kept.
void CapturingLogger::onOutputString(const std::wstring&) {}

// mPrevious takes getLogger() before setLogger replaces it, so the destructor can put it back.
ScopedCapture::ScopedCapture() : mLogger(new CapturingLogger), mPrevious(getLogger()) {
  mLogger->release();  // the RefPtr keeps the only reference
  setLogger(mLogger.get());
}

ScopedCapture::~ScopedCapture() {
  setLogger(mPrevious.get());
}

}  // namespace corekit_test
