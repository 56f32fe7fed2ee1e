// The interface through which every diagnostic line of the system goes.
#pragma once

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstdint>
#include <string>
#include <utility>

#include "framework/log_text.h"
#include "framework/object_interface.h"

namespace ORNEL {

enum LoggerOutputStringType : int32_t {
  Debug = 0,
  Log = 1,
  Warn = 2,
  Time = 3,
  Error = 4,
};

// A logger prefixes each line with the calling thread's id and the kind's
// word and hands it to its sink. There is no level filter: a logger is
// enabled or not.
class ILogger : public IObject {
 public:
  virtual void enable(bool enabled) = 0;
  virtual bool isEnabled() = 0;
  // The text as it is: for the library's own fixed texts.
  virtual void outputString(LoggerOutputStringType type, const std::string& text) = 0;
  virtual void outputString(LoggerOutputStringType type, const std::wstring& text) = 0;

  // Formats by fmt's rules, then logs: the one way in for outside text (a
  // name, path, URL, pattern or method), which goes as an argument. Every
  // argument that reads as a string is formatted as text with its control
  // characters escaped (escapeForLog), so none can break the line; other
  // values are formatted as they are. Takes at least one argument, so that a
  // fixed text always goes to the plain form above with its braces
  // untouched. Nothing is formatted while the logger is disabled.
  template <class A, class... Args>
  void outputString(LoggerOutputStringType type, fmt::format_string<A, Args...> format, A&& a,
                    Args&&... args) {
    if (!isEnabled()) return;
    outputString(type, formatted(format, loggedArgument(std::forward<A>(a)),
                                 loggedArgument(std::forward<Args>(args))...));
  }

 private:
  template <class... Shown>
  static std::string formatted(fmt::string_view format, const Shown&... shown) {
    return fmt::vformat(format, fmt::make_format_args(shown...));
  }
};

}  // namespace ORNEL
