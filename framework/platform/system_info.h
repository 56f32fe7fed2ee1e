// Per-system time, processors, debug output, module memory and machine identity.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ORNEL {

struct NetworkAdapterData {
  std::string name;
  std::string description;  // always empty on Linux
  std::string mac;          // "AA:BB:CC:DD:EE:FF"
};

namespace Platform {

void sleep(uint32_t milliseconds);
// Milliseconds since the epoch on Linux.
uint64_t getCurrentTickCount();
// Milliseconds on a clock that never steps back (from an unspecified start),
// for measuring elapsed time whatever is done to the wall clock.
uint64_t getMonotonicTickCount();
uint32_t GetCPUNumber();

// A line on the debug output (standard output on Linux).
void outputDebugString(const char* text);
void outputDebugString(const wchar_t* text);
bool isDebuggerPresent();
void debuggerBreak();
void waitForAttach(uint32_t milliseconds);

// The allocator of AString (__alloc, __dealloc).
void* globalAlloc(uint32_t size);
void* globalRealloc(void* block, uint32_t size);
void globalFree(void* block);

std::string getCPUSerialId();
void cpuid(uint32_t leaf, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3);
std::vector<NetworkAdapterData> getNetworkAdapters();
bool hasAdapterData(const std::vector<NetworkAdapterData>& adapters, const std::string& mac);

}  // namespace Platform
}  // namespace ORNEL
