// The framework's exported process-level entry points (unmangled names).
#pragma once

#include <cstdint>

#include "framework/logger.h"

extern "C" {

// The process-wide logger, lent (no reference added); a default logger is
// made on the first call when none is set.
ORNEL::ILogger* getLogger();
// Replaces the process-wide logger; the slot takes its own reference. The
// logger replaced stays alive until shutdownAll, since others may still hold
// the lent pointer. Null empties the slot.
void setLogger(ORNEL::ILogger* logger);

// The allocation pair that AString captures, exported so that a host can
// allocate and free such text the way the library does.
void* __alloc(uint32_t size);
void __dealloc(void* block);

}  // extern "C"
