// The portable tier of the platform layer, shared by every build: C stdio
// files, POSIX threads with a registry of their handles, mutexes, events over
// SignalObject and PCRE2 regular expressions with a registry of theirs. The
// per-system Platform operations forward here. Handles are opaque; every
// operation accepts a null handle with a neutral result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/platform/http_socket_option_type.h"
#include "framework/platform/seek_flag.h"

namespace ORNEL {
namespace anyPlatform {

// First and last steps of the process-wide start-up and shut-down. Without
// waitForThreads, finalize tells the platform's own threads to end and waits
// for none of them (see stopHttpRequests).
void init();
void finalize(bool waitForThreads = true);

// Files: the FILE* of the C library.
void* openFile(const char* path, const char* mode);
void closeFile(void* file);
// SeekFlag Current and End as named, every other value from the start. The
// new position, or 0xFFFFFFFF when the seek fails or the position does not
// fit below it (the file then stays where it was).
uint32_t seekFile(void* file, long offset, SeekFlag origin);
// Bytes read or written, or 0xFFFFFFFF on a stream error.
uint32_t readFile(void* file, void* buffer, uint32_t size);
uint32_t writeFile(void* file, const void* data, uint32_t size);
bool flushFile(void* file);

// Threads: identifiers of the thread registry, counted from 0x10000000 and
// never reused.
using ThreadFunction = uint32_t (*)(void* argument);
void* createThread(ThreadFunction fn, void* argument);
void deleteThread(void* thread);
bool setThreadName(void* thread, const std::string& name);
bool isThreadAlive(void* thread);
uint32_t waitForThreadToFinish(void* thread);
double getThreadCPUUsage(void* thread, uint32_t tick, uint64_t& a, uint64_t& b, uint64_t& c);
// pthread_self; Linux's Platform::getCurrentThreadId. Windows has its own,
// since pthread_self there allocates for threads the host started.
uint64_t getCurrentThreadId();
// The name stored for a registered thread; empty for an unknown handle.
std::string getThreadName(void* thread);
// The name stored for the calling thread; empty for a thread the registry
// did not make (or has not registered yet). The tests ask it which thread a
// callback came on.
std::string getCurrentThreadName();

// Critical sections: a heap block holding one non-recursive mutex.
void* createCriticalSection();
void deleteCriticalSection(void* section);
void enterCriticalSection(void* section);
void leaveCriticalSection(void* section);

// Signal events: a SignalObject.
void* createSignalEvent(bool autoReset, bool initialState);
uint32_t waitForSignalEvent(void* event, uint32_t milliseconds);
void setSignalEvent(void* event);
void resetSignalEvent(void* event);
void deleteSignalEvent(void* event);
bool isSignalEventSet(void* event);

// Regular expressions: identifiers of the regular-expression registry,
// counted from 0x20000000 and never reused.
void* createRegExp(const std::string& pattern);
void deleteRegExp(void* regExp);
bool testRegExp(void* regExp, const std::string& subject);
// What PCRE2 took through the tests' match setups since the last reset: the
// most one test held at once, and the most all tests held together. The
// tests read it to check the memory bound of a test (kMostTestBytes,
// any_regexp_match_setup.h).
struct RegExpMemoryPeaks {
  uint64_t oneTest;
  uint64_t together;
};
RegExpMemoryPeaks regExpMemoryPeaks();
void resetRegExpMemoryPeaks();

// HTTP requests: forwarded to the process-wide request manager
// (any_http_request.h), which createHttpSocket makes on first use.
void* createHttpSocket();
void deleteHttpSocket(void* socket);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, bool value);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, uint32_t value);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, const std::string& value);
bool setHttpSocketOption(void* socket, HttpSocketOptionType type, void* value);
bool performHttpSocket(void* socket);
uint32_t getHttpSocketStatusCode(void* socket);
std::string getHttpSocketStatusText(void* socket);
bool getHttpSocketHeader(void* socket, const std::string& name, std::string& value);
bool getAllHttpSocketHeaders(void* socket, std::vector<std::string>& names,
                             std::vector<std::string>& values);
int32_t getHttpSocketResult(void* socket);
std::string getHttpSocketErrorText(void* socket);
int64_t getHttpSocketContentLength(void* socket);
// Cancels the running transfers and ends the request thread. Without
// waitForThread the thread is only told to end, and the manager stays
// stopped: for a shut-down where no thread can end while it waits (a Windows
// library's process detach, under the system's loader lock).
void stopHttpRequests(bool waitForThread = true);

// How long a transfer may wait, in milliseconds: connectMs for its
// connection to be made, idleMs with no byte of a body moving (see
// anyHttpRequest). Both are 30000 unless changed here, which the tests do to
// wait for a stall in less time; a request takes the limits in force when it
// is created (connectMs) and while it runs (idleMs). Returns the limits
// there were.
struct HttpTimeLimits {
  uint32_t connectMs;
  uint32_t idleMs;
};
HttpTimeLimits setHttpTimeLimits(HttpTimeLimits limits);

}  // namespace anyPlatform
}  // namespace ORNEL
