// CPU features: whether the processor has a feature, by CPUID bit, and how
// many processors there are. The table of CPUID results is filled once per
// process, whichever thread asks first; every function here may be called
// from any thread. The per-system calls are behind cpu_features_platform.h.
#include <atomic>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define HOSTUTIL_HAS_CPUID 1
#endif

#include "hostutil/corekit_hostutil.h"
#include "hostutil/cpu_features_platform.h"

namespace {

constexpr uint32_t kLeaves = 8;
constexpr uint32_t kRegisters = 4;
constexpr uint32_t kArchitectureX86 = 1;

// EAX, EBX, ECX and EDX of CPUID for leaves 0 to 7, sub-leaf 0; leaves above
// the processor's highest basic leaf stay 0 (such a processor would answer
// them with its highest leaf's data).
uint32_t psnip_cpuinfo[kLeaves][kRegisters];

std::atomic<int> gProcessorCount{0};

void psnip_cpu_getid(uint32_t leaf, uint32_t* out) {
#ifdef HOSTUTIL_HAS_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(leaf, 0, eax, ebx, ecx, edx);
  out[0] = eax;
  out[1] = ebx;
  out[2] = ecx;
  out[3] = edx;
#else
  out[0] = out[1] = out[2] = out[3] = 0;
#endif
}

}  // namespace

namespace hostutil {

void psnip_cpu_init() {
  uint32_t highest[kRegisters];
  psnip_cpu_getid(0, highest);
  for (uint32_t leaf = 0; leaf < kLeaves && leaf <= highest[0]; ++leaf)
    psnip_cpu_getid(leaf, psnip_cpuinfo[leaf]);
}

}  // namespace hostutil

extern "C" {

int psnip_cpu_feature_check(uint32_t code) {
  if (((code >> 24) & 0x1F) != kArchitectureX86) return 0;
  hostutil::cpuInitOnce();
  const uint32_t leaf = (code >> 16) & 0xFF;
  const uint32_t reg = (code >> 8) & 0xFF;
  const uint32_t bit = code & 0xFF;
  if (leaf >= kLeaves || reg >= kRegisters || bit > 31) return 0;
  return (psnip_cpuinfo[leaf][reg] >> bit) & 1;
}

int psnip_cpu_feature_check_many(const uint32_t* codes) {
  for (; codes && *codes != 0; ++codes)
    if (!psnip_cpu_feature_check(*codes)) return 0;
  return 1;
}

int psnip_cpu_count() {
  // Threads that race on the first call each store the same count.
  const int cached = gProcessorCount.load(std::memory_order_relaxed);
  if (cached != 0) return cached;
  int count = hostutil::cpuSystemCount();
  if (count <= 0) count = -1;
  gProcessorCount.store(count, std::memory_order_relaxed);
  return count;
}

}  // extern "C"
