/*
 * Converts between the environment's multibyte encoding and wide text, switching the calling
 * thread to that encoding's locale for each call.
 */
#include "framework/platform/multibyte_text.h"

#include <cwchar>

#include "framework/platform/thread_locale.h"

namespace ORNEL {
namespace Platform {

size_t multibyteToWide(wchar_t* out, size_t units, const char* text) {
  ScopedThreadLocale locale(ScopedThreadLocale::kEnvironmentCtype);
  std::mbstate_t state{};
  const char* source = text;
  // A null out only measures: the result is the length needed without the terminator, and bad
  // input gives (size_t)-1.
  return std::mbsrtowcs(out, &source, out ? units : 0, &state);
}

size_t wideToMultibyte(char* out, size_t units, const wchar_t* text) {
  ScopedThreadLocale locale(ScopedThreadLocale::kEnvironmentCtype);
  std::mbstate_t state{};
  const wchar_t* source = text;
  return std::wcsrtombs(out, &source, out ? units : 0, &state);
}

}  // namespace Platform
}  // namespace ORNEL
