// Path texts. Paths inside the system are written with "/".
#pragma once

#include <string>
#include <vector>

namespace ORNEL {
namespace Platform {

// Normalises the "/" parts of a path (a backslash is an ordinary character):
// empty parts and "." vanish, and each ".." takes the part before it away.
// A ".." with nothing before it stays, so the result may climb above its
// start. With rootless true the result never begins with "/".
std::string cleanupPath(const char* path, bool rootless);
std::string cleanupPath(const std::string& path, bool rootless);

// Joins two parts with exactly one "/", dropping the backslash and "/"
// characters at the joint. An empty (or null) part gives the other part
// unchanged; two empty parts give the empty text.
std::string buildFilePath(const char* left, const char* right);
std::string buildFilePath(const std::string& left, const std::string& right);

// The maximal runs of characters not in delimiters (a set), in order.
std::vector<std::string> splitString(const char* text, const char* delimiters);
std::vector<std::wstring> splitString(const wchar_t* text, const wchar_t* delimiters);

}  // namespace Platform
}  // namespace ORNEL
