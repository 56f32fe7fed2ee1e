// The millisecond timer under getCurrentTickCount on Windows, replaceable so
// that tests can put the 32-bit wrap of the system's timer where they want it.
#pragma once

#include <cstdint>

namespace ORNEL {
namespace Platform {

using TickSource = uint32_t (*)();

// Makes source the timer (null: the system's timeGetTime again). Not for use
// while other threads read the tick count.
void setTickSource(TickSource source);

}  // namespace Platform
}  // namespace ORNEL
