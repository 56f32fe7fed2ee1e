// The platform's start-up and shut-down steps, run in this order by the
// library's load and unload hooks and by the application entry functions:
// beforeInit, init, afterInit ... beforeFinalize, finalize, afterFinalize.
// Each step tolerates running twice.
#pragma once

namespace ORNEL {
namespace Platform {

// Makes the process-wide empty string and records the main thread.
void beforeInit();
// Per-system: ignores its arguments.
void init(int argc, char** argv);
// Routes cJSON's allocations through the memory tracker.
void afterInit();
void beforeFinalize();
// Per-system: stops the process-wide HTTP request manager if there is one.
void finalize();
void afterFinalize();

// True on the thread that ran beforeInit last.
bool isMainThread();

}  // namespace Platform
}  // namespace ORNEL
