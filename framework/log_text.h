// Outside text as log lines show it. Names, paths, URLs, patterns and
// methods come from hosts, files and servers; a line break or another
// control character among them could forge a line or hide one. The logger's
// formatting front (ILogger::outputString with arguments) shows every text
// argument through escapeForLog.
#pragma once

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>

namespace ORNEL {

// The text with each control character (a byte below 0x20, or 0x7F) written
// as an escape: "\n", "\r" and "\t", the others "\x" and two hex digits.
// Every other byte stays as it is, backslashes (Windows paths) and bytes of
// multibyte characters included.
inline std::string escapeForLog(fmt::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else {
      static const char kDigits[] = "0123456789abcdef";
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    }
  }
  return shown;
}

// What a log line formats in place of one argument: a text (anything that
// reads as a string) escaped, any other value as it is.
template <class T>
decltype(auto) loggedArgument(T&& value) {
  if constexpr (std::is_convertible_v<const std::decay_t<T>&, fmt::string_view>) {
    return escapeForLog(fmt::string_view(value));
  } else {
    return std::forward<T>(value);
  }
}

}  // namespace ORNEL
