#include "framework/platform/urls.h"

#include <fmt/format.h>

#include "framework/platform/paths.h"

namespace ORNEL {
namespace Platform {
namespace {

constexpr const char* kRemotePrefixes[] = {"http://", "https://"};

// The scheme prefix that url begins with (exact case), or an empty text.
std::string remotePrefix(const std::string& url) {
  for (const char* prefix : kRemotePrefixes) {
    if (url.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return prefix;
  }
  return std::string();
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

}  // namespace Platform
}  // namespace ORNEL
