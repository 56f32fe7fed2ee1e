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

// With out null: the wide characters of text, without the terminator, or
// kMultibyteConversionFailed. Otherwise converts text into out, which holds
// units characters: the count given before plus one for the terminator. The
// count written, or kMultibyteConversionFailed.
size_t multibyteToWide(wchar_t* out, size_t units, const char* text);
// The bytes of the multibyte form of text, likewise.
size_t wideToMultibyte(char* out, size_t units, const wchar_t* text);

}  // namespace Platform
}  // namespace ORNEL
