#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>

#include "framework/platform/multibyte_text.h"

namespace ORNEL {
namespace Platform {

// The C runtime's locale is never read here (nor switched to a per-thread
// one at start-up): the host's locale, and how its setlocale calls behave on
// the thread that loads the library, stay as the host has them.
//
// The system's ANSI code page is what every narrow call of the system (the
// file and directory functions among them) reads names in, so converting
// through it names the same files as the system does. A byte sequence the
// code page does not define, or a character it cannot spell, fails the whole
// text instead of turning into some other name.
size_t multibyteToWide(wchar_t* out, size_t units, const char* text) {
  const size_t length = std::strlen(text);
  if (out && (units == 0 || units - 1 > INT_MAX)) return kMultibyteConversionFailed;
  if (length == 0) {
    if (out) out[0] = L'\0';
    return 0;
  }
  // Without room for a character the call would only count.
  if (length > INT_MAX || (out && units == 1)) return kMultibyteConversionFailed;
  const int count =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, static_cast<int>(length), out,
                          out ? static_cast<int>(units - 1) : 0);
  if (count <= 0) return kMultibyteConversionFailed;
  if (out) out[count] = L'\0';
  return static_cast<size_t>(count);
}

size_t wideToMultibyte(char* out, size_t units, const wchar_t* text) {
  const size_t length = std::wcslen(text);
  if (out && (units == 0 || units - 1 > INT_MAX)) return kMultibyteConversionFailed;
  if (length == 0) {
    if (out) out[0] = '\0';
    return 0;
  }
  // Without room for a character the call would only count.
  if (length > INT_MAX || (out && units == 1)) return kMultibyteConversionFailed;
  // A UTF-8 code page (a process that asks for it, or the system setting)
  // takes neither the best-fit flag nor the default-character report: it
  // spells every character and refuses only a lone surrogate.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  const int count = WideCharToMultiByte(CP_ACP, flags, text, static_cast<int>(length), out,
                                        out ? static_cast<int>(units - 1) : 0, nullptr,
                                        utf8 ? nullptr : &usedDefault);
  if (count <= 0 || usedDefault) return kMultibyteConversionFailed;
  if (out) out[count] = '\0';
  return static_cast<size_t>(count);
}

}  // namespace Platform
}  // namespace ORNEL
