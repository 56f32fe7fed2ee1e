#include "framework/platform/urls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ORNEL::Platform;

// A scheme is the same in any case.
TEST(UrlsTest, IsRemoteUrlNeedsThePrefixAtTheStartInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"http://host/a", true},  {"https://host", true},
      {"http://", true},        {"HTTP://host", true},
      {"hTTp://host", true},    {"HTTPS://host", true},
      {"Https://host", true},   {"xhttp://host", false},
      {"ftp://host", false},    {"http:/host", false},
      {"HTTP:/host", false},    {"httpx://host", false},
      {"host/http://x", false}, {"", false},
  };
  for (const auto& [url, remote] : cases) EXPECT_EQ(isRemoteUrl(url), remote) << url;
}

TEST(UrlsTest, GetOriginUrlKeepsSchemeAndAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:8080/a/b", "http://host:8080"},
      {"https://host/a", "https://host"},
      {"HTTPS://host/a", "HTTPS://host"},
      {"hTTp://host:1/a", "hTTp://host:1"},
      {"http://host\\a/b", "http://host"},
      {"http://host/a\\b", "http://host"},
      {"http://host", "http://host"},
      {"http:///a", "http:///a"},
      {"http://\\a", "http://\\a"},
      {"ftp://host/a", "ftp://host/a"},
      {"host/a", "host/a"},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(getOriginUrl(url), origin) << url;
}

TEST(UrlsTest, BuildRemoteUrlPutsAPortIntoAUrlWithoutOne) {
  struct Case {
    const char* url;
    uint32_t port;
    const char* result;
  };
  const Case cases[] = {
      {"host", 8080, "host:8080"},
      {"host/a/b", 8080, "host:8080/a/b"},
      {"host//a", 8080, "host:8080/a"},
      {"http://host/a", 80, "http://host:80/a"},
      {"https://host", 443, "https://host:443"},
      {"HTTP://host/a", 80, "HTTP://host:80/a"},
      {"Https://host", 443, "Https://host:443"},
      {"http://host/", 80, "http://host:80/"},
      {"http://host/a/b", 8080, "http://host:8080/a/b"},
      // Unchanged: no port, a ":" anywhere after the scheme, or a "./" start.
      {"host/a", 0, "host/a"},
      {"http://host/a", 0, "http://host/a"},
      {"http://host:1/a", 8080, "http://host:1/a"},
      {"host/a:b", 8080, "host/a:b"},
      {"./host/a", 8080, "./host/a"},
      {"http://./a", 8080, "http://./a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildRemoteUrl(c.url, c.port), c.result) << c.url << " " << c.port;
  }
}

// The user information of the authority goes, up to its last '@'; an '@'
// after the authority (in a path, query or fragment) keeps the host and path.
TEST(UrlsTest, WithoutUserInfoHidesTheUserInformationOfTheAuthority) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://alice:pw@host/x", "http://***@host/x"},
      {"HTTP://alice:pw@host/x", "HTTP://***@host/x"},
      {"git+ssh://alice:pw@host", "git+ssh://***@host"},
      {"http://alice:p@w@host/x", "http://***@host/x"},
      {"http://alice:p%40w@host/x", "http://***@host/x"},
      {"http://alice:pw@[::1]:8080/x", "http://***@[::1]:8080/x"},
      {"http://alice@host", "http://***@host"},
      {"http://alice:pw@host?q", "http://***@host?q"},
      {"http://alice:pw@host#f", "http://***@host#f"},
      {"http://alice:pw@host/a@b?c=d@e#f@g", "http://***@host/a@b?c=d@e#f@g"},
      // libcurl takes one to three slashes after the scheme.
      {"http:/alice:pw@host", "http:/***@host"},
      {"http:///alice:pw@host", "http:///***@host"},
      // No scheme and slash: the authority starts the text.
      {"alice:pw@host/x", "***@host/x"},
      // An '@' after the authority is no user information.
      {"http://host/users/@bob", "http://host/users/@bob"},
      {"https://host/x?mail=a@b", "https://host/x?mail=a@b"},
      {"http://host#a@b", "http://host#a@b"},
      {"http://host/p@th/x", "http://host/p@th/x"},
      {"host/p@th", "host/p@th"},
      {"./alice:pw@host", "./alice:pw@host"},
      // Nothing to hide.
      {"http://host/x", "http://host/x"},
      {"http://[::1]:8080/x?q=1#f", "http://[::1]:8080/x?q=1#f"},
      {"http://host/a%40b", "http://host/a%40b"},
      {"host:8080/x", "host:8080/x"},
      {"host/x", "host/x"},
      {"http://", "http://"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(withoutUserInfo(url), shown) << url;
}

}  // namespace
