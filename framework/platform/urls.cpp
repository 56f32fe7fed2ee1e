#include "framework/platform/urls.h"

#include <fmt/format.h>

#include "framework/platform/paths.h"
#include "framework/platform/string_helpers.h"

namespace ORNEL {
namespace Platform {
namespace {

constexpr const char* kRemotePrefixes[] = {"http://", "https://"};

// The scheme prefix that url begins with, as the url spells it (a scheme is
// case-insensitive: "HTTP://" is "http://"), or an empty text.
std::string remotePrefix(const std::string& url) {
  for (const char* prefix : kRemotePrefixes) {
    const size_t length = std::char_traits<char>::length(prefix);
    const std::string head = url.substr(0, length);
    if (compareString(head.c_str(), prefix, true) == 0) return head;
  }
  return std::string();
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Where the authority of url starts: after a scheme ("http", "HTTP",
// "git+ssh"...), its ':' and the slashes that follow, as libcurl reads it;
// 0 when url does not start with a scheme and a slash.
size_t authorityStart(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !isAsciiLetter(url[0])) return 0;
  for (size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return 0;
    }
  }
  const size_t start = url.find_first_not_of('/', colon + 1);
  if (start == colon + 1) return 0;
  return start == std::string::npos ? url.size() : start;
}

}  // namespace

bool isRemoteUrl(const std::string& url) {
  return !remotePrefix(url).empty();
}

std::string getOriginUrl(const std::string& url) {
  const std::string prefix = remotePrefix(url);
  if (prefix.empty()) return url;
  const std::string rest = url.substr(prefix.size());
  const size_t cut = rest.find_first_of("/\\");
  if (cut == std::string::npos || cut == 0) return url;
  return prefix + rest.substr(0, cut);
}

std::string buildRemoteUrl(const std::string& url, uint32_t port) {
  if (url.compare(0, 2, "./") == 0) return url;
  const std::string prefix = remotePrefix(url);
  if (!prefix.empty()) return prefix + buildRemoteUrl(url.substr(prefix.size()), port);
  if (port == 0 || url.find(':') != std::string::npos) return url;
  const size_t slash = url.find('/');
  if (slash == std::string::npos) return fmt::format("{0}:{1}", url, port);
  return buildFilePath(fmt::format("{0}:{1}", url.substr(0, slash), port), url.substr(slash));
}

std::string withoutUserInfo(const std::string& url) {
  const size_t start = authorityStart(url);
  // The authority ends at the first '/', '?' or '#' (or with the url).
  const size_t end = url.find_first_of("/?#", start);
  const size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string::npos) return url;
  return url.substr(0, start) + "***" + url.substr(start + at);
}

}  // namespace Platform
}  // namespace ORNEL
