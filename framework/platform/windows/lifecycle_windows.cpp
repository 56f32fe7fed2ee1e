#include "framework/platform/lifecycle.h"
#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace Platform {

// The C runtime's locale is left as the host has it: no conversion of the
// library reads it (text conversion uses the system's ANSI code page), and
// switching the loading thread to a per-thread locale would change how the
// host's own setlocale calls on that thread behave.
void init(int, char**) {
  anyPlatform::init();
}

void finalize() {
  anyPlatform::finalize();
}

}  // namespace Platform
}  // namespace ORNEL
