#include "framework/platform/paths.h"

#include <string_view>

#include "framework/platform/string_helpers.h"

namespace ORNEL {
namespace Platform {

namespace {

template <class C>
std::vector<std::basic_string<C>> splitAtAny(const C* text, const C* delimiters) {
  std::vector<std::basic_string<C>> parts;
  if (!text || !*text) return parts;
  const std::basic_string_view<C> separators =
      delimiters ? std::basic_string_view<C>(delimiters) : std::basic_string_view<C>();
  std::basic_string<C> run;
  for (const C* p = text; *p; ++p) {
    if (separators.find(*p) == std::basic_string_view<C>::npos) {
      run.push_back(*p);
    } else if (!run.empty()) {
      parts.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) parts.push_back(std::move(run));
  return parts;
}

// A ".." takes the part before it away, whatever that part is; a ".." that
// has nothing before it stays, because there is nothing left to climb out of.
void resolveParentParts(std::vector<std::string>& parts) {
  size_t i = 1;
  while (i < parts.size()) {
    if (parts[i] == "..") {
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(i) - 1,
                  parts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      i = i > 1 ? i - 1 : 1;
    } else {
      ++i;
    }
  }
}

// True when cleanupPath would give path back unchanged: no empty part (a
// leading "/" aside, for an absolute path that keeps its root), and no "."
// or ".." part. Most paths are clean already; they are copied without being
// split.
bool isClean(const char* path, bool rootless) {
  const char* part = path;
  if (!rootless && *part == '/') ++part;
  for (;;) {
    const char* end = part;
    while (*end != '\0' && *end != '/') ++end;
    const size_t length = static_cast<size_t>(end - part);
    if (length == 0) return false;
    if (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'))) return false;
    if (*end == '\0') return true;
    part = end + 1;
  }
}

}  // namespace

std::string cleanupPath(const char* path, bool rootless) {
  if (!path) return std::string();
  if (isClean(path, rootless)) return std::string(path);
  const bool absolute = !rootless && path[0] == '/';
  std::vector<std::string> parts = splitString(path, "/");
  // ".." is resolved before "." parts go, so a ".." also removes a "." before it.
  resolveParentParts(parts);

  std::string result = absolute ? "/" : "";
  bool first = true;
  for (const std::string& part : parts) {
    if (part == ".") continue;
    if (!first) result += '/';
    result += part;
    first = false;
  }
  return result;
}

std::string cleanupPath(const std::string& path, bool rootless) {
  return cleanupPath(path.c_str(), rootless);
}

std::string buildFilePath(const char* left, const char* right) {
  if (!left || !*left) return right ? std::string(right) : std::string();
  if (!right || !*right) return std::string(left);

  // The separators at the joint go; the two sides are joined by one "/".
  static const char kSeparators[] = "\\/";
  std::string_view head(left);
  std::string_view tail(right);
  const size_t headEnd = head.find_last_not_of(kSeparators);
  head = headEnd == std::string_view::npos ? std::string_view() : head.substr(0, headEnd + 1);
  const size_t tailBegin = tail.find_first_not_of(kSeparators);
  tail = tailBegin == std::string_view::npos ? std::string_view() : tail.substr(tailBegin);
  std::string result;
  result.reserve(head.size() + 1 + tail.size());
  result.append(head);
  result += '/';
  result.append(tail);
  return result;
}

std::string buildFilePath(const std::string& left, const std::string& right) {
  return buildFilePath(left.c_str(), right.c_str());
}

std::vector<std::string> splitString(const char* text, const char* delimiters) {
  return splitAtAny(text, delimiters);
}

std::vector<std::wstring> splitString(const wchar_t* text, const wchar_t* delimiters) {
  return splitAtAny(text, delimiters);
}

}  // namespace Platform
}  // namespace ORNEL
