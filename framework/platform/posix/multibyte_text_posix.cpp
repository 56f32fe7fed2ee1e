#include "framework/platform/multibyte_text.h"

#include <cwchar>

#include "framework/platform/thread_locale.h"

namespace ORNEL {
namespace Platform {

size_t multibyteToWide(wchar_t* out, const char* text) {
  ScopedThreadLocale locale(ScopedThreadLocale::kEnvironmentCtype);
  std::mbstate_t state{};
  const char* source = text;
  const size_t count = std::mbsrtowcs(nullptr, &source, 0, &state);
  if (count == kMultibyteConversionFailed || !out) return count;
  state = std::mbstate_t{};
  source = text;
  return std::mbsrtowcs(out, &source, count + 1, &state);
}

size_t wideToMultibyte(char* out, const wchar_t* text) {
  ScopedThreadLocale locale(ScopedThreadLocale::kEnvironmentCtype);
  std::mbstate_t state{};
  const wchar_t* source = text;
  const size_t count = std::wcsrtombs(nullptr, &source, 0, &state);
  if (count == kMultibyteConversionFailed || !out) return count;
  state = std::mbstate_t{};
  source = text;
  return std::wcsrtombs(out, &source, count + 1, &state);
}

}  // namespace Platform
}  // namespace ORNEL
