// The library's load and unload hooks on Linux: the dynamic loader runs them
// around the library's static objects. coffer.dll has its entry point instead
// (framework/platform/windows/dll_main_windows.cpp).
#include "framework/entry_points.h"

namespace {

// The library's module name in the start-up and shut-down log lines.
constexpr const char kModuleName[] = "packer";

// Runs when the dynamic loader maps the library, ahead of the library's own
// static initialisers (priority 101 sorts it before every unprioritised entry
// of the initialisation list), so everything the start-up steps reach is made
// on first use. The C library passes the process's arguments and environment
// to every entry of that list.
__attribute__((constructor(101))) void dll_main_initializer(int argc, char** argv, char** envp) {
  dllMainBegin(kModuleName, argc, argv, envp);
}

// An unprioritised entry of the finalisation list: the loader runs that list
// backwards, so this runs before the runtime's pass that destroys the
// library's static objects.
__attribute__((destructor)) void dll_main_finalizer() {
  dllMainEnd(kModuleName);
}

}  // namespace
