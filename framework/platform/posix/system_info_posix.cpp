/*
 * Answers system queries on POSIX: sleeping, wall and monotonic millisecond clocks, debug output
 * to standard output, heap-backed blocks, a machine identity taken from the machine-id file, and
 * the MAC addresses of network adapters. The machine words are read once and handed out by cpuid,
 * which getCPUSerialId formats. The adapters come from listing interfaces through a datagram
 * socket and asking for each one's flags and hardware address.
 */
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "framework/little_endian.h"
#include "framework/platform/files.h"
#include "framework/platform/heap.h"
#include "framework/platform/posix/machine_identity.h"
#include "framework/platform/system_info.h"
#include "framework/platform/text_conversion.h"

namespace ORNEL {
namespace Platform {

namespace {

const char* const kMachineIdPaths[] = {"/var/lib/dbus/machine-id", "/etc/machine-id"};

struct MachineWords {
  uint32_t words[4] = {0, 0, 0, 0};
};

// Read once; the file does not change while the process runs.
const MachineWords& machineWords() {
  // The lambda runs once, on the first call, under the language's thread-safe static
  // initialization; when no file can be read, the words stay 0.
  static const MachineWords cached = [] {
    MachineWords result;
    readMachineWords({std::begin(kMachineIdPaths), std::end(kMachineIdPaths)}, result.words);
    return result;
  }();
  return cached;
}

// Closes the socket when the query ends, however it ends.
class Socket {
 public:
  // The socket only serves as a handle for the interface ioctls; if it cannot be made, mFd is
  // negative and the destructor closes nothing.
  Socket() : mFd(::socket(AF_INET, SOCK_DGRAM, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (mFd >= 0) ::close(mFd);
  }
  int fd() const { return mFd; }

 private:
  int mFd;
};

// Every interface record, the buffer grown until the list fits in it.
std::vector<ifreq> listInterfaces(int fd) {
  // Starts with as many records as fit in 1024 bytes, which is 25 when an ifreq is 40 bytes.
  std::vector<ifreq> records(1024 / sizeof(ifreq));
  for (;;) {
    ifconf configuration{};
    configuration.ifc_len = static_cast<int>(records.size() * sizeof(ifreq));
    configuration.ifc_req = records.data();
    if (::ioctl(fd, SIOCGIFCONF, &configuration) != 0) return {};
    size_t used = static_cast<size_t>(configuration.ifc_len);
    // A full buffer may mean the list was cut short, so only a partly filled one is trusted;
    // otherwise the capacity doubles and the ioctl runs again.
    if (used < records.size() * sizeof(ifreq)) {
      records.resize(used / sizeof(ifreq));
      return records;
    }
    records.resize(records.size() * 2);
  }
}

}  // namespace

bool readMachineWords(const std::vector<std::string>& paths, uint32_t words[4]) {
  for (int i = 0; i < 4; ++i) words[i] = 0;
  for (const std::string& path : paths) {
    // Read-only (openFile's mode): the file is not writable by other users
    // than root.
    void* file = openFile(path.c_str());
    if (!file) continue;
    uint8_t bytes[16];
    uint32_t count = readFile(file, bytes, sizeof(bytes));
    closeFile(file);
    // A short file is passed over as if absent, and the next path is tried.
    if (count != sizeof(bytes)) continue;
    for (int i = 0; i < 4; ++i) words[i] = decodeLittleEndian32(bytes + 4 * i);
    return true;
  }
  return false;
}

std::string formatCPUSerialId(const uint32_t words[4]) {
  // Word 1 is masked to its low byte, so 0x12345678 prints as 00000078.
  return fmt::format("{0:08x}:{1:08x}:{2:08x}:{3:08x}", words[0], words[1] & 0xFF, words[2],
                     words[3]);
}

std::string formatMacAddress(const uint8_t address[6]) {
  return fmt::format("{0:02X}:{1:02X}:{2:02X}:{3:02X}:{4:02X}:{5:02X}", address[0], address[1],
                     address[2], address[3], address[4], address[5]);
}

void sleep(uint32_t milliseconds) {
  // nanosleep, not usleep: a whole microsecond count overflows past 71 minutes.
  timespec remaining{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept rest into remaining, so an interrupted sleep resumes only for
  // what is left; 1500 ms starts as 1 s and 500000000 ns.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

uint64_t getCurrentTickCount() {
  timeval now;
  ::gettimeofday(&now, nullptr);
  // These are wall-clock milliseconds since the epoch, so the count jumps when the system clock is
  // set.
  return static_cast<uint64_t>(now.tv_sec * 1000.0 + now.tv_usec / 1000.0);
}

uint64_t getMonotonicTickCount() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Milliseconds from an unspecified start that clock changes do not affect; only the difference
  // between two readings means anything.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint32_t GetCPUNumber() {
  return std::thread::hardware_concurrency();
}

void outputDebugString(const char* text) {
  std::puts(text ? text : "");
}

void outputDebugString(const wchar_t* text) {
  if (!text) {
    outputDebugString("");
    return;
  }
  // Sized by the conversion itself, however long the text.
  std::string narrow = wideStringToAnsi(text);
  if (narrow.empty() && *text) {
    // Text that the locale's encoding cannot carry still reaches the output.
    uint32_t size = wideStringToUtf8(nullptr, text);
    if (size > 0) {
      narrow.resize(size);
      wideStringToUtf8(&narrow[0], text);
      // The size counted the terminator that the conversion wrote; dropping it leaves only the
      // text.
      narrow.resize(size - 1);
    }
  }
  outputDebugString(narrow.c_str());
}

bool isDebuggerPresent() {
  return false;
}

void debuggerBreak() {
  ::raise(SIGTRAP);
}

void waitForAttach(uint32_t) {}

void* globalAlloc(uint32_t size) {
  return heapAlloc(size);
}

void* globalRealloc(void* block, uint32_t size) {
  return heapRealloc(block, size);
}

void globalFree(void* block) {
  heapFree(block);
}

std::string getCPUSerialId() {
  uint32_t words[4];
  // cpuid ignores the leaf here and gives the cached machine words instead of processor registers.
  cpuid(1, &words[0], &words[1], &words[2], &words[3]);
  return formatCPUSerialId(words);
}

void cpuid(uint32_t, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3) {
  const uint32_t* words = machineWords().words;
  if (w0) *w0 = words[0];
  if (w1) *w1 = words[1];
  if (w2) *w2 = words[2];
  if (w3) *w3 = words[3];
}

std::vector<NetworkAdapterData> getNetworkAdapters() {
  std::vector<NetworkAdapterData> adapters;
  Socket socket;
  if (socket.fd() < 0) return adapters;
  for (const ifreq& record : listInterfaces(socket.fd())) {
    // Each ioctl overwrites the request's union, so the record is copied afresh before each query.
    ifreq request = record;
    if (::ioctl(socket.fd(), SIOCGIFFLAGS, &request) != 0) continue;
    if (request.ifr_flags & IFF_LOOPBACK) continue;
    request = record;
    if (::ioctl(socket.fd(), SIOCGIFHWADDR, &request) != 0) continue;
    std::string mac =
        formatMacAddress(reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data));
    // Interfaces that share a hardware address are kept once, under the first name listed.
    if (hasAdapterData(adapters, mac)) continue;
    std::string name(record.ifr_name, ::strnlen(record.ifr_name, IFNAMSIZ));
    adapters.push_back(NetworkAdapterData{name, std::string(), mac});
  }
  return adapters;
}

bool hasAdapterData(const std::vector<NetworkAdapterData>& adapters, const std::string& mac) {
  for (const NetworkAdapterData& adapter : adapters) {
    if (adapter.mac == mac) return true;
  }
  return false;
}

}  // namespace Platform
}  // namespace ORNEL
