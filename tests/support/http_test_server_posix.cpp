/*
 * Starts the tests' Python HTTP server as a child through posix_spawnp, with its standard output
 * on a pipe, and learns its port from the first line the server prints; the destructor kills and
 * reaps the server. refusedPort binds, once per process, a loopback socket that never listens,
 * giving tests a port whose connections are refused.
 */
#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

extern char** environ;

namespace corekit_test {

namespace {

constexpr int kStartTimeoutMs = 10000;

// Reads the server's "PORT <n>" line; 0 when it does not come in time.
uint16_t readPort(int fd) {
  std::string line;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Each poll waits only for what is left of one deadline, so slow chunks cannot stretch the wait
  // past kStartTimeoutMs.
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return 0;
    char buffer[64];
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    // End of file (the server exited) or a read error ends the wait with 0.
    if (got <= 0) return 0;
    line.append(buffer, static_cast<size_t>(got));
  }
  if (line.compare(0, 5, "PORT ") != 0) return 0;
  // strtoul stops at the newline: "PORT 8123\n" gives 8123.
  return static_cast<uint16_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
}

}  // namespace

HttpTestServer::HttpTestServer(const std::string& root) {
  int output[2];
  if (pipe(output) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, stdout becomes the pipe's write end and both original ends are closed, so only
  // its stdout holds the pipe.
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output[0]);
  posix_spawn_file_actions_addclose(&actions, output[1]);
  const std::string script = std::string(COREKIT_TEST_SUPPORT_DIR) + "/http_test_server.py";
  // The server ends with this process, however this process ends.
  char* const argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(root.c_str()), const_cast<char*>("--exit-with-parent"),
                        nullptr};
  const int error = posix_spawnp(&mPid, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write end before reading, so a server that exits gives end of file rather
  // than a wait until the deadline.
  close(output[1]);
  if (error != 0) {
    // With -1 the destructor signals nothing.
    mPid = -1;
    close(output[0]);
    return;
  }
  // A missing port line leaves mPort 0 and running() false, but mPid is set, so the destructor
  // still kills the child.
  mPort = readPort(output[0]);
  close(output[0]);
}

HttpTestServer::~HttpTestServer() {
  if (mPid <= 0) return;
  kill(mPid, SIGKILL);
  int status = 0;
  // Reaping the killed child leaves no zombie behind.
  waitpid(mPid, &status, 0);
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

uint16_t refusedPort() {
  static const uint16_t port = []() -> uint16_t {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The zeroed port lets the system pick a free one, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    uint16_t port = 1;
    // Bound but never listening: connections to it are refused while it is
    // held, and it is held for the life of the process.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    return port;
  }();
  return port;
}

}  // namespace corekit_test
