// Helpers over http:// and https:// urls.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

bool isRemoteUrl(const std::string& url);
std::string getOriginUrl(const std::string& url);
std::string buildRemoteUrl(const std::string& url, uint32_t port);

// The url as a log line may show it: any user information (user name and
// password) becomes "***". That is everything from the start of the
// authority (after "scheme://", in any case; the start of the text when it
// has no such scheme) to the url's last '@'. A password may hold a raw '/',
// '?', '#' or '@', so no earlier '@' and no delimiter can be trusted to end
// it; an '@' in a path or query hides what stands before it as well.
std::string withoutUserInfo(const std::string& url);

}  // namespace Platform
}  // namespace ORNEL
