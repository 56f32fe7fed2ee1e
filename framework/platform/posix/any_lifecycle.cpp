#include "framework/platform/posix/any_platform.h"

namespace ORNEL {
namespace anyPlatform {

void init() {}

void finalize() {}

}  // namespace anyPlatform
}  // namespace ORNEL
