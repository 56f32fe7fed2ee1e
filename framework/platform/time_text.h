// Per-system primitives under the calendar time operations: local broken-down
// time, and the time text read and written with the "C" locale's names
// whatever locale the host has set.
#pragma once

#include <cstdint>
#include <string>

#include "framework/platform/calendar_time.h"

namespace ORNEL {
namespace Platform {

// The local broken-down time of seconds since the epoch; false when the C
// library cannot represent it.
bool localTimeOf(int64_t seconds, TimeData& out);

// Reads text by format into out (fields the format names); false when the
// text does not match the format.
bool parseTimeText(const char* text, const char* format, TimeData& out);

// Writes time by format; an empty text when it does not fit 256 bytes.
std::string formatTimeText(const TimeData& time, const char* format);

}  // namespace Platform
}  // namespace ORNEL
