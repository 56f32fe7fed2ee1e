// The platform's start-up and shut-down steps.
#pragma once

namespace ORNEL {
namespace Platform {

// Per-system steps: init ignores its arguments; finalize stops the process-wide
// HTTP request manager if there is one.
void init(int argc, char** argv);
void finalize();

}  // namespace Platform
}  // namespace ORNEL
