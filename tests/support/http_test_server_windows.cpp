// The tests' HTTP server for the Windows tests, which run under Wine: the
// server is the same Python script on the build machine, started through
// Wine's way of running a program of the host system, and reached on the
// shared loopback. Wine hands such a program no pipe of ours, so the script's
// "PORT <n>" line goes to a file, and the shell that starts it leaves its
// process id in another, for the kill at the end.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/http_test_server.h"
#include "support/temp_dir.h"

namespace corekit_test {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);

// The build machine's path of a Windows path; empty outside Wine.
std::string hostPathOf(const std::string& path) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return {};
  const int length = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), length);
  char* name = unixName(wide.c_str());
  if (!name) return {};
  std::string result = name;
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Starts commandLine, a program of the build machine named by its path; false
// when it could not be started. Wine runs such a program outside its own
// process table: it hands back no process handle to wait on, and leaves the
// thread handle unset (closing it would close some other handle of ours).
bool startHostProgram(const std::string& program, std::string commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  return CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process) != 0;
}

}  // namespace

HttpTestServer::HttpTestServer(const std::string& root) {
  static const TempDir files;
  static int serial = 0;
  const std::string name = "server" + std::to_string(++serial);
  const std::string portFile = files.file(name + ".port");
  const std::string pidFile = files.file(name + ".pid");
  const std::string hostRoot = hostPathOf(root);
  const std::string hostPortFile = hostPathOf(portFile);
  const std::string hostPidFile = hostPathOf(pidFile);
  if (hostRoot.empty() || hostPortFile.empty() || hostPidFile.empty()) return;
  const std::string script = std::string(COREKIT_TEST_SUPPORT_DIR) + "/http_test_server.py";
  const std::string shell = "echo $$ > '" + hostPidFile + "'; exec python3 '" + script + "' '" +
                            hostRoot + "' > '" + hostPortFile + "'";
  if (!startHostProgram("/bin/sh", "/bin/sh -c \"" + shell + "\"")) return;

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    line = readFile(portFile);
  }
  const std::string pid = readFile(pidFile);
  mPid = static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10));
  if (line.compare(0, 5, "PORT ") == 0) {
    mPort = static_cast<uint16_t>(std::strtoul(line.c_str() + 5, nullptr, 10));
  }
}

HttpTestServer::~HttpTestServer() {
  if (mPid <= 0) return;
  startHostProgram("/bin/kill", "/bin/kill -9 " + std::to_string(mPid));
}

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

uint16_t refusedPort() {
  static const uint16_t port = []() -> uint16_t {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
    const SOCKET fd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET) return 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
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
