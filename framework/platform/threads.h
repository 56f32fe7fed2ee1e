// Per-system threads, critical sections and signal events. Handles are
// opaque; every operation accepts a null handle with a neutral result.
#pragma once

#include <cstdint>
#include <string>

namespace ORNEL {
namespace Platform {

using ThreadFunction = uint32_t (*)(void* argument);

// A joinable thread running fn(argument); null when it cannot be created.
void* createThread(ThreadFunction fn, void* argument);
// Forgets the handle and detaches the thread if it was never joined.
void deleteThread(void* thread);
bool setThreadName(void* thread, const std::string& name);
// False once the thread function has returned or the thread was joined.
bool isThreadAlive(void* thread);
// Joins the thread; the thread function's result, or 0xFFFFFFFF for an
// unknown handle or a thread that was already joined.
uint32_t waitForThreadToFinish(void* thread);
double getThreadCPUUsage(void* thread, uint32_t tick, uint64_t& a, uint64_t& b, uint64_t& c);
// The calling thread's id as log lines show it: pthread_self on Linux, the
// system's thread id on Windows. Safe on any thread, the host's included.
uint64_t getCurrentThreadId();

// Non-recursive.
void* createCriticalSection();
void deleteCriticalSection(void* section);
void enterCriticalSection(void* section);
void leaveCriticalSection(void* section);

void* createSignalEvent(bool autoReset, bool initialState);
// 0xFFFFFFFF waits without limit. Always returns 0.
uint32_t waitForSignalEvent(void* event, uint32_t milliseconds);
void setSignalEvent(void* event);
void resetSignalEvent(void* event);
// The state, read without waiting; false for a null handle.
bool isSignalEventSet(void* event);
void deleteSignalEvent(void* event);

}  // namespace Platform
}  // namespace ORNEL
