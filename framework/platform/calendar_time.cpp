#include "framework/platform/calendar_time.h"

#include <ctime>

#include "framework/platform/time_text.h"

namespace ORNEL {
namespace Platform {
namespace {

constexpr const char* kTimeFormat = "%a %b %d %Y %H:%M:%S";

// Lets mktime decide daylight saving and fill the weekday and day of the year.
void normalise(TimeData& time) {
  time.tm_isdst = -1;
  std::mktime(&time);
}

// The record of a time text and whether the text matched the format.
bool readTimeText(const std::string& text, TimeData& time) {
  time = TimeData{};
  const bool matched = parseTimeText(text.c_str(), kTimeFormat, time);
  normalise(time);
  return matched;
}

}  // namespace

TimeData getLocalTime() {
  TimeData time{};
  localTimeOf(static_cast<int64_t>(std::time(nullptr)), time);
  normalise(time);
  return time;
}

TimeData toTimeData(const std::string& text) {
  TimeData time;
  readTimeText(text, time);
  return time;
}

std::string toTimeString(const TimeData& time) {
  return formatTimeText(time, kTimeFormat);
}

int64_t toTimestamp(const TimeData& time) {
  TimeData copy = time;
  return static_cast<int64_t>(std::mktime(&copy));
}

int64_t toTimestamp(const std::string& text) {
  // A text that is not a time text has no timestamp; the normalised record of
  // its zeroed fields would read as 31 Dec 1899.
  TimeData time;
  if (!readTimeText(text, time)) return -1;
  return toTimestamp(time);
}

}  // namespace Platform
}  // namespace ORNEL
