// Broken-down local calendar time and its text form
// "%a %b %d %Y %H:%M:%S" (e.g. "Tue Dec 08 2026 23:02:55").
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ORNEL {

using TimeData = std::tm;

namespace Platform {

TimeData getLocalTime();
TimeData toTimeData(const std::string& text);
std::string toTimeString(const TimeData& time);
// Seconds since the epoch; -1 when the time cannot be represented.
int64_t toTimestamp(const TimeData& time);
int64_t toTimestamp(const std::string& text);

}  // namespace Platform
}  // namespace ORNEL
