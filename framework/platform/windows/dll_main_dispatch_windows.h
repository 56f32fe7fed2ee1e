// The library's entry dispatcher on Windows: DllMain hands every loader
// notification to it with the library's module name. Runs under the system's
// loader lock, so it starts no thread and waits for none.
#pragma once

#include <windows.h>

// Process attach: logs "DLL_PROCESS_ATTACH: '<name>'" and runs the platform's
// start-up steps with one empty argument. Process detach at FreeLibrary: logs
// "DLL_PROCESS_DETACH: '<name>'" and runs shutdownAll, which tells the HTTP
// request thread to end but does not wait for it. Process detach while the
// process ends (reserved not null): nothing at all, since the system has
// already ended every other thread, whatever lock it held. Thread attach and
// detach: one Debug line each. Any other reason: nothing. Always TRUE.
BOOL dllMainDispatch(const char* name, HINSTANCE instance, DWORD reason, LPVOID reserved);
