/*
 * Start and end hooks that ignore the arguments and call the portable tier's init and finalize.
 */
#include "framework/platform/lifecycle.h"
#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace Platform {

void init(int, char**) {
  anyPlatform::init();
}

void finalize() {
  anyPlatform::finalize();
}

}  // namespace Platform
}  // namespace ORNEL
