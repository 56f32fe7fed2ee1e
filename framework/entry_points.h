// The framework's exported process-level entry points (unmangled names): the
// process-wide factory, logger and application slots, the allocation pair of
// AString, and the library's start-up and shut-down steps.
#pragma once

#include <cstdint>

#include "framework/logger_interface.h"
#include "framework/ref_ptr.h"

namespace ORNEL {
class IApplication;
class IFactory;

// The process-wide logger with a reference of the caller's own, for the
// library's own lines: logger()->outputString(...) holds it to the end of the
// statement, so a setLogger on another thread cannot free it mid-line. Made
// on first use, as getLogger makes it.
PassRefPtr<ILogger> logger();
}  // namespace ORNEL

extern "C" {

// The process-wide factory, lent (no reference added); made on the first call.
ORNEL::IFactory* getFactory();

// The process-wide logger, lent; a default logger is made on the first call
// when none is set.
ORNEL::ILogger* getLogger();
// Replaces the process-wide logger; the slot takes its own reference. Null
// empties the slot. The last 8 loggers replaced stay alive for whoever still
// holds the pointer getLogger lent; a file logger replaced closes its file,
// and lines still written through it go to the logger in the slot (see
// BaseLogger). Setting a replaced logger again revives it.
void setLogger(ORNEL::ILogger* logger);

// The registered application, lent, or null.
ORNEL::IApplication* getApplication();
// Replaces the registered application; the slot takes its own reference.
void setApplication(ORNEL::IApplication* application);

// Stops the platform's own threads (the HTTP request manager), then releases
// the factory, the logger (with the loggers that setLogger keeps) and the
// application, then runs the remaining shut-down steps. May run more than
// once; later runs find the slots empty. Call it while no other thread uses
// the slots.
void shutdownAll();

// The allocation pair that AString captures, exported so that a host can
// allocate and free such text the way the library does.
void* __alloc(uint32_t size);
void __dealloc(void* block);

// Does nothing; kept for hosts that call it.
void detectMemoryLeak();

// Logs "DLL_PROCESS_ATTACH: '<name>'" and runs the platform's start-up steps.
void dllMainBegin(const char* name, int argc, char** argv, char** envp);
// Logs "DLL_PROCESS_DETACH: '<name>'" and runs shutdownAll.
void dllMainEnd(const char* name);

}  // extern "C"
