// Helpers over http:// and https:// urls. A scheme is matched in any case
// ("HTTP://", "hTTps://"), as RFC 3986 has it; what a helper keeps of it is
// spelled as the url spells it.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

bool isRemoteUrl(const std::string& url);
std::string getOriginUrl(const std::string& url);
std::string buildRemoteUrl(const std::string& url, uint32_t port);

// The url as a log line may show it: the user information of its authority
// (user name and password) becomes "***". The authority starts after the
// scheme, its ':' and the slashes that follow (the start of the text when it
// has no scheme) and ends at the first '/', '?' or '#', as RFC 3986 and
// libcurl read it; the user information is all of it up to its last '@'
// (an '@' in a password is thus hidden too). An '@' in a path, query or
// fragment is no user information and stays, with the host and path. A
// password that holds a raw '/', '?' or '#' is no password to libcurl either
// (it must be percent-encoded): what follows such a character is path.
std::string withoutUserInfo(const std::string& url);

}  // namespace Platform
}  // namespace ORNEL
