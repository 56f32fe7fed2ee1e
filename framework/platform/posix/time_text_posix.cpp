/*
 * Converts seconds to local calendar time, and parses and formats time text under the C locale so
 * names do not follow the user's.
 */
#include "framework/platform/time_text.h"

#include <time.h>

#include "framework/platform/thread_locale.h"

namespace ORNEL {
namespace Platform {

bool localTimeOf(int64_t seconds, TimeData& out) {
  const time_t value = static_cast<time_t>(seconds);
  return localtime_r(&value, &out) != nullptr;
}

bool parseTimeText(const char* text, const char* format, TimeData& out) {
  if (!text || !format) return false;
  ScopedThreadLocale locale(ScopedThreadLocale::kClassic);
  return strptime(text, format, &out) != nullptr;
}

std::string formatTimeText(const TimeData& time, const char* format) {
  char buffer[256];
  ScopedThreadLocale locale(ScopedThreadLocale::kClassic);
  // strftime gives 0 when the result and its terminator do not fit in 256 bytes, so that case
  // yields an empty text.
  const size_t length = strftime(buffer, sizeof(buffer), format, &time);
  return std::string(buffer, length);
}

}  // namespace Platform
}  // namespace ORNEL
