// Path texts. Paths inside the system are written with "/".
#pragma once

#include <string>
#include <vector>

namespace ORNEL {
namespace Platform {

// Normalises the "/" parts of a path: empty parts, "." and resolvable ".."
// vanish. With rootless true the result never begins with "/".
std::string cleanupPath(const char* path, bool rootless);
std::string cleanupPath(const std::string& path, bool rootless);

// Joins two parts with exactly one "/".
std::string buildFilePath(const char* left, const char* right);
std::string buildFilePath(const std::string& left, const std::string& right);

// The maximal runs of characters not in delimiters (a set), in order.
std::vector<std::string> splitString(const char* text, const char* delimiters);
std::vector<std::wstring> splitString(const wchar_t* text, const wchar_t* delimiters);

}  // namespace Platform
}  // namespace ORNEL
