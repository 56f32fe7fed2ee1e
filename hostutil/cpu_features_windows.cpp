// The Windows bodies of the CPU features module's per-system calls.
#include <windows.h>

#include "hostutil/cpu_features_platform.h"

namespace {

INIT_ONCE psnip_cpu_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK fillTable(PINIT_ONCE, PVOID, PVOID*) {
  hostutil::psnip_cpu_init();
  return TRUE;
}

}  // namespace

namespace hostutil {

void cpuInitOnce() {
  InitOnceExecuteOnce(&psnip_cpu_once, fillTable, nullptr, nullptr);
}

int cpuSystemCount() {
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask)) return -1;
  int count = 0;
  for (; processMask != 0; processMask &= processMask - 1) ++count;
  return count;
}

}  // namespace hostutil
