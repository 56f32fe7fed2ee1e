// Helpers over http:// and https:// urls.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

bool isRemoteUrl(const std::string& url);
std::string getOriginUrl(const std::string& url);
std::string buildRemoteUrl(const std::string& url, uint32_t port);

}  // namespace Platform
}  // namespace ORNEL
