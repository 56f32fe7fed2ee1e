#include <windows.h>
// After windows.h, whose types it uses.
#include <mmsystem.h>

#include <atomic>

#include "framework/platform/system_info.h"
#include "framework/platform/windows/tick_source_windows.h"

namespace ORNEL {
namespace Platform {

namespace {

uint32_t systemTicks() {
  return timeGetTime();
}

std::atomic<TickSource> sTickSource{&systemTicks};

}  // namespace

void setTickSource(TickSource source) {
  sTickSource.store(source ? source : &systemTicks);
}

// An alertable wait: a queued asynchronous procedure call may end it early.
void sleep(uint32_t milliseconds) {
  SleepEx(milliseconds, TRUE);
}

// Milliseconds since the system started, from a 32-bit timer that wraps after
// about 49.7 days; callers subtract two readings as 32-bit numbers.
uint64_t getCurrentTickCount() {
  return sTickSource.load()();
}

// The performance counter never steps back and counts well below a
// millisecond; split so that the multiplication cannot overflow.
uint64_t getMonotonicTickCount() {
  LARGE_INTEGER frequency;
  LARGE_INTEGER counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  const uint64_t perSecond = static_cast<uint64_t>(frequency.QuadPart);
  const uint64_t count = static_cast<uint64_t>(counter.QuadPart);
  return count / perSecond * 1000 + count % perSecond * 1000 / perSecond;
}

uint32_t GetCPUNumber() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

void outputDebugString(const char* text) {
  OutputDebugStringA(text ? text : "");
  OutputDebugStringA("\n");
}

void outputDebugString(const wchar_t* text) {
  OutputDebugStringW(text ? text : L"");
  OutputDebugStringW(L"\n");
}

void* globalAlloc(uint32_t size) {
  return GlobalAlloc(GMEM_FIXED, size);
}

void globalFree(void* block) {
  if (block) GlobalFree(block);
}

}  // namespace Platform
}  // namespace ORNEL
