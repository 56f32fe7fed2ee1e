// Per-system conversion between the process's multibyte text ("ANSI") and
// wide text: the environment's locale encoding on Linux, the system's ANSI
// code page on Windows (the encoding of its narrow file names). Neither
// changes the process's locale.
#pragma once

#include <cstddef>

namespace ORNEL {
namespace Platform {

// Returned when a text cannot be converted.
constexpr size_t kMultibyteConversionFailed = static_cast<size_t>(-1);

// The wide characters of text, without the terminator, or
// kMultibyteConversionFailed; when out is not null it receives them and the
// terminator (it must hold the count plus one).
size_t multibyteToWide(wchar_t* out, const char* text);
// The bytes of the multibyte form of text, likewise.
size_t wideToMultibyte(char* out, const wchar_t* text);

}  // namespace Platform
}  // namespace ORNEL
