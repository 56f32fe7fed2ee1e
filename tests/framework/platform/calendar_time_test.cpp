#include "framework/platform/calendar_time.h"
#include "support/platform_skips.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace ORNEL::Platform;
using ORNEL::TimeData;

// Every case reads its times in UTC, whatever the machine's zone.
class CalendarTimeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if defined(_WIN32)
    _putenv_s("TZ", "UTC0");
    _tzset();
#else
    setenv("TZ", "UTC", 1);
    tzset();
#endif
  }
};

TEST_F(CalendarTimeTest, TimeTextRoundTrips) {
  const char* texts[] = {
      "Tue Dec 08 2026 23:02:55",
      "Thu Jan 01 1970 00:00:00",
      "Sat Feb 29 2020 12:34:56",
      "Fri Dec 31 1999 23:59:59",
  };
  for (const char* text : texts) EXPECT_EQ(toTimeString(toTimeData(text)), text);
}

TEST_F(CalendarTimeTest, ToTimeDataNormalisesTheRecord) {
  const TimeData time = toTimeData("Tue Dec 08 2026 23:02:55");
  EXPECT_EQ(time.tm_year, 126);
  EXPECT_EQ(time.tm_mon, 11);
  EXPECT_EQ(time.tm_mday, 8);
  EXPECT_EQ(time.tm_hour, 23);
  EXPECT_EQ(time.tm_min, 2);
  EXPECT_EQ(time.tm_sec, 55);
  EXPECT_EQ(time.tm_wday, 2);
  EXPECT_EQ(time.tm_yday, 341);
  EXPECT_EQ(time.tm_isdst, 0);
}

TEST_F(CalendarTimeTest, WeekdayOfTheTextIsNotTrusted) {
  // mktime works out the weekday from the date.
  EXPECT_EQ(toTimeString(toTimeData("Mon Dec 08 2026 23:02:55")), "Tue Dec 08 2026 23:02:55");
}

TEST_F(CalendarTimeTest, Timestamps) {
  EXPECT_EQ(toTimestamp(std::string("Tue Dec 08 2026 23:02:55")), 1796770975);
  EXPECT_EQ(toTimestamp(std::string("Thu Jan 01 1970 00:00:00")), 0);
  EXPECT_EQ(toTimestamp(toTimeData("Tue Dec 08 2026 23:02:55")), 1796770975);

  // The record is normalised on a copy: day 32 of December is 1 January.
  TimeData time = toTimeData("Tue Dec 08 2026 00:00:00");
  time.tm_mday = 32;
  EXPECT_EQ(toTimestamp(time), 1798761600);
  EXPECT_EQ(time.tm_mday, 32);
}

TEST_F(CalendarTimeTest, TextThatIsNotATimeText) {
  SKIP_ON_WINDOWS(
      "the C runtime's mktime of Windows has no time before 1970 (the zeroed record reads as "
      "1899)");
  // The record keeps whatever was read (nothing here), normalised: the zeroed
  // fields read as 31 December 1899.
  const TimeData time = toTimeData("not a time");
  EXPECT_EQ(time.tm_year, -1);
  EXPECT_EQ(time.tm_mon, 11);
  EXPECT_EQ(time.tm_mday, 31);
  EXPECT_EQ(toTimestamp(time), -2209075200LL);
  // ...but such a text has no timestamp.
  EXPECT_EQ(toTimestamp(std::string("not a time")), -1);
  EXPECT_EQ(toTimestamp(std::string("")), -1);
  EXPECT_EQ(toTimestamp(std::string("Tue Dec 08 2026")), -1);
}

TEST_F(CalendarTimeTest, LocalTimeIsNow) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const TimeData now = getLocalTime();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  const int64_t stamp = toTimestamp(now);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_GE(now.tm_isdst, 0);
  EXPECT_EQ(toTimestamp(toTimeString(now)), stamp);
}

}  // namespace
