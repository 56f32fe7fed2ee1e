// The entry point of the host utility library's Windows DLL. The library
// keeps no state that has to be made at load or when a thread starts, so the
// DLL is linked without the C runtime's DLL start-up code and its entry point
// does nothing: loading it runs no code of the library's, no static
// initialiser and no thread-local storage callback.
#include <windows.h>

extern "C" BOOL WINAPI quillEntryPoint(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
