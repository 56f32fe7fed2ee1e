// The POSIX bodies of the CPU features module's per-system calls.
#include <unistd.h>

#include <atomic>
#include <thread>

#include "hostutil/cpu_features_platform.h"

namespace {

// 0 not started, 1 running, 2 done.
std::atomic<int> psnip_cpu_once{0};

// The caller that moves the state from 0 to 1 runs function and publishes
// 2; every other caller waits while the state is 1.
void psnip_once_call(std::atomic<int>* once, void (*function)()) {
  int state = once->load(std::memory_order_acquire);
  if (state == 2) return;
  if (state == 0 && once->compare_exchange_strong(state, 1, std::memory_order_acquire)) {
    function();
    once->store(2, std::memory_order_release);
    return;
  }
  while (once->load(std::memory_order_acquire) == 1) std::this_thread::yield();
}

}  // namespace

namespace hostutil {

void cpuInitOnce() {
  psnip_once_call(&psnip_cpu_once, psnip_cpu_init);
}

int cpuSystemCount() {
  return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace hostutil
