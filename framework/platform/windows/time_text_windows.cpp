#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/platform/time_text.h"

namespace ORNEL {
namespace Platform {

namespace {

const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

bool equalsIgnoringCase(const char* text, const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// Moves text past any run of white space.
void skipSpaces(const char*& text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
}

// Reads a day or month name, whole or as its first three letters, at text;
// its index, or -1.
int readName(const char*& text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    const size_t whole = std::strlen(names[i]);
    if (std::strlen(text) >= whole && equalsIgnoringCase(text, names[i], whole)) {
      text += whole;
      return i;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (std::strlen(text) >= 3 && equalsIgnoringCase(text, names[i], 3)) {
      text += 3;
      return i;
    }
  }
  return -1;
}

// Reads a decimal number of at most digits digits within [low, high].
bool readNumber(const char*& text, int digits, int low, int high, int& value) {
  skipSpaces(text);
  int read = 0;
  value = 0;
  while (read < digits && std::isdigit(static_cast<unsigned char>(*text))) {
    value = value * 10 + (*text - '0');
    ++text;
    ++read;
  }
  return read > 0 && value >= low && value <= high;
}

}  // namespace

bool localTimeOf(int64_t seconds, TimeData& out) {
  const __time64_t value = seconds;
  return _localtime64_s(&out, &value) == 0;
}

// The C runtime of Windows has no strptime; this reads the directives that
// calendar texts take (%a %A %b %B %h %d %e %m %Y %y %H %M %S %j %n %t %%)
// as strptime does: white space in the format matches any run of it,
// other characters match themselves.
bool parseTimeText(const char* text, const char* format, TimeData& out) {
  if (!text || !format) return false;
  for (const char* f = format; *f; ++f) {
    if (std::isspace(static_cast<unsigned char>(*f))) {
      skipSpaces(text);
      continue;
    }
    if (*f != '%') {
      if (*text != *f) return false;
      ++text;
      continue;
    }
    int value = 0;
    switch (*++f) {
      case 'a':
      case 'A':
        skipSpaces(text);
        if ((value = readName(text, kDayNames, 7)) < 0) return false;
        out.tm_wday = value;
        break;
      case 'b':
      case 'B':
      case 'h':
        skipSpaces(text);
        if ((value = readName(text, kMonthNames, 12)) < 0) return false;
        out.tm_mon = value;
        break;
      case 'd':
      case 'e':
        if (!readNumber(text, 2, 1, 31, value)) return false;
        out.tm_mday = value;
        break;
      case 'm':
        if (!readNumber(text, 2, 1, 12, value)) return false;
        out.tm_mon = value - 1;
        break;
      case 'Y':
        if (!readNumber(text, 4, 0, 9999, value)) return false;
        out.tm_year = value - 1900;
        break;
      case 'y':
        if (!readNumber(text, 2, 0, 99, value)) return false;
        out.tm_year = value < 69 ? value + 100 : value;
        break;
      case 'H':
        if (!readNumber(text, 2, 0, 23, value)) return false;
        out.tm_hour = value;
        break;
      case 'M':
        if (!readNumber(text, 2, 0, 59, value)) return false;
        out.tm_min = value;
        break;
      case 'S':
        if (!readNumber(text, 2, 0, 61, value)) return false;
        out.tm_sec = value;
        break;
      case 'j':
        if (!readNumber(text, 3, 1, 366, value)) return false;
        out.tm_yday = value - 1;
        break;
      case 'n':
      case 't':
        skipSpaces(text);
        break;
      case '%':
        if (*text != '%') return false;
        ++text;
        break;
      default:
        return false;
    }
  }
  return true;
}

// The C runtime's strftime names days and months in the locale that the host
// may have set, and it has no form that takes a locale of its own; the
// directives of the library's time texts are written here in the "C"
// locale's words, any other one is left to strftime.
std::string formatTimeText(const TimeData& time, const char* format) {
  std::string text;
  auto number = [&text](int value, int width) {
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%0*d", width, value);
    text += digits;
  };
  auto name = [](const char* const* names, int count, int index) -> std::string {
    return index >= 0 && index < count ? names[index] : "?";
  };
  for (const char* f = format; *f; ++f) {
    if (*f != '%' || f[1] == '\0') {
      text += *f;
      continue;
    }
    switch (*++f) {
      case 'a':
        text += name(kDayNames, 7, time.tm_wday).substr(0, 3);
        break;
      case 'A':
        text += name(kDayNames, 7, time.tm_wday);
        break;
      case 'b':
      case 'h':
        text += name(kMonthNames, 12, time.tm_mon).substr(0, 3);
        break;
      case 'B':
        text += name(kMonthNames, 12, time.tm_mon);
        break;
      case 'd':
        number(time.tm_mday, 2);
        break;
      case 'm':
        number(time.tm_mon + 1, 2);
        break;
      case 'Y':
        number(time.tm_year + 1900, 1);
        break;
      case 'y':
        number((time.tm_year + 1900) % 100, 2);
        break;
      case 'H':
        number(time.tm_hour, 2);
        break;
      case 'M':
        number(time.tm_min, 2);
        break;
      case 'S':
        number(time.tm_sec, 2);
        break;
      case 'j':
        number(time.tm_yday + 1, 3);
        break;
      case '%':
        text += '%';
        break;
      default: {
        const char directive[3] = {'%', *f, '\0'};
        char buffer[256];
        text.append(buffer, std::strftime(buffer, sizeof(buffer), directive, &time));
        break;
      }
    }
  }
  // As strftime into 256 bytes: a text that does not fit is no text.
  return text.size() < 256 ? text : std::string();
}

}  // namespace Platform
}  // namespace ORNEL
