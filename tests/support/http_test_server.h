// The tests' HTTP server (tests/support/http_test_server.py) on loopback:
// started on a free port for one scope, stopped when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace corekit_test {

class HttpTestServer {
 public:
  // Serves root below /files/ and /chunked/; the other routes are listed in
  // the script. running() is false when it did not come up within seconds.
  explicit HttpTestServer(const std::string& root);
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer();

  bool running() const { return mPort != 0; }
  uint16_t port() const { return mPort; }
  // "http://127.0.0.1:<port>" followed by path (which starts with "/").
  std::string url(const std::string& path) const;

 private:
  pid_t mPid = -1;
  uint16_t mPort = 0;
};

// A loopback port on which nothing listens: connecting to it is refused.
uint16_t refusedPort();

}  // namespace corekit_test
