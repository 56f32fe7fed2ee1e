// Default bodies of the host callbacks and the wrappers that call them.
//
// A host replaces a callback by defining a function of the same name. On
// Linux the library reaches the callbacks through their symbols (the link
// keeps exactly these names preemptible), so a host's definitions win over
// the bodies below; every other call between the library's own functions
// stays inside the library.
#include <cstdio>
#include <cstdlib>

#include "hostutil/corekit_hostutil.h"

extern "C" {

void __exit(int code) {}

void* _malloc(int size) {
  return size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
}

void _free(void* block) {
  std::free(block);
}

void _consoleLog(const char* text, int length) {
  std::puts(text);
}

void _consoleNumber(int value) {
  std::printf("%d\n", value);
}

void _consoleBuffer(int value) {
  std::printf("%d\n", value);
}

void _runScript(const char* text, int length) {}

void consoleNumber(int value) {
  _consoleNumber(value);
}

void consoleBuffer(int value) {
  _consoleBuffer(value);
}

void consoleLog(const char* text) {
  _consoleLog(text, stringLength(text));
}

void runScript(const char* text) {
  _runScript(text, stringLength(text));
}

void eval(const char* text) {
  runScript(text);
}

}  // extern "C"
