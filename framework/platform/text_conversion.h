// Conversions between the process's multibyte text ("ANSI"), wide text and
// UTF-8. Forms with an output pointer return the bytes that the converted text
// needs with its terminator, and write it when the pointer is not null; 0
// means the text cannot be converted and nothing is written.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

uint32_t ansiToWideString(wchar_t* out, const char* text);
std::wstring ansiToWideString(const char* text);
std::wstring ansiToWideString(const std::string& text);

uint32_t wideStringToAnsi(char* out, const wchar_t* text);
std::string wideStringToAnsi(const wchar_t* text);
std::string wideStringToAnsi(const std::wstring& text);

uint32_t utf8ToWideString(wchar_t* out, const char* text);
uint32_t utf8ToWideString(wchar_t* out, const std::string& text);
std::wstring utf8ToWideString(const char* text);
std::string utf8ToAnsiString(const char* text);

uint32_t wideStringToUtf8(char* out, const wchar_t* text);
uint32_t wideStringToUtf8(char* out, const std::wstring& text);

}  // namespace Platform
}  // namespace ORNEL
