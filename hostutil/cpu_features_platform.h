// The two calls of the CPU features module that differ between systems,
// with one body per system: cpu_features_posix.cpp and
// cpu_features_windows.cpp, each compiled to nothing on the other. The host
// utility library stands apart from the framework, so it keeps this seam of
// its own instead of the framework's platform layer.
#pragma once

#include "hostutil/hostutil_visibility.h"

namespace hostutil {

// Fills the module's table of CPUID results (defined in cpu_features.cpp).
HOSTUTIL_LOCAL void psnip_cpu_init();

// Runs psnip_cpu_init once per process, however many threads call at the
// same time; every call returns only after it has completed, and sees all it
// wrote.
HOSTUTIL_LOCAL void cpuInitOnce();

// The number of processors as the system tells it, 0 or less when it cannot.
HOSTUTIL_LOCAL int cpuSystemCount();

}  // namespace hostutil
